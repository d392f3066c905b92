/**
 * The sections made of plain options and small blocks: general, language,
 * contacts, messenger and accessibility. Plain options go into the draft and
 * are written on "OK"; the small blocks save on their own.
 */
import { shortcutLabel } from '../../core/accounts.ts';
import { t } from '../../core/i18n.ts';
import { Block, CheckRow, Note, SelectRow, onOff } from '../../ui/controls.tsx';
import { LanguageSettings } from '../deviceBlocks.tsx';
import { FamiliarLayoutSettings, InviteSettings } from '../smallBlocks.tsx';
import { TipsSettings } from '../../guide/TipsSettings.tsx';
import { SwipeSettings } from '../../mail/actions/SwipeSettings.tsx';
import type { SectionProps } from './types.ts';
import { lazyView } from '../../ui/lazyView.tsx';
import type { MessengerConnectionsProps } from '../../chat/view/MessengerConnections.tsx';

// The messenger tiles bring the chat services' code; it loads when the section is shown.
const MessengerConnections = lazyView<MessengerConnectionsProps>(() => import('../../chat/view/MessengerConnections.tsx'), 'MessengerConnections');

export function GeneralSection({ services, draft, setPref }: SectionProps) {
  return (
    <>
      <Block title={t('Darstellung')}>
        <SelectRow
          label={t('Design')}
          value={draft.prefs.theme}
          options={[
            ['system', t('Automatisch (wie das System)')],
            ['light', t('Hell')],
            ['dark', t('Dunkel')],
          ]}
          onChange={(value) => setPref('theme', value)}
        />
      </Block>
      <FamiliarLayoutSettings scheme={draft.prefs.shortcutScheme} onScheme={(scheme) => setPref('shortcutScheme', scheme)} />
      <TipsSettings />
      <SwipeSettings />
      <p className="settings-account">
        {t('Konto:')} <strong>{services.account.address}</strong>
      </p>
      <InviteSettings />
    </>
  );
}

export function LanguageSection() {
  return <LanguageSettings />;
}

export function ContactsSection({ draft, setContact }: SectionProps) {
  return (
    <Block title={t('Anzeige')}>
      <SelectRow
        label={t('Namen anzeigen als')}
        value={draft.contacts.contactName}
        options={[
          ['first', t('Vorname Nachname')],
          ['last', t('Nachname, Vorname')],
        ]}
        onChange={(value) => setContact('contactName', value)}
      />
      <SelectRow
        label={t('Sortieren nach')}
        value={draft.contacts.contactSort}
        options={[
          ['last', t('Nachname')],
          ['first', t('Vorname')],
          ['company', t('Firma')],
        ]}
        onChange={(value) => setContact('contactSort', value)}
      />
    </Block>
  );
}

export function ChatSection({ services, draft, setPref }: SectionProps) {
  const on = draft.prefs.chatReadReceipts !== 'off';
  return (
    <>
    <MessengerConnections accountKind={services.account.kind} />
    <Block title={t('Lesebestätigungen')}>
      <CheckRow label={t('Lesebestätigungen senden')} checked={on} onChange={(checked) => setPref('chatReadReceipts', onOff(checked))} />
      <Note>
        {on
          ? t('Andere im Chat sehen, dass Sie ihre Nachricht gelesen haben – wie in der Webex-App. Gilt für Webex, Microsoft Teams, Telegram, Rocket.Chat, Nextcloud Talk und Google Chat.')
          : t('Aus: Andere sehen nicht, dass Sie gelesen haben. Ihr eigener Lesestand bleibt auf Ihren Geräten gleich (über den Einstellungsabgleich). In der Webex- oder Teams-App am Handy gelten hier gelesene Nachrichten dann aber weiter als neu.')}
      </Note>
    </Block>
    </>
  );
}

const SCHEME_HINTS: Record<string, string> = {
  microsoft: 'Wie im gewohnten Microsoft-Mailprogramm: Strg+R antworten, Strg+Umschalt+R allen antworten, Strg+F weiterleiten, Strg+Q gelesen, Strg+U ungelesen, F9 synchronisieren.',
  gmail: 'Wie bei Gmail: c neue Mail, a allen antworten, f weiterleiten, e archivieren, # löschen, u zurück zur Liste, g i Posteingang.',
  quorvel: 'Einzeltasten wie j/k, r, a, f, e, #, s, x, z sowie Folgen wie g i (Posteingang).',
};

export function AccessibilitySection({ draft, setPref }: SectionProps) {
  const scheme = Object.hasOwn(SCHEME_HINTS, draft.prefs.shortcutScheme) ? draft.prefs.shortcutScheme : 'quorvel';
  return (
    <>
      <Block title={t('Lesbarkeit')}>
        <SelectRow
          label={t('Schriftgröße')}
          value={draft.prefs.fontScale}
          options={[
            ['90', t('Klein (90 %)')],
            ['100', t('Normal (100 %)')],
            ['110', t('Groß (110 %)')],
            ['125', t('Sehr groß (125 %)')],
          ]}
          onChange={(value) => setPref('fontScale', value)}
        />
        <CheckRow
          label={t('Bewegungen und Übergänge reduzieren')}
          checked={draft.prefs.reduceMotion === 'on'}
          onChange={(checked) => setPref('reduceMotion', checked ? 'on' : '')}
        />
      </Block>
      <Block title={t('Tastaturkürzel')}>
        <SelectRow
          label={t('Schema')}
          value={scheme}
          options={[
            ['quorvel', t('quorvel (Standard)')],
            ['gmail', t('Gmail')],
            ['microsoft', t('Microsoft-Mailprogramm')],
          ]}
          onChange={(value) => setPref('shortcutScheme', value)}
        />
        <Note>{shortcutLabel(t(SCHEME_HINTS[scheme]!))}</Note>
        <CheckRow
          label={t('Einzeltasten-Kürzel aus')}
          checked={draft.prefs.singleKeyShortcuts === 'off'}
          onChange={(checked) => setPref('singleKeyShortcuts', onOff(!checked))}
        />
        <Note>{t('Empfohlen bei Spracheingabe: Dann lösen nur noch Kürzel mit Strg, Pfeiltasten, Entf und Esc etwas aus.')}</Note>
      </Block>
    </>
  );
}
