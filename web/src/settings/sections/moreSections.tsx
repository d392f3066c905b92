/**
 * The calendar, privacy and CRM sections (the CRM section with the
 * connected systems and their forms, the automatic filing, the receipt and
 * mail drop addresses), and the text of a section whose blocks all
 * belong to features this version does not have yet.
 */
import { UsageAndFeedbackSettings } from '../../feedback/UsageAndFeedbackSettings.tsx';
import { PolicyBox } from '../../ai/policy.tsx';
import { IcsSubscriptionSettings } from '../../calendar/IcsSubscriptionSettings.tsx';
import { DatevUploadSettings, MailDropSettings } from '../../compose/maildrops/MailDropSettings.tsx';
import { calendarChoices } from '../../services/wiring.ts';
import { useMemo } from 'react';
import { policySwitch, usePolicy } from '../../core/companyPolicy.ts';
import { t } from '../../core/i18n.ts';
import { Block, CheckRow, Note, SelectRow, onOff } from '../../ui/controls.tsx';
import { LocalDataSettings } from '../deviceBlocks.tsx';
import { BackupFileSettings } from '../sync/BackupFileSettings.tsx';
import { SettingsSyncSettings } from '../sync/SyncBlocks.tsx';
import { CollisionHintSettings, TrackingSettings } from '../smallBlocks.tsx';
import type { SectionProps } from './types.ts';
import { MeetingSettings } from './meetingSettings.tsx';
import { CalendarConnectSettings } from './calendarConnect.tsx';
import { CrmConnections } from '../../business/connect/CrmConnections.tsx';

const FALLBACK_ZONES = [
  'Europe/London', 'Europe/Berlin', 'Europe/Istanbul', 'Asia/Dubai', 'Asia/Kolkata', 'Asia/Shanghai', 'Asia/Tokyo',
  'Australia/Sydney', 'America/New_York', 'America/Chicago', 'America/Los_Angeles', 'America/Sao_Paulo', 'UTC',
];

