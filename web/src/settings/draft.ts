/**
 * The options the settings dialog edits itself, buffered while it is open and
 * written together on "OK". A `SettingsDraft` is a flat snapshot of
 * preferences, plain settings, two local keys and four secrets taken when the
 * dialog opens; `saveSettingsDraft` writes what changed against that snapshot
 * (so a value another window changed meanwhile is not overwritten with the
 * old one) in a fixed order: settings, preferences, secrets with the
 * automatic reply, the optional upload, and only then the reload.
 */
import { getSecret, setSecret } from '../core/secrets.ts';
import { getPref, getSetting, setPref, setSetting, type PrefName } from '../core/prefs.ts';
import { markText } from '../core/i18n.ts';

/** Preferences of the dialog, in the order they are written. */
export const DIALOG_PREFS = [
  'theme', 'stationeryNew', 'stationeryReply', 'workStart', 'workEnd', 'secondTimeZone', 'defaultDuration',
  'defaultReminder', 'fontScale', 'reduceMotion', 'shortcutScheme', 'singleKeyShortcuts', 'externalImages',
  'cleanLinks', 'autoLink', 'reminderNotify', 'reminderSound', 'messageSound', 'mailNotify', 'nudges',
  'autoTranslate', 'aiTranslate', 'crmAutoLog', 'chatReadReceipts', 'undoSeconds', 'afterMove',
] as const satisfies readonly PrefName[];
export type DialogPref = (typeof DIALOG_PREFS)[number];

/** Plain settings of the dialog, in the order they are written. */
export const DIALOG_SETTINGS = [
  'odoo-url', 'odoo-mode', 'odoo-db', 'odoo-login', 'meetings-enabled', 'meeting-default', 'jitsi-url',
  'bundesland', 'calendar-target', 'sender-screening', 'inbox-mode', 'it-report-address',
] as const;
export type DialogSetting = (typeof DIALOG_SETTINGS)[number];

export const DIALOG_SECRETS = ['odoo-api-key', 'webex-token', 'google-token', 'zoom-token'] as const;
export type DialogSecret = (typeof DIALOG_SECRETS)[number];

/** Contact display keys kept in local storage of their own. */
export const CONTACT_KEYS = {
  contactName: 'tarvik-mail.contacts.name',
  contactSort: 'tarvik-mail.contacts.sort',
} as const;
export type ContactKey = keyof typeof CONTACT_KEYS;
const CONTACT_DEFAULTS: Record<ContactKey, string> = { contactName: 'first', contactSort: 'last' };

export interface SettingsDraft {
  prefs: Record<DialogPref, string>;
  settings: Record<DialogSetting, string>;
  secrets: Record<DialogSecret, string>;
  contacts: Record<ContactKey, string>;
}

function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** The values as stored now. */
export function readSettingsDraft(): SettingsDraft {
  const prefs = {} as Record<DialogPref, string>;
  for (const name of DIALOG_PREFS) prefs[name] = getPref(name);
  const settings = {} as Record<DialogSetting, string>;
  for (const name of DIALOG_SETTINGS) settings[name] = getSetting(name);
  const secrets = {} as Record<DialogSecret, string>;
  for (const name of DIALOG_SECRETS) secrets[name] = getSecret(name);
  const contacts = {} as Record<ContactKey, string>;
  for (const name of Object.keys(CONTACT_KEYS) as ContactKey[]) contacts[name] = readLocal(CONTACT_KEYS[name]) || CONTACT_DEFAULTS[name];
  return { prefs, settings, secrets, contacts };
}

/** The working-hours end as saved: at least one hour after the start, at most 23. */
export function clampWorkEnd(start: string, end: string): string {
  const from = Number.parseInt(start, 10);
  const to = Number.parseInt(end, 10);
  if (!Number.isFinite(from) || !Number.isFinite(to)) return end;
  return String(Math.min(23, Math.max(to, from + 1)));
}

