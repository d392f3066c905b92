/**
 * The page block of the booking settings: switching the page on (which
 * gives it its identity and publishes at once) and off (which deletes it at
 * the gateway), "Jetzt aktualisieren", the page's public address and the
 * status of the last publish with its warnings. The rest of the editor
 * (types, people, payment, the booking list) joins this block later.
 */
import { useEffect, useState } from 'react';
import { serverFeatureAllowed, TEXT_NEEDS_GATEWAY } from '../core/gateway.ts';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import { Block, CheckRow, Note } from '../ui/controls.tsx';
import { BOOKING_CHANGED_EVENT, bookingPageUrl, ensureBookingIdentity, loadBookingSettings, readBookingStatus, saveBookingSettings } from './store.ts';

export function BookingPageBlock({ services }: { services: Services }) {
  const [settings, setSettings] = useState(loadBookingSettings);
  const [status, setStatus] = useState(readBookingStatus);
  const [message, setMessage] = useState('');
  const [busy, setBusy] = useState(false);
  // The state asked for while switching runs: the box follows the click at
  // once and shows the stored state again when the work ends.
  const [asked, setAsked] = useState<boolean | null>(null);
  useEffect(() => {
    const refresh = () => {
      setSettings(loadBookingSettings());
      setStatus(readBookingStatus());
    };
    window.addEventListener(BOOKING_CHANGED_EVENT, refresh);
    return () => window.removeEventListener(BOOKING_CHANGED_EVENT, refresh);
  }, []);

  const publishNow = async () => {
    const { publishBookingPage } = await import('./publish.ts');
    const count = await publishBookingPage(services);
    setMessage(t('{count} freie Zeiten veröffentlicht', { count }));
  };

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
      {settings.enabled && settings.id && (
        <div className="settings-row">
          <span>{t('Link zur Seite')}</span> <code className="booking-link">{bookingPageUrl(settings)}</code>
        </div>
      )}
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