function timeZones(): string[] {
  try {
    const list = (Intl as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.('timeZone');
    if (list && list.length > 0) return list;
  } catch {
    // the fallback list
  }
  return FALLBACK_ZONES;
}

const STATES: readonly (readonly [string, string])[] = [
  ['BW', 'Baden-Württemberg'], ['BY', 'Bayern'], ['BE', 'Berlin'], ['BB', 'Brandenburg'], ['HB', 'Bremen'],
  ['HH', 'Hamburg'], ['HE', 'Hessen'], ['MV', 'Mecklenburg-Vorpommern'], ['NI', 'Niedersachsen'],
  ['NW', 'Nordrhein-Westfalen'], ['RP', 'Rheinland-Pfalz'], ['SL', 'Saarland'], ['SN', 'Sachsen'],
  ['ST', 'Sachsen-Anhalt'], ['SH', 'Schleswig-Holstein'], ['TH', 'Thüringen'],
];

const hour = (n: number) => [String(n), String(n).padStart(2, '0') + ':00'] as const;

export function CalendarSection({ services, draft, setPref, setSetting, setSecret }: SectionProps) {
  const zones = useMemo(timeZones, []);
  const zone = draft.prefs.secondTimeZone;
  const choices = useMemo(() => calendarChoices(services.account.kind), [services.account.kind]);
  const target = draft.settings['calendar-target'];
  return (
    <>
      <CalendarConnectSettings services={services} />
      <Block title={t('Arbeitszeit')}>
        <SelectRow
          label={t('Beginn')}
          value={draft.prefs.workStart}
          options={Array.from({ length: 23 }, (_, n) => hour(n))}
          onChange={(value) => setPref('workStart', value)}
        />
        <SelectRow
          label={t('Ende')}
          value={draft.prefs.workEnd}
          options={Array.from({ length: 23 }, (_, n) => hour(n + 1))}
          onChange={(value) => setPref('workEnd', value)}
        />
        <SelectRow
          label={t('Zweite Zeitzone')}
          value={zone}
          options={[['', t('Keine')] as const, ...[...(zone && !zones.includes(zone) ? [zone] : []), ...zones].map((name) => [name, name.replace(/_/g, ' ')] as const)]}
          onChange={(value) => setPref('secondTimeZone', value)}
        />
      </Block>
      <Block title={t('Neue Termine')}>
        <SelectRow
          label={t('Dauer')}
          value={draft.prefs.defaultDuration}
          options={['15', '30', '45', '60', '90', '120'].map((n) => [n, t('{n} Minuten', { n })] as const)}
          onChange={(value) => setPref('defaultDuration', value)}
        />
        <SelectRow
          label={t('Erinnerung')}
          value={draft.prefs.defaultReminder}
          options={[
            ['none', t('Keine')],
            ['0', t('Zu Beginn')],
            ...['5', '10', '15', '30', '60'].map((n) => [n, t('{n} Minuten vorher', { n })] as const),
            ['1440', t('1 Tag vorher')],
          ]}
          onChange={(value) => setPref('defaultReminder', value)}
        />
      </Block>
      <Block title={t('Diesen Kalender verwenden')}>
        <SelectRow
          label={t('Kalender')}
          value={choices.some((choice) => choice.id === target) ? target : ''}
          options={[
            ['', t('Automatisch ({name})', { name: services.calendarLabel })],
            ...choices.map((choice) => [choice.id, choice.label] as const),
          ]}
          onChange={(value) => setSetting('calendar-target', value)}
        />
        <Note>{t('Hier erscheinen Ihre Termine und hier landen neue. Wirkt nach „OK“.')}</Note>
      </Block>
      <Block title={t('Feiertage im Kalender')}>
        <SelectRow
          label={t('Bundesland')}
          value={draft.settings.bundesland}
          options={[['', t('Nur bundesweite Feiertage')] as const, ...STATES.map(([code, name]) => [code, t(name)] as const)]}
          onChange={(value) => setSetting('bundesland', value)}
        />
      </Block>
      <IcsSubscriptionSettings />
      <MeetingSettings draft={draft} setSetting={setSetting} setSecret={setSecret} />
    </>
  );
}

export function PrivacySection({ services, draft, setPref }: SectionProps) {
  const hasShared = services.sharedAccounts.length > 0;
  return (
    <>
      <Block title={t('Externe Bilder in Mails')}>
        <SelectRow
          label={t('Externe Bilder')}
          value={draft.prefs.externalImages}
          options={[
            ['never', t('Nicht automatisch laden (empfohlen)')],
            ['known', t('Von bekannten Absendern laden')],
            ['always', t('Immer laden')],
          ]}
          onChange={(value) => setPref('externalImages', value)}
        />
        <Note>{t('Externe Bilder können verraten, dass und wann Sie eine Mail geöffnet haben.')}</Note>
      </Block>
      <TrackingSettings cleanLinks={draft.prefs.cleanLinks !== 'off'} onCleanLinks={(on) => setPref('cleanLinks', onOff(on))} />
      {hasShared && <CollisionHintSettings />}
      <UsageAndFeedbackSettings />
      <PolicyBox />
      <Note>{t('Schlüssel werden nur auf diesem Gerät gespeichert.')}</Note>
      <BackupFileSettings />
      <SettingsSyncSettings graph={services.account.kind === 'graph'} />
      <LocalDataSettings closeOwn={() => services.db.close({ disableAutoOpen: true })} />
    </>
  );
}

export function CrmSection({ services, draft, setPref, setSetting, setSecret }: SectionProps) {
  usePolicy();
  const locked = !policySwitch('crmAutoLog');
  const odoo = {
    url: draft.settings['odoo-url'],
    mode: draft.settings['odoo-mode'],
    db: draft.settings['odoo-db'],
    login: draft.settings['odoo-login'],
    apiKey: draft.secrets['odoo-api-key'],
  };
  const setOdoo = (values: typeof odoo) => {
    setSetting('odoo-url', values.url);
    setSetting('odoo-mode', values.mode);
    setSetting('odoo-db', values.db);
    setSetting('odoo-login', values.login);
    setSecret('odoo-api-key', values.apiKey);
  };
  return (
    <>
    <CrmConnections odoo={odoo} setOdoo={setOdoo} accountAddress={services.account.address} microsoft={services.account.kind === 'graph'} />
    <Block title={t('Automatisch ablegen')}>
      <CheckRow
        label={t('Gesendete Mails an CRM-Kontakte automatisch ablegen')}
        checked={draft.prefs.crmAutoLog === 'on' && !locked}
        locked={locked}
        onChange={(on) => setPref('crmAutoLog', onOff(on))}
      />
      <Note>
        {t('Nach dem Versand (also erst nach Ablauf von „Senden rückgängig“ bzw. zum geplanten Zeitpunkt) wird die Mail bei jedem Empfänger in An und Cc abgelegt, der im CRM als Kontakt existiert – mit Betreff, Text, Absender, Empfängern und Datum, ohne Anhänge. Blindkopien, eigene Adressen und Kollegen der eigenen Domain bleiben außen vor. Die Daten gehen an das verbundene CRM und sind dort für alle sichtbar, die den Kontakt sehen dürfen. Nur Systeme, die Mails ablegen können.')}
      </Note>
    </Block>
    <DatevUploadSettings ownAddress={services.account.address} />
    <MailDropSettings />
    </>
  );
}

export function NotYetSection() {
  return <Note>{t('In diesem Bereich gibt es in dieser Version noch nichts einzustellen.')}</Note>;
}
