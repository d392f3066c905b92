/**
 * Blocks about this device that take effect at once, not on "OK": running in
 * the background and starting with the system (desktop only; the box shows
 * what the system reports after each change), the handler for mail links,
 * display language and formats (applied by "Übernehmen", which reloads), and
 * deleting all local data.
 */
import { useEffect, useId, useMemo, useState } from 'react';
import { isMac } from '../core/accounts.ts';
import { autostartEnabled, closeToTrayEnabled, setAutostart, setCloseToTray } from '../core/background.ts';
import { ask } from '../ui/dialogs.tsx';
import { LANGUAGES, regions, regionSetting, saveRegionSettings, t, uiLanguage } from '../core/i18n.ts';
import { isDesktop } from '../shell/transport.ts';
import { Block, CheckRow, Note, SelectRow } from '../ui/controls.tsx';
import { resetAllLocalData } from './localData.ts';

function autostartLabel(): string {
  if (isMac()) return t('Mit macOS starten (im Hintergrund)');
  const agent = globalThis.navigator?.userAgent ?? '';
  if (/linux|x11|cros/i.test(agent) && !/android/i.test(agent)) return t('Mit dem System starten (im Hintergrund)');
  return t('Mit Windows starten (im Hintergrund)');
}

export function BackgroundSettings() {
  const [tray, setTray] = useState(closeToTrayEnabled);
  const [autostart, setAutostartState] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let live = true;
    void autostartEnabled().then((on) => live && setAutostartState(on));
    return () => {
      live = false;
    };
  }, []);
  if (!isDesktop()) return null;
  const toggleAutostart = async (on: boolean) => {
    setBusy(true);
    try {
      setAutostartState(await setAutostart(on));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Block title={t('Im Hintergrund')}>
      <CheckRow
        label={t('Beim Schließen im Hintergrund weiterlaufen')}
        checked={tray}
        onChange={(on) => {
          setCloseToTray(on);
          setTray(on);
        }}
      />
      <CheckRow label={autostartLabel()} checked={autostart === true} disabled={busy || autostart === null} onChange={(on) => void toggleAutostart(on)} />
      <Note>
        {t('Geplante Mails, Wiedervorlagen und Benachrichtigungen funktionieren nur, solange die App läuft. Im Hintergrund bleibt sie über das Symbol im Infobereich erreichbar.')}
      </Note>
    </Block>
  );
}

/** Whether the page may register itself as the handler of mail links. */
export function mailLinkRegistrationOffered(nav: Navigator | undefined = globalThis.navigator): boolean {
  return globalThis.isSecureContext === true && typeof nav?.registerProtocolHandler === 'function';
}

export function MailLinkSettings() {
  const [done, setDone] = useState(false);
  const offered = mailLinkRegistrationOffered();
  const register = () => {
    try {
      navigator.registerProtocolHandler('mailto', `${location.origin}/?mailto=%s`);
      setDone(true);
    } catch {
      setDone(false);
    }
  };
  return (
    <Block title={t('E-Mail-Links')}>
      <Note>{t('Klicks auf E-Mail-Adressen (mailto:) in anderen Webseiten und Programmen öffnen ein neues Schreibfenster in Quorvel.app.')}</Note>
      <button type="button" disabled={!offered || done} onClick={register}>
        {t('Als Programm für E-Mail-Links festlegen')}
      </button>
      {!offered && <Note>{t('Dieser Browser erlaubt das hier nicht.')}</Note>}
      {done && <Note>✓ {t('Bitte im Browser bestätigen. Danach unter Einstellungen › Datenschutz › Handler prüfbar.')}</Note>}
    </Block>
  );
}

const SAMPLE = new Date(2026, 9, 19, 18, 30);

/** The locale of the format sample: the region, else the language's usual one. */
export function sampleLocale(language: string, region: string, hourCycle: string): string {
  const base = region !== '' ? region : language === 'de' ? 'de-DE' : language === 'en' ? 'en-GB' : language === 'pt' ? 'pt-PT' : language;
  return hourCycle !== '' ? `${base}-u-hc-${hourCycle}` : base;
}

/** 19 October 2026, 18:30 local time, with short date and time. */
export function formatSample(locale: string): string {
  try {
    return new Intl.DateTimeFormat(locale, { dateStyle: 'short', timeStyle: 'short' }).format(SAMPLE);
  } catch {
    return new Intl.DateTimeFormat('de-DE', { dateStyle: 'short', timeStyle: 'short' }).format(SAMPLE);
  }
}

function regionName(region: string, display: string): string {
  if (region === 'sv-SE') return 'ISO 8601';
  try {
    return new Intl.DisplayNames([display], { type: 'region' }).of(region.split('-')[1]!) ?? region;
  } catch {
    return region;
  }
}

function readLanguage(): string {
  try {
    return localStorage.getItem('quorvel.language') ?? '';
  } catch {
    return '';
  }
}

