/**
 * The settings dialog: one modal with the search box, the navigation over the
 * sixteen sections, the content pane with the section head and its blocks,
 * and the foot with "Abmelden", "Abbrechen" and "OK". The plain options are
 * buffered in a draft and written together on "OK" (see draft.ts); blocks
 * that act at once save on their own. For a Microsoft 365 account "OK" also
 * uploads the settings to OneDrive and asks for the shared-mailbox consent.
 * The dialog opens at the pending target of the settings index, which the
 * search box takes and reveals.
 */
import { useEffect, useRef, useState, type ComponentType, type FormEvent, type KeyboardEvent } from 'react';
import { signOutAll } from '../services/signOutAll.ts';
import { errorMessage, markText, t } from '../core/i18n.ts';
import { pageControl } from '../core/page.ts';
import { Modal } from '../ui/Modal.tsx';
import {
  labelSettingAnchors,
  pendingSettingsTarget,
  SETTINGS_SECTIONS,
  takeSettingsTarget,
  type SettingsSection,
} from '../core/settingsIndex.ts';
import type { ComposeInit } from '../compose/replyContext.ts';
import { sharedMailboxSetting } from '../services/serviceSettings.ts';
import type { Services } from '../services/contracts.ts';
import { useAutomaticReply, type AutomaticReplyEngine } from './automaticReply.tsx';
import { readSignatureDraft, saveSignatureDraft, type SignatureDraft } from './signatureDraft.ts';
import { readSettingsDraft, saveSettingsDraft, TEXT_SECRET_NOT_SAVED, type SaveDeps, type SettingsDraft } from './draft.ts';
import { effectiveSyncTarget } from './sync/syncState.ts';
import { mergeEditedList } from './mailboxLists.ts';
import { SettingsSearch } from './SettingsSearch.tsx';
import { capabilityAccounts } from './ServerCapabilities.tsx';
import { settingShown, type ShownContext } from './sections/shownSettings.ts';
import { isDesktop } from '../shell/transport.ts';
import { ConnectionCheckView } from './ConnectionCheckView.tsx';
import { MailSection } from './sections/mailSection.tsx';
import { AiSettingsSection } from '../ai/settings/AiSettingsSection.tsx';
import { CalendarSection, CrmSection, NotYetSection, PrivacySection } from './sections/moreSections.tsx';
import { OfficeSettings } from '../business/office/OfficeSettings.tsx';
import { BookingSettingsSection } from '../booking/editor/BookingSettingsSection.tsx';
import { AccessibilitySection, ChatSection, ContactsSection, GeneralSection, LanguageSection } from './sections/simpleSections.tsx';
import { SignaturesSection } from './sections/signaturesSection.tsx';
import { TelephonySettings } from '../chat/TelephonySettings.tsx';
import { CloudSettingsSection } from '../business/cloud/CloudSettingsSection.tsx';
import { SHARED_LIST_KINDS, type SectionProps } from './sections/types.ts';
import './settings.css';

export interface SettingsDialogProps {
  services: Services;
  initialSection?: string;
  onClose(): void;
  onCompose?: (init: ComposeInit) => void;
}

export const SECTION_ORDER = Object.keys(SETTINGS_SECTIONS) as SettingsSection[];

const HINTS: Record<SettingsSection, string> = {
  general: markText('Allgemeine Optionen für das Arbeiten mit Quorvel.app'),
  language: markText('Anzeigesprache, Formate für Datum und Uhrzeit, Rechtschreibung'),
  mail: markText('Posteingang, Absender-Prüfung, Signatur, Regeln und Postfächer'),
  signatures: markText('Standard-Signatur und weitere zur Auswahl, Firmensignatur, Pflichtangaben und Vorschau'),
  calendar: markText('Arbeitszeit, neue Termine, Feiertage und Online-Besprechungen'),
  contacts: markText('Anzeige und Sortierung der Kontakte'),
  chat: markText('Webex, Microsoft Teams und weitere verbinden – alle Chats an einem Ort'),
  phone: markText('Telmora iT Caller ID: Rufnummern per Klick anrufen, Anrufer aus dem CRM erkennen'),
  office: markText('Mit welchem Office Sie Anhänge bearbeiten: installiertes Programm oder ONLYOFFICE'),
  cloud: markText('OneDrive, Google Drive, Dropbox, Nextcloud, Notion – Dateien anhängen, große Anhänge als Link teilen, Mails ablegen'),
  ai: markText('Zusammenfassen, Antwortentwürfe und Umformulieren – optional, mit eigenem Schlüssel'),
  accessibility: markText('Schriftgröße, Bewegungen und Tastaturkürzel anpassen'),
  privacy: markText('Externe Inhalte und Daten auf diesem Gerät'),
  booking: markText('Eigene Buchungsseite: Gäste buchen freie Zeiten aus Ihren Kalendern'),
  crm: markText('Verbindung zu Odoo und weiteren CRM-/ERP-Systemen'),
  check: markText('Alle verbundenen Dienste mit einem Klick testen'),
};