/** What a setting looks like once cleaned for storage. */
export function cleanSetting(name: DialogSetting, value: string, draft: SettingsDraft): string {
  switch (name) {
    case 'odoo-url':
      return value.trim().replace(/\/+$/, '');
    case 'odoo-db':
    case 'odoo-login':
    case 'jitsi-url':
    case 'it-report-address':
      return value.trim();
    case 'meeting-default': {
      let enabled: unknown = [];
      try {
        enabled = JSON.parse(draft.settings['meetings-enabled'] || '[]');
      } catch {
        enabled = [];
      }
      return Array.isArray(enabled) && enabled.includes(value) ? value : 'none';
    }
    default:
      return value;
  }
}

export const TEXT_SECRET_NOT_SAVED = markText(
  'Die Zugangsschlüssel ließen sich nicht verschlüsselt speichern. Bitte entsperren Sie den Schlüsselspeicher oder versuchen Sie es erneut.',
);

/** The automatic reply's part of saving: present when it was changed. */
export interface ReplyWrite {
  write(): Promise<void>;
}

export interface SaveDeps {
  /** The shared-mailbox list to store (Microsoft 365 and Exchange accounts), already merged. */
  sharedMailboxes?: string[];
  reply?: ReplyWrite;
  /** The edited signature library and details, written with the other local values. */
  signatures?: () => void;
  /** The OneDrive upload of the settings, when that sync is on. */
  upload?: () => Promise<void>;
  /** Asked for when a Microsoft 365 account gained a shared mailbox: the scope request by redirect. */
  requestSharedScopes?: () => void;
  reload(): void;
}

export type SaveOutcome =
  | { kind: 'reloaded' }
  | { kind: 'scopes' }
  | { kind: 'reply-failed'; error: unknown }
  | { kind: 'secrets-failed' };

/**
 * Writes the changed values and finishes: a failed automatic reply or a
 * secret that could not be stored keeps the dialog open (nothing is
 * reloaded over a lost key); otherwise the scope request or the reload.
 */
export async function saveSettingsDraft(initial: SettingsDraft, draft: SettingsDraft, deps: SaveDeps): Promise<SaveOutcome> {
  for (const name of DIALOG_SETTINGS) {
    const value = cleanSetting(name, draft.settings[name], draft);
    if (value !== initial.settings[name]) setSetting(name, value);
  }
  if (deps.sharedMailboxes) setSetting('shared-mailboxes', JSON.stringify(deps.sharedMailboxes));

  const prefs = { ...draft.prefs, workEnd: clampWorkEnd(draft.prefs.workStart, draft.prefs.workEnd) };
  for (const name of DIALOG_PREFS) {
    if (prefs[name] !== initial.prefs[name]) setPref(name, prefs[name]);
  }
  for (const name of Object.keys(CONTACT_KEYS) as ContactKey[]) {
    if (draft.contacts[name] === initial.contacts[name]) continue;
    try {
      if (draft.contacts[name] === CONTACT_DEFAULTS[name]) localStorage.removeItem(CONTACT_KEYS[name]);
      else localStorage.setItem(CONTACT_KEYS[name], draft.contacts[name]);
    } catch {
      // dropped like every other local write
    }
  }

  deps.signatures?.();

  const secretWrites: Promise<boolean>[] = [];
  for (const name of DIALOG_SECRETS) {
    const value = draft.secrets[name].trim();
    if (value !== initial.secrets[name]) secretWrites.push(setSecret(name, value));
  }
  let replyError: { error: unknown } | undefined;
  const reply = deps.reply
    ? deps.reply.write().catch((error: unknown) => {
        replyError = { error };
      })
    : Promise.resolve();
  const stored = await Promise.all(secretWrites);
  const secretsOk = stored.every(Boolean);
  const upload = deps.upload && secretsOk ? deps.upload().catch(() => undefined) : Promise.resolve();
  await Promise.all([reply, upload]);

  if (replyError) return { kind: 'reply-failed', error: replyError.error };
  if (!secretsOk) return { kind: 'secrets-failed' };
  if (deps.requestSharedScopes) {
    deps.requestSharedScopes();
    return { kind: 'scopes' };
  }
  deps.reload();
  return { kind: 'reloaded' };
}