export function LanguageSettings() {
  const initial = useMemo(
    () => ({
      language: readLanguage() || uiLanguage,
      region: regionSetting('region'),
      hourCycle: regionSetting('hourCycle'),
      spellcheck: regionSetting('spellcheck'),
      spellLang: regionSetting('spellLang'),
    }),
    [],
  );
  const [value, setValue] = useState(initial);
  const set = (change: Partial<typeof value>) => setValue((current) => ({ ...current, ...change }));
  const changed = (Object.keys(initial) as (keyof typeof initial)[]).some((key) => initial[key] !== value[key]);
  const example = formatSample(sampleLocale(value.language, value.region, value.hourCycle));
  const apply = () => {
    try {
      localStorage.setItem('quorvel.language', value.language);
    } catch {
      // the browser's language stays in force
    }
    saveRegionSettings({ region: value.region, hourCycle: value.hourCycle, spellcheck: value.spellcheck, spellLang: value.spellLang });
  };
  const spellOn = value.spellcheck !== 'off';
  return (
    <>
      <Block title={t('Anzeigesprache')}>
        <SelectRow label={t('Sprache')} value={value.language} options={LANGUAGES.map((l) => [l.code, l.name] as const)} onChange={(language) => set({ language })} />
      </Block>
      <Block title={t('Datum, Uhrzeit und Zahlen')}>
        <SelectRow
          label={t('Format')}
          value={value.region}
          options={regions.map((region) =>
            region === ''
              ? (['', t('Automatisch (passend zur Sprache)')] as const)
              : ([region, `${regionName(region, value.language)} – ${formatSample(sampleLocale(value.language, region, value.hourCycle))}`] as const),
          )}
          onChange={(region) => set({ region })}
        />
        <SelectRow
          label={t('Uhrzeit')}
          value={value.hourCycle}
          options={[
            ['', t('Automatisch (passend zum Format)')],
            ['h23', t('24 Stunden (18:30)')],
            ['h12', t('12 Stunden (6:30 PM)')],
          ]}
          onChange={(hourCycle) => set({ hourCycle })}
        />
        <Note>{t('Beispiel: {example}', { example })}</Note>
      </Block>
      <Block title={t('Rechtschreibung')}>
        <CheckRow label={t('Rechtschreibung beim Schreiben prüfen')} checked={spellOn} onChange={(on) => set({ spellcheck: on ? '' : 'off' })} />
        {spellOn && (
          <SelectRow
            label={t('Sprache der Prüfung')}
            value={value.spellLang}
            options={[['', t('Wie die Anzeigesprache')] as const, ...LANGUAGES.map((l) => [l.code, l.name] as const)]}
            onChange={(spellLang) => set({ spellLang })}
          />
        )}
        <Note>{t('Die Prüfung übernimmt der Browser; das passende Wörterbuch muss dort installiert sein.')}</Note>
      </Block>
      <div className="settings-actions">
        <button type="button" disabled={!changed} onClick={apply}>
          {t('Übernehmen')}
        </button>
        <span className="settings-hint">{t('Die App lädt danach neu.')}</span>
      </div>
    </>
  );
}

export function LocalDataSettings({ closeOwn }: { closeOwn?: () => void }) {
  const id = useId();
  const [running, setRunning] = useState(false);
  const [blocked, setBlocked] = useState<string[] | null>(null);
  const run = async () => {
    const yes = await ask({
      title: t('Alle Daten auf diesem Gerät löschen'),
      message: [
        t('Alle Daten von Quorvel.app auf diesem Gerät löschen?'),
        '',
        t('Gelöscht werden gespeicherte Mails, Kontakte, Textbausteine, Einstellungen, Zugangsdaten und Anmeldungen.'),
        t('Ihre Mails beim Anbieter (Microsoft, Google, GMX …) bleiben erhalten.'),
        '',
        t('Eigene Kontakte vorher bei Bedarf unter Kontakte › Exportieren sichern.'),
      ].join('\n'),
      confirmLabel: t('Alles löschen'),
      danger: true,
    });
    if (!yes) return;
    setRunning(true);
    await resetAllLocalData({ onBlocked: setBlocked, onUnblocked: () => setBlocked(null), ...(closeOwn ? { closeOwn } : {}) });
  };
  return (
    <Block title={t('Daten auf diesem Gerät')}>
      <Note>{t('Alles, was Quorvel.app auf diesem Gerät gespeichert hat, endgültig entfernen – z. B. vor der Weitergabe eines Rechners.')}</Note>
      <button type="button" className="danger" aria-describedby={blocked ? id : undefined} disabled={running} onClick={() => void run()}>
        {running ? t('Wird gelöscht …') : t('Alle Daten auf diesem Gerät löschen')}
      </button>
      {blocked && (
        <p className="settings-error" role="alert" id={id}>
          {t('Andere Fenster von Quorvel.app halten noch Daten offen. Bitte schließen Sie diese Fenster – das Löschen geht danach von selbst weiter.')}
          {blocked.length > 0 && ' ' + t('Offen: {windows}', { windows: blocked.join(', ') })}
        </p>
      )}
    </Block>
  );
}
