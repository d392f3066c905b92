/**
 * The mail section: reminders, sounds and notifications, running in the
 * background, translation, links while writing, undo time, what follows an
 * archived mail, the signatures' count with the way to their section, the
 * automatic reply, inbox mode, sender screening, the
 * mailbox blocks, the mail files taken into the archive, the mail-program move, the phishing report address, the muted conversations and
 * the mail-link handler.
 */
import { useId, useState } from 'react';
import { shortcutLabel } from '../../core/accounts.ts';
import { notificationPermission, requestNotificationPermission } from '../../core/background.ts';
import { policySwitch, usePolicy } from '../../core/companyPolicy.ts';
import { t } from '../../core/i18n.ts';
import { aiState } from '../../ai/providers.ts';
import { playSound } from '../../notifications/sounds.ts';
import { AutomaticReplyEditor } from '../automaticReply.tsx';
import { Block, CheckRow, Note, SelectRow, onOff } from '../../ui/controls.tsx';
import { BackgroundSettings, MailLinkSettings } from '../deviceBlocks.tsx';
import { ServerCapabilities } from '../ServerCapabilities.tsx';
import { MailboxShareRequest, MoreMailboxes, SharedMailboxSettings } from '../mailboxBlocks.tsx';
import { MutedConversations } from '../mutedList.tsx';
import { DictationSettings } from '../../compose/dictation/DictationButton.tsx';
import { mutedThreadStore } from '../../services/serviceSettings.ts';
import { webexConnected } from '../../chat/webex/auth.ts';
import { PushSettings } from '../push/PushSettings.tsx';
import { RulesSection } from '../../rules/RulesManager.tsx';
import { SweepRulesSection } from '../../rules/SweepRulesSection.tsx';
import { AccountImportBox } from '../../import/wizard/AccountImportDialog.tsx';
import { ArchiveFilesBox } from '../../import/archives/ArchiveFilesBox.tsx';
import { EuMoveBox } from '../../import/move/EuMoveBox.tsx';
import { MAILBOX_KINDS, SHARED_LIST_KINDS, type SectionProps } from './types.ts';

const SOUND_CHOICES = [
  ['ping', 'Kurzer Hinweiston'],
  ['chime', 'Glockenspiel'],
  ['bell', 'Glocke'],
  ['soft', 'Sanfter Ton'],
  ['off', 'Kein Ton'],
] as const;

function SoundRow({ label, value, onChange }: { label: string; value: string; onChange(value: string): void }) {
  return (
    <SelectRow
      label={label}
      value={value}
      options={SOUND_CHOICES.map(([key, text]) => [key, t(text)] as const)}
      onChange={(next) => {
        onChange(next);
        playSound(next);
      }}
    >
      <button type="button" disabled={value === 'off'} onClick={() => playSound(value)}>
        ▶ {t('Probehören')}
      </button>
    </SelectRow>
  );
}

