/**
 * The booking list of the booking settings ("Buchungen"): the ledger's
 * listed entries with time, type, person, guest, price and state, their
 * notes (request on hold, due cancellation fee, failed CRM filing,
 * conflict), and the accounting list as a CSV file. It follows the
 * ledger's change event, so bookings taken over by the watch or brought
 * by the settings sync appear without reopening the dialog.
 */
import { useEffect, useState } from 'react';
import { t, uiLocale } from '../../core/i18n.ts';
import { saveFile } from '../../files/files.ts';
import { Block, Note } from '../../ui/controls.tsx';
import { bookingCsv } from '../model/csv.ts';
import { suspiciousRefs, type BookingLedgerEntry } from '../model/ledger.ts';
import { BOOKING_CHANGED_EVENT, readLedger } from '../store.ts';
import { priceText } from '../requests/guestMail.ts';
import { csvFileName, listedEntries, rowNotes, statusSuffix } from './bookingList.ts';

function when(entry: BookingLedgerEntry): string {
  return new Date(entry.start).toLocaleString(uiLocale, { weekday: 'short', day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

function BookingRow({ entry, now, suspicious, system }: { entry: BookingLedgerEntry; now: number; suspicious: boolean; system: string }) {
  const suffix = statusSuffix(entry);
  const sent = entry.reminders.filter((r) => r.sent && !r.serverId).length;
  const byApp = entry.reminders.filter((r) => !r.serverId).length;
  return (
    <li className="booking-row" data-ref={entry.ref}>
      <div>
        <strong>{when(entry)}</strong> · {entry.typeName} · {entry.personName}
      </div>
      <div>
        {entry.guestName} &lt;{entry.guestEmail}&gt; · {priceText(entry, t, uiLocale)}
        {suffix ? ` · ${suffix}` : ''}
      </div>
      {byApp > 0 && <div className="settings-hint">{t('Erinnerungen: {sent} von {total} gesendet', { sent, total: byApp })}</div>}
      {rowNotes(entry, now, uiLocale, system).map((note) => (
        <div key={note.label + note.text} className="settings-hint">
          {note.label && <strong>{note.label} </strong>}
          {note.text}
        </div>
      ))}
      {suspicious && (
        <div className="settings-hint">
          {t('Auffällig: mehrere ähnliche Buchungen binnen 24 Stunden. Rechtsklick › „Als Spam absagen und Adresse sperren“, falls jemand Ihren Kalender blockiert.')}
        </div>
      )}
    </li>
  );
}

export function BookingListBlock({ system }: { system: string }) {
  const [ledger, setLedger] = useState(readLedger);
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const refresh = () => {
      setLedger(readLedger());
      setNow(Date.now());
    };
    window.addEventListener(BOOKING_CHANGED_EVENT, refresh);
    return () => window.removeEventListener(BOOKING_CHANGED_EVENT, refresh);
  }, []);
  const listed = listedEntries(ledger, now);
  const suspicious = suspiciousRefs(ledger);
  const download = () => void saveFile(csvFileName(), 'text/csv;charset=utf-8', new TextEncoder().encode('\uFEFF' + bookingCsv(ledger)));
  return (
    <Block title={t('Buchungen')}>
      {listed.length === 0 ? (
        <Note>{t('Noch keine Buchungen. Übernommene Buchungen erscheinen hier mit Zahlungsstand – auf allen Ihren Geräten, sofern der Einstellungsabgleich eingeschaltet ist.')}</Note>
      ) : (
        <ul className="booking-list" aria-label={t('Buchungen')}>
          {listed.map((entry) => (
            <BookingRow key={entry.ref} entry={entry} now={now} suspicious={suspicious.has(entry.ref)} system={system} />
          ))}
        </ul>
      )}
      <button type="button" onClick={download} disabled={ledger.every((entry) => entry.removedAt)}>
        {t('Abrechnungsliste (CSV)')}
      </button>
    </Block>
  );
}