const ICONS: Record<SettingsSection, string> = {
  general: '⚙', language: '🌐', mail: '✉', signatures: '✍', calendar: '📅', contacts: '👤', chat: '💬', phone: '📞',
  office: '📄', cloud: '☁', ai: '✨', accessibility: '♿', privacy: '🛡', booking: '🗓', crm: '📇', check: '✔',
};

const VIEWS: Record<SettingsSection, ComponentType<SectionProps>> = {
  general: GeneralSection,
  language: LanguageSection,
  mail: MailSection,
  signatures: SignaturesSection,
  calendar: CalendarSection,
  contacts: ContactsSection,
  chat: ChatSection,
  phone: TelephonySettings,
  office: OfficeSettings,
  cloud: CloudSettingsSection,
  ai: AiSettingsSection,
  accessibility: AccessibilitySection,
  privacy: PrivacySection,
  booking: BookingSection,
  crm: CrmSection,
  check: CheckSection,
};

/** The sections with nothing to set yet. */
const PLACEHOLDERS: ReadonlySet<SettingsSection> = new Set(SECTION_ORDER.filter((key) => VIEWS[key] === NotYetSection));

function BookingSection(props: SectionProps) {
  return <BookingSettingsSection services={props.services} />;
}

function CheckSection(props: SectionProps) {
  return <ConnectionCheckView services={props.services} />;
}

function isSection(value: string | undefined): value is SettingsSection {
  return value !== undefined && Object.hasOwn(SETTINGS_SECTIONS, value);
}

/**
 * What "OK" adds for a Microsoft 365 account: the OneDrive upload when that
 * sync is on, and the consent to the shared-mailbox scopes (by redirect,
 * instead of the reload) when the list gained a mailbox. The code of both
 * loads only when it runs.
 */
function microsoftSteps(kind: string, before: readonly string[], after: readonly string[] | undefined): Pick<SaveDeps, 'upload' | 'requestSharedScopes'> {
  if (kind !== 'graph') return {};
  const steps: Pick<SaveDeps, 'upload' | 'requestSharedScopes'> = {};
  if (effectiveSyncTarget(true) === 'onedrive') steps.upload = () => import('./sync/oneDrive.ts').then((oneDrive) => oneDrive.uploadToOneDrive());
  const known = new Set(before.map((address) => address.trim().toLowerCase()));
  if (after?.some((address) => !known.has(address.trim().toLowerCase()))) {
    steps.requestSharedScopes = () =>
      void import('../services/signIn.ts')
        .then((signIn) => signIn.requestConsent(signIn.SHARED_MAILBOX_SCOPES))
        .catch(() => pageControl.reload());
  }
  return steps;
}

const TEXT_FIELD = 'input:not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit]), textarea, select, [contenteditable=""], [contenteditable="true"]';

