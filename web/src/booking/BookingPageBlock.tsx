/**
 * The page block of the booking settings: switching the page on (asking
 * first when the imprint link is missing, then giving the page its
 * identity, taking over waiting bookings and publishing at once) and off
 * (which deletes it at the gateway), "Jetzt aktualisieren", the page's
 * public address (to copy, open or share by mail), its heading, greeting
 * and legal links, where guests go after booking, holidays, the limit of
 * open bookings per address, the status of the last
 * publish with its warnings and how long ago a device took bookings over.
 */
import { useEffect, useRef, useState } from 'react';
import { serverFeatureAllowed, TEXT_NEEDS_GATEWAY } from '../core/gateway.ts';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import { ask } from '../ui/dialogs.tsx';
import { Block, CheckRow, Note, SelectRow } from '../ui/controls.tsx';
import { appActions, contextMenuProps, copyText } from '../ui/contextMenu.tsx';
import { ItemMenuButton } from '../ui/ItemMenuButton.tsx';
import { openExternal } from '../ui/links.ts';
import { bookingPageMenu } from './editor/menus.ts';
import { processedAgo } from './model/ledger.ts';
import { secureUrl } from './editor/typeChecks.ts';
import { crmTargetChoices } from './requests/crm.ts';
import { bookingPageUrl, ensureBookingIdentity, loadBookingSettings, saveBookingSettings } from './store.ts';
import { useBookingState } from './useBookingState.ts';

function agoText(fetchedAt: number | undefined, now: number): string[] {
  const ago = processedAgo(fetchedAt, now);
  if (!ago) return [];
  const line =
    ago.minutes < 1
      ? t('Zuletzt von einem Gerät verarbeitet: gerade eben.')
      : ago.minutes < 120
        ? t('Zuletzt von einem Gerät verarbeitet: vor {n} Min.', { n: ago.minutes })
        : t('Zuletzt von einem Gerät verarbeitet: vor {n} Std.', { n: Math.round(ago.minutes / 60) });
  return ago.warn
    ? [line, t('Seitdem hat kein Gerät neue Buchungen abgeholt – Gäste warten auf ihre Bestätigung. Bitte Quorvel.app öffnen (am besten die Desktop-App im Infobereich laufen lassen).')]
    : [line];
}

