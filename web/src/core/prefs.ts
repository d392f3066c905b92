/**
 * Build-time configuration, preferences with defaults, plain per-device
 * settings and the appearance. The dialogs are the view kit's (`ui/`).
 */

function buildSetting(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

const env = import.meta.env as Record<string, unknown>;

/**
 * The front end's build-time configuration. Registrations and hosts of the
 * deployment come from VITE_QUORVEL_* variables at build time; empty means
 * that the build does not offer that service.
 */
export const AppConfig = Object.freeze({
  clientId: buildSetting(env.VITE_QUORVEL_CLIENT_ID),
  tenant: 'common',
  odooUrl: '',
  googleClientId: '',
  googleChatClientId: buildSetting(env.VITE_QUORVEL_GOOGLE_CHAT_CLIENT_ID),
  googleChatDesktopClientId: buildSetting(env.VITE_QUORVEL_GOOGLE_CHAT_DESKTOP_CLIENT_ID),
  googleChatDesktopSecret: buildSetting(env.VITE_QUORVEL_GOOGLE_CHAT_DESKTOP_SECRET),
  gatewayUrl: buildSetting(env.VITE_QUORVEL_GATEWAY_URL),
  webexClientId: buildSetting(env.VITE_QUORVEL_WEBEX_CLIENT_ID),
  telegramApiId: buildSetting(env.VITE_QUORVEL_TELEGRAM_API_ID),
  telegramApiHash: buildSetting(env.VITE_QUORVEL_TELEGRAM_API_HASH),
  slackClientId: buildSetting(env.VITE_QUORVEL_SLACK_CLIENT_ID),
  dropboxAppKey: buildSetting(env.VITE_QUORVEL_DROPBOX_APP_KEY),
  xeroClientId: buildSetting(env.VITE_QUORVEL_XERO_CLIENT_ID),
  downloadUrl: buildSetting(env.VITE_QUORVEL_DOWNLOAD_URL),
  /** The demo mailbox instead of the sign-in screen (VITE_QUORVEL_DEMO=1, the build of `make run`). */
  demoMode: buildSetting(env.VITE_QUORVEL_DEMO) === '1',
});

/** Every preference with its default, in the settings' order. */
export const PREF_DEFAULTS = Object.freeze({
  theme: 'system',
  fontScale: '100',
  reduceMotion: '',
  signature: '',
  stationeryNew: '',
  stationeryReply: '',
  externalImages: 'never',
  autoLink: 'on',
  cleanLinks: 'on',
  workStart: '8',
  workEnd: '17',
  secondTimeZone: '',
  defaultDuration: '60',
  defaultReminder: '15',
  reminderNotify: 'on',
  reminderSound: 'chime',
  messageSound: 'ping',
  mailNotify: 'important',
  nudges: 'on',
  undoSeconds: '10',
  afterMove: 'below',
  dictation: 'ask',
  autoTranslate: 'off',
  aiTranslate: 'off',
  aiCrmContext: 'auto',
  aiAutoSummary: 'off',
  crmAutoLog: 'off',
  chatReadReceipts: 'on',
  collisionHints: 'on',
  shortcutScheme: 'quorvel',
  singleKeyShortcuts: 'on',
  swipeLeftShort: 'archive',
  swipeLeftLong: 'delete',
  swipeRightShort: 'read',
  swipeRightLong: 'snooze',
});
export type PrefName = keyof typeof PREF_DEFAULTS;

const PREF_PREFIX = 'quorvel.pref.';
const SETTING_PREFIX = 'tarvik-mail.setting.';

function storage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

/** The stored preference, or its default (also when storage is unreadable). */
export function getPref(name: PrefName): string {
  try {
    const stored = storage()?.getItem(PREF_PREFIX + name);
    if (stored !== null && stored !== undefined) return stored;
  } catch {
    // fall through to the default
  }
  return PREF_DEFAULTS[name];
}

/** Stores a preference; a value equal to the default removes the key. */
export function setPref(name: PrefName, value: string): void {
  try {
    const store = storage();
    if (value === PREF_DEFAULTS[name]) store?.removeItem(PREF_PREFIX + name);
    else store?.setItem(PREF_PREFIX + name, value);
  } catch {
    // A failed write is dropped; the old value stays in force.
  }
}

/** A plain setting, or the empty text when missing or unreadable. */
export function getSetting(name: string): string {
  try {
    return storage()?.getItem(SETTING_PREFIX + name) ?? '';
  } catch {
    return '';
  }
}

/** Stores a plain setting unchanged (the empty text too). */
export function setSetting(name: string, value: string): void {
  try {
    storage()?.setItem(SETTING_PREFIX + name, value);
  } catch {
    // dropped
  }
}

const THEME_COLOURS = { light: '#16181d', dark: '#0f1114' } as const;

/** Applies theme, theme colour, font scale and motion to the document. */
export function applyAppearance(doc: Document = document): void {
  const root = doc.documentElement;
  const theme = getPref('theme');
  if (theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
  for (const meta of doc.querySelectorAll<HTMLMetaElement>('meta[name="theme-color"]')) {
    const scheme =
      theme === 'system' ? (/dark/i.test(meta.getAttribute('media') ?? '') ? 'dark' : 'light') : theme;
    meta.content = scheme === 'dark' ? THEME_COLOURS.dark : THEME_COLOURS.light;
  }
  root.setAttribute('data-scale', getPref('fontScale'));
  if (getPref('reduceMotion') === 'on') root.setAttribute('data-motion', 'reduced');
  else root.removeAttribute('data-motion');
}