export function SettingsDialog({ services, initialSection, onClose, onCompose }: SettingsDialogProps) {
  const [section, setSection] = useState<SettingsSection>(() =>
    isSection(initialSection) ? initialSection : pendingSettingsTarget()?.section ?? 'general',
  );
  // Peeked while rendering (a render may be dropped and done again), taken once shown.
  const [initialTarget] = useState(() => pendingSettingsTarget());
  useEffect(() => {
    takeSettingsTarget();
  }, []);
  const [initial] = useState(readSettingsDraft);
  const [draft, setDraft] = useState<SettingsDraft>(initial);
  const [sharedInitial] = useState(sharedMailboxSetting);
  const [shared, setShared] = useState<string[]>(sharedInitial);
  const [signaturesInitial] = useState(readSignatureDraft);
  const [signatures, setSignatures] = useState<SignatureDraft>(signaturesInitial);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  const removed = useRef(false);
  const content = useRef<HTMLDivElement>(null);
  const search = useRef<HTMLInputElement>(null);
  const nav = useRef<HTMLElement>(null);
  const reply = useAutomaticReply(services.engine as AutomaticReplyEngine, services.account.id);
  // What this account's dialog shows, for the search (sections/shownSettings.ts).
  const shownContext: ShownContext = {
    kind: services.account.kind,
    desktop: isDesktop(),
    automaticReplies: reply.supported,
    capabilityAccounts: capabilityAccounts(services).length,
    placeholders: PLACEHOLDERS,
  };
  const kind = services.account.kind;

  // Blocks of the shown section get their element ids as they appear.
  useEffect(() => {
    const pane = content.current;
    if (!pane) return undefined;
    labelSettingAnchors(pane, section);
    if (typeof MutationObserver !== 'function') return undefined;
    const observer = new MutationObserver(() => labelSettingAnchors(pane, section));
    observer.observe(pane, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [section]);

  useEffect(() => {
    nav.current?.querySelector<HTMLElement>('[aria-current="page"]')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [section]);

  const close = () => {
    if (removed.current) pageControl.reload();
    else onClose();
  };

  const update = <K extends keyof SettingsDraft>(part: K, name: keyof SettingsDraft[K], value: string) =>
    setDraft((current) => ({ ...current, [part]: { ...current[part], [name]: value } }));

  const save = async (event: FormEvent) => {
    event.preventDefault();
    // A form of a dialog opened from a block (its events pass through the portal) is not ours.
    if (event.target !== event.currentTarget || saving) return;
    setError('');
    if (reply.changed) {
      const problem = reply.check();
      if (problem) {
        reply.setError(problem);
        setSection('mail');
        return;
      }
    }
    setSaving(true);
    try {
      const sharedMailboxes = SHARED_LIST_KINDS.includes(kind) ? mergeEditedList(sharedInitial, shared, sharedMailboxSetting()) : undefined;
      const outcome = await saveSettingsDraft(initial, draft, {
        ...(sharedMailboxes ? { sharedMailboxes } : {}),
        ...(reply.changed ? { reply: { write: reply.write } } : {}),
        signatures: () => saveSignatureDraft(signaturesInitial, signatures, [services.account.address, ...shared]),
        ...microsoftSteps(kind, sharedInitial, sharedMailboxes),
        reload: () => pageControl.reload(),
      });
      if (outcome.kind === 'reply-failed') {
        reply.setError(errorMessage(outcome.error));
        setSection('mail');
        setSaving(false);
      } else if (outcome.kind === 'secrets-failed') {
        setError(t(TEXT_SECRET_NOT_SAVED));
        setSaving(false);
      }
    } catch (err) {
      setError(errorMessage(err));
      setSaving(false);
    }
  };

  // "/" outside a text field jumps to the search.
  const onKeyDown = (event: KeyboardEvent<HTMLFormElement>) => {
    if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey) return;
    const target = event.target as HTMLElement;
    if (target.closest(TEXT_FIELD) || target.isContentEditable) return;
    event.preventDefault();
    search.current?.focus();
    search.current?.select();
  };

  const View = VIEWS[section];
  const props: SectionProps = {
    services,
    draft,
    setPref: (name, value) => update('prefs', name, value),
    setSetting: (name, value) => update('settings', name, value),
    setSecret: (name, value) => update('secrets', name, value),
    setContact: (name, value) => update('contacts', name, value),
    sharedMailboxes: shared,
    setSharedMailboxes: setShared,
    reply,
    signatures,
    setSignatures,
    onMailboxRemoved: () => {
      removed.current = true;
    },
    onSection: setSection,
    ...(onCompose ? { onCompose } : {}),
  };

  return (
    <Modal title={t('Einstellungen')} onClose={close} wide className="settings-dialog">
      <form className="settings-form" onSubmit={(event) => void save(event)} onKeyDown={onKeyDown}>
        <SettingsSearch
          section={section}
          sections={SECTION_ORDER}
          shown={(item) => settingShown(item, shownContext)}
          onSection={setSection}
          initialTarget={initialTarget}
          content={content}
          inputRef={search}
        />
        <nav ref={nav} className="settings-nav" aria-label={t('Bereiche der Einstellungen')}>
          {SECTION_ORDER.map((key) => (
            <button key={key} type="button" aria-current={key === section ? 'page' : undefined} onClick={() => setSection(key)}>
              <span aria-hidden="true">{ICONS[key]}</span> {t(SETTINGS_SECTIONS[key])}
            </button>
          ))}
        </nav>
        <div ref={content} className="settings-content">
          <div className="settings-head">
            <span className="settings-head-icon" aria-hidden="true">
              {ICONS[section]}
            </span>
            <div>
              <h2>{t(SETTINGS_SECTIONS[section])}</h2>
              <p>{t(HINTS[section])}</p>
            </div>
          </div>
          <View key={section} {...props} />
        </div>
        {error !== '' && (
          <p className="settings-error" role="alert">
            {error}
          </p>
        )}
        <div className="settings-foot">
          <button type="button" className="settings-signout" onClick={() => void signOutAll()}>
            {t('Abmelden')}
          </button>
          <span className="settings-foot-space" />
          <button type="button" onClick={close}>
            {t('Abbrechen')}
          </button>
          <button type="submit" className="primary" disabled={saving}>
            {t('OK')}
          </button>
        </div>
      </form>
    </Modal>
  );
}