export function MailSection(props: SectionProps) {
  const { services, draft, setPref, setSetting } = props;
  usePolicy();
  const id = useId();
  const [sharing, setSharing] = useState(false);
  const kind = services.account.kind;
  const aiOff = !policySwitch('ai');
  const aiReady = aiState() === 'ready';
  const bool = (name: 'reminderNotify' | 'nudges' | 'autoTranslate' | 'aiTranslate' | 'autoLink') => draft.prefs[name] === 'on';
  return (
    <>
      <Block title={t('Erinnerungen')}>
        <CheckRow label={t('Benachrichtigen, wenn eine Erinnerung fällig wird')} checked={bool('reminderNotify')} onChange={(on) => setPref('reminderNotify', onOff(on))} />
        <SoundRow label={t('Erinnerungston (Mails und Termine)')} value={draft.prefs.reminderSound} onChange={(value) => setPref('reminderSound', value)} />
        <CheckRow label={t('Sanfte Hinweise anzeigen (gesendet, keine Antwort)')} checked={bool('nudges')} onChange={(on) => setPref('nudges', onOff(on))} />
      </Block>
      <Block title={t('Töne und Meldungen')}>
        <SoundRow label={t('Ton bei neuen Mails und Chatnachrichten')} value={draft.prefs.messageSound} onChange={(value) => setPref('messageSound', value)} />
        <SelectRow
          label={t('Bei neuen Mails')}
          value={draft.prefs.mailNotify}
          options={[
            ['important', t('Nur Wichtiges sofort, Rest gebündelt (9, 12, 15, 18 Uhr)')],
            ['on', t('Jede Mail sofort melden')],
            ['off', t('Keine Meldungen')],
          ]}
          onChange={(value) => {
            setPref('mailNotify', value);
            if (value !== 'off' && notificationPermission() === 'default') void requestNotificationPermission();
          }}
        />
        <Note>
          {t('Wichtig sind Mails von Kunden, Kontakten, Kolleginnen und Kollegen sowie Mails direkt an Sie. Studien zeigen: Gebündelte Meldungen senken Stress und Unterbrechungen.')}
        </Note>
      </Block>
      <BackgroundSettings />
      <PushSettings kind={kind} address={services.account.address} mailNotify={draft.prefs.mailNotify} webexConnected={webexConnected()} />
      <Block title={t('Übersetzen')}>
        <CheckRow label={t('Fremdsprachige Mails automatisch übersetzen')} checked={bool('autoTranslate')} onChange={(on) => setPref('autoTranslate', onOff(on))} />
        <CheckRow
          label={t('Den KI-Assistenten zum Übersetzen nutzen, wenn dieses Gerät es nicht selbst kann')}
          checked={bool('aiTranslate') && !aiOff}
          disabled={!aiReady}
          locked={aiOff}
          onChange={(on) => setPref('aiTranslate', onOff(on))}
        />
        <Note>
          {t('Die Übersetzung auf diesem Gerät behält den Text auf dem Computer; der KI-Assistent schickt ihn an den gewählten Anbieter.')}{' '}
          {aiReady ? '' : t('Einen KI-Anbieter richten Sie unter Einstellungen › KI-Assistent ein.')}{' '}
          {t('Kann beides nicht übersetzen, bietet die App „Mit DeepL übersetzen“ an – das kopiert den Text nur in die Zwischenablage.')}
        </Note>
      </Block>
      <DictationSettings />
      <Block title={t('Links beim Schreiben')}>
        <CheckRow label={t('Links und E-Mail-Adressen beim Schreiben automatisch erkennen')} checked={bool('autoLink')} onChange={(on) => setPref('autoLink', onOff(on))} />
        <Note>
          {shortcutLabel(t('Webadressen (www.…), E-Mail-Adressen und Telefonnummern (+49 …) werden nach Leertaste oder Eingabe zum Link – Strg+Z oder die Rücktaste direkt danach macht das rückgängig. Strg+K im Text fügt einen Link ein oder bearbeitet ihn; eine kopierte Adresse über markierten Text einfügen macht den Text zum Link.'))}
        </Note>
      </Block>
      <Block title={t('Senden rückgängig')}>
        <SelectRow
          label={t('Zeit zum Zurückholen')}
          value={draft.prefs.undoSeconds}
          options={['5', '10', '20', '30'].map((n) => [n, t('{n} Sekunden', { n })] as const)}
          onChange={(value) => setPref('undoSeconds', value)}
        />
      </Block>
      <Block title={t('Nach dem Archivieren oder Löschen')}>
        <SelectRow
          label={t('Danach anzeigen')}
          value={draft.prefs.afterMove}
          options={[
            ['below', t('Nächste Mail (darunter in der Liste)')],
            ['above', t('Vorherige Mail (darüber in der Liste)')],
            ['list', t('Zurück zur Liste')],
          ]}
          onChange={(value) => setPref('afterMove', value)}
        />
      </Block>
      <Block title={t('Signaturen')}>
        <Note>
          {t('{n} Signaturen – eine Standard-Signatur je Absender, weitere beim Schreiben über „Signatur ▾“ wählbar.', {
            n: props.signatures.library.signatures.length,
          })}
        </Note>
        <button type="button" onClick={() => props.onSection('signatures')}>
          {t('Signaturen verwalten …')}
        </button>
      </Block>
      {props.reply.supported && <AutomaticReplyEditor reply={props.reply} />}
      <ServerCapabilities services={services} />
      <Block title={t('Regeln')}>
        <RulesSection services={services} />
        <SweepRulesSection services={services} />
      </Block>
      <Block title={t('Posteingang')}>
        <SelectRow
          label={t('Ansicht des Posteingangs')}
          value={draft.settings['inbox-mode'] === 'focused' ? 'focused' : 'classic'}
          options={[
            ['classic', t('Alle / Ungelesen (klassisch)')],
            ['focused', t('Relevant / Sonstige (Newsletter und Benachrichtigungen getrennt)')],
          ]}
          onChange={(value) => setSetting('inbox-mode', value)}
        />
      </Block>
      <Block title={t('Neue Absender prüfen – erste Mails unbekannter Absender erst annehmen oder blockieren')}>
        <CheckRow
          label={t('Neue Absender prüfen')}
          checked={draft.settings['sender-screening'] !== 'off'}
          onChange={(on) => setSetting('sender-screening', onOff(on))}
        />
      </Block>
      {MAILBOX_KINDS.includes(kind) && SHARED_LIST_KINDS.includes(kind) && (
        <SharedMailboxSettings
          mainKind={kind}
          mainAddress={services.account.address}
          list={props.sharedMailboxes}
          onList={props.setSharedMailboxes}
          onShareRequest={() => setSharing(true)}
        />
      )}
      {MAILBOX_KINDS.includes(kind) && <MoreMailboxes mainKind={kind} mainAddress={services.account.address} onRemoved={props.onMailboxRemoved} />}
      {sharing && (
        <MailboxShareRequest
          mailbox={services.account.address}
          onClose={() => setSharing(false)}
          {...(props.onCompose ? { onCompose: props.onCompose } : {})}
        />
      )}
      <ArchiveFilesBox db={services.db} />
      <AccountImportBox />
      <EuMoveBox />
      <Block title={t('Phishing melden')}>
        <div className="settings-row">
          <label htmlFor={id}>{t('Adresse der IT-Abteilung')}</label>
          <input id={id} type="email" value={draft.settings['it-report-address']} onChange={(event) => setSetting('it-report-address', event.target.value)} />
        </div>
        <Note>{t('Gemeldete Phishing-Mails gehen zusätzlich als Anhang an Ihre IT-Abteilung. Leer lassen, wenn es keine gibt.')}</Note>
      </Block>
      <MutedConversations store={mutedThreadStore} />
      <MailLinkSettings />
    </>
  );
}