/** The page's address with copying ("Kopiert" for 2 s), the preview and the link menu. */
function PageLinkRow({ link }: { link: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => void copyText(link).then(() => setCopied(true));
  const compose = appActions().compose;
  const menu = () =>
    bookingPageMenu({
      open: () => void openExternal(link),
      copy,
      ...(compose ? { share: () => compose({ body: t('Hier können Sie direkt einen Termin bei mir buchen: {link}', { link }) }) } : {}),
    });
  return (
    <div className="settings-row booking-link-row" {...contextMenuProps(menu)}>
      <span>{t('Link zur Seite')}</span> <code className="booking-link">{link}</code>{' '}
      <button type="button" onClick={copy}>
        {copied ? t('Kopiert') : t('Link kopieren')}
      </button>{' '}
      <button type="button" onClick={() => void openExternal(link)}>
        {t('Vorschau ansehen')}
      </button>{' '}
      <ItemMenuButton name={t('Buchungsseite')} entries={menu} />
    </div>
  );
}

export function BookingPageBlock({ services }: { services: Services }) {
  const { settings, status } = useBookingState();
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  // The state asked for while switching runs: the box follows the click at
  // once and shows the stored state again when the work ends.
  const [asked, setAsked] = useState<boolean | null>(null);
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  const imprintRef = useRef<HTMLInputElement>(null);
  const targets = crmTargetChoices(services);

  const publishNow = async () => {
    const [{ fetchBookingRequests }, { publishBookingPage }] = await Promise.all([import('./requests/fetch.ts'), import('./publish.ts')]);
    const taken = await fetchBookingRequests(services);
    const count = await publishBookingPage(services);
    setMessage(
      taken > 0
        ? t('{n} neue Buchung(en) übernommen · {count} freie Zeiten veröffentlicht', { n: taken, count })
        : t('{count} freie Zeiten veröffentlicht', { count }),
    );
  };

  const edit = (fields: Partial<ReturnType<typeof loadBookingSettings>>) => saveBookingSettings({ ...loadBookingSettings(), ...fields });

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setMessage('');
    try {
      await work();
    } catch (err) {
      setMessage(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };

  const switchTo = (on: boolean) => {
    setAsked(on);
    void run(async () => {
      if (!on) {
        const { unpublishBookingPage } = await import('./publish.ts');
        await unpublishBookingPage();
        setMessage(t('Buchungsseite abgeschaltet und vom Server gelöscht.'));
        return;
      }
      if (!serverFeatureAllowed('booking')) throw new Error(t(TEXT_NEEDS_GATEWAY));
      if (!secureUrl(loadBookingSettings().imprintUrl)) {
        const go = await ask({
          title: t('Impressum fehlt'),
          message: t(
            'Für geschäftliche Seiten in Deutschland ist ein Impressum Pflicht (§ 5 DDG). Tragen Sie unter „Buchungsseite“ den Link zu Ihrem Impressum ein – die Seite zeigt ihn dann unten neben der Datenschutzerklärung. Trotzdem jetzt veröffentlichen?',
          ),
          confirmLabel: t('Trotzdem veröffentlichen'),
          cancelLabel: t('Erst eintragen'),
        });
        if (!go) {
          imprintRef.current?.focus();
          return;
        }
      }
      const withId = await ensureBookingIdentity(loadBookingSettings());
      saveBookingSettings({ ...withId, enabled: true });
      await publishNow();
    }).finally(() => setAsked(null));
  };

  let line = message;
  if (!line && status.lastError) line = t('Letzter Fehler: {error}', { error: status.lastError });
  if (!line && status.publishedAt && settings.enabled) {
    line = t('Zuletzt veröffentlicht: {date} · freie Zeiten werden alle 15 Minuten aktualisiert, solange Quorvel.app geöffnet ist.', {
      date: new Date(status.publishedAt).toLocaleString(uiLocale),
    });
  }
  return (
    <Block title={t('Buchungsseite')}>
      <CheckRow label={t('Buchungsseite einschalten')} checked={asked ?? settings.enabled} disabled={busy} onChange={switchTo} />
      {settings.enabled && settings.id && <PageLinkRow link={bookingPageUrl(settings)} />}
      <label className="settings-row">
        <span>{t('Überschrift')}</span>
        <input type="text" maxLength={120} placeholder={t('Termin vereinbaren')} value={settings.title} onChange={(e) => edit({ title: e.target.value })} />
      </label>
      <label className="settings-row">
        <span>{t('Begrüßung (optional)')}</span>
        <textarea maxLength={1000} rows={2} value={settings.intro} onChange={(e) => edit({ intro: e.target.value })} />
      </label>
      <label className="settings-row">
        <span>{t('Link zum Impressum')}</span>
        <input ref={imprintRef} type="url" value={settings.imprintUrl} onChange={(e) => edit({ imprintUrl: e.target.value.trim() })} />
      </label>
      {settings.imprintUrl !== '' && !secureUrl(settings.imprintUrl) && <Note>{t('Bitte eine sichere Adresse (https://…) eintragen.')}</Note>}
      <label className="settings-row">
        <span>{t('Link zur Datenschutzerklärung')}</span>
        <input type="url" value={settings.privacyUrl} onChange={(e) => edit({ privacyUrl: e.target.value.trim() })} />
      </label>
      <label className="settings-row">
        <span>{t('Nach der Buchung weiter zu (optional)')}</span>
        <input type="url" value={settings.redirect.url} onChange={(e) => edit({ redirect: { ...settings.redirect, url: e.target.value.trim() } })} />
      </label>
      {settings.redirect.url !== '' && !secureUrl(settings.redirect.url) && <Note>{t('Bitte eine sichere Adresse (https://…) eintragen.')}</Note>}
      <CheckRow
        label={t('Nach kurzer Anzeige automatisch weiterleiten (sonst nur ein Knopf „Weiter zu …“; nicht, solange noch zu zahlen ist)')}
        checked={settings.redirect.auto}
        disabled={!secureUrl(settings.redirect.url)}
        onChange={(auto) => edit({ redirect: { ...settings.redirect, auto } })}
      />
      <CheckRow label={t('An Feiertagen (Bundesland aus den Kalender-Einstellungen) keine Buchungen')} checked={settings.skipHolidays} onChange={(skipHolidays) => edit({ skipHolidays })} />
      <SelectRow
        label={t('Höchstens offene Buchungen je E-Mail-Adresse')}
        value={String(settings.guestLimit)}
        options={[...new Set([1, 2, 3, 5, 10, 0, settings.guestLimit])].map((n) => [String(n), n === 0 ? t('ohne Grenze') : String(n)] as const)}
        onChange={(value) => edit({ guestLimit: Number(value) })}
      />
      <label className="settings-row">
        <span>{t('Gäste übernehmen nach')}</span>
        <select value={settings.crmTarget} onChange={(e) => edit({ crmTarget: e.target.value })}>
          {targets.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
          {!targets.some((choice) => choice.value === settings.crmTarget) && <option value={settings.crmTarget}>{settings.crmTarget}</option>}
        </select>
      </label>
      {!targets.some((choice) => choice.value === settings.crmTarget) && <Note>{t('Das gewählte System ist nicht mehr verbunden – Gäste werden so nicht übernommen.')}</Note>}
      {settings.enabled && (
        <button type="button" disabled={busy} onClick={() => void run(publishNow)}>
          {busy ? t('Wird aktualisiert …') : t('Jetzt aktualisieren')}
        </button>
      )}
      {line && (
        <p className="settings-hint" role="status">
          {line}
        </p>
      )}
      {status.watchError && (
        <Note>
          {t('Kalender-Benachrichtigung von Microsoft nicht eingerichtet ({error}) – freie Zeiten werden dann nur alle 15 Minuten aktualisiert.', { error: status.watchError })}
        </Note>
      )}
      {settings.enabled && (
        <Note>
          {[t('Bestätigungen an Gäste gehen hinaus, sobald eines Ihrer Geräte mit Quorvel.app läuft.'), ...agoText(status.fetchedAt, now)].join(' ')}
        </Note>
      )}
      {(status.warnings ?? []).length > 0 && (
        <ul className="settings-hint">
          {status.warnings!.map((warning) => (
            <li key={warning}>{warning}</li>
          ))}
        </ul>
      )}
    </Block>
  );
}
