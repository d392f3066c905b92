/**
 * The booking list of the booking settings ("Buchungen"): the ledger's
 * listed entries with time, type, person, guest, price and state, their
 * notes (request on hold, due cancellation fee, failed CRM filing,
 * conflict), the owner's actions by state, and the accounting list as a
 * CSV file. It follows the
 * ledger's change event, so bookings taken over by the watch or brought
 * by the settings sync appear without reopening the dialog.
 */
import { useEffect, useState } from 'react';
import { errorMessage, t, uiLocale } from '../../core/i18n.ts';
import { saveFile } from '../../files/files.ts';
import type { Services } from '../../services/contracts.ts';
import { Block, Note } from '../../ui/controls.tsx';
import { ask, askText } from '../../ui/dialogs.tsx';
import { appActions, contextMenuProps, copyText } from '../../ui/contextMenu.tsx';
import { formatMoney } from '../model/prices.ts';
import { bookingCsv } from '../model/csv.ts';
import { suspiciousRefs, type BookingLedgerEntry } from '../model/ledger.ts';
import { BOOKING_CHANGED_EVENT, readLedger } from '../store.ts';
import { priceText } from '../requests/guestMail.ts';
import { bookingEntryMenu, csvFileName, listedEntries, rowNotes, statusSuffix, type EntryAction } from './bookingList.ts';

function when(entry: BookingLedgerEntry): string {
  return new Date(entry.start).toLocaleString(uiLocale, { weekday: 'short', day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

type Run = (work: () => Promise<string | void>) => void;

const actions = () => import('../requests/actions.ts');

/** The owner's actions on one entry, each reporting its result text. */
function entryActions(entry: BookingLedgerEntry, services: Services, system: string, run: Run): Partial<Record<EntryAction, () => void>> {
  const fee = entry.cancelFee;
  const act = (work: () => Promise<string | void>) => () => run(work);
  const open = (url: string) => () => void window.open(url, '_blank', 'noopener');
  const compose = appActions().compose;
  return {
    accept: act(async () => {
      await (await actions()).acceptBooking(services, entry.ref);
      return t('Anfrage angenommen – Termin eingetragen, Bestätigung an den Gast gesendet.');
    }),
    decline: act(async () => {
      const reason = await askText({ message: t('Grund für den Gast'), initial: t('Leider passt dieser Termin bei uns nicht.'), confirmLabel: t('Ablehnen') });
      if (reason === null) return;
      await (await actions()).declineBooking(services, entry.ref, reason);
      return t('Anfrage abgelehnt – die Zeit ist wieder frei.');
    }),
    'fee-invoice': act(async () => {
      const sure = await ask({
        message: t('Für {guest} einen Rechnungsentwurf über {fee} (Stornogebühr) in {system} anlegen? Geprüft und versendet wird er dort.', {
          guest: entry.guestName,
          fee: formatMoney(fee?.grossCents ?? 0, uiLocale),
          system: system || t('der Buchhaltung'),
        }),
        confirmLabel: t('Gebühr in Rechnung stellen'),
      });
      if (sure) await (await actions()).createCancelFeeInvoice(services, entry.ref);
    }),
    'fee-waive': act(async () => (await actions()).waiveCancelFee(entry.ref)),
    'crm-retry': act(async () => {
      const result = await (await actions()).retryBookingCrm(services, entry.ref);
      return result.ok ? t('Gast übernommen.') : t('Wieder nicht übernommen: {error}', { error: result.error ?? '' });
    }),
    ...(typeof (entry.crm as { url?: unknown } | undefined)?.url === 'string' ? { 'crm-open': open((entry.crm as { url: string }).url) } : {}),
    confirm: act(async () => {
      await (await actions()).confirmConflict(services, entry.ref);
      return t('Buchung bestätigt – Termin eingetragen, Bestätigung an den Gast gesendet.');
    }),
    propose: act(async () => {
      const text = await askText({ message: t('Text an den Gast (optional)'), confirmLabel: t('Gast andere Zeit vorschlagen') });
      if (text === null) return;
      await (await actions()).proposeOtherTime(services, entry.ref, text);
      return t('Der Gast wurde per Mail gebeten, eine andere Zeit zu wählen.');
    }),
    ...(entry.invoice && 'url' in entry.invoice ? { invoice: open(entry.invoice.url) } : {}),
    paid: act(async () => (await actions()).markBookingPaid(services, entry.ref)),
    ...(compose ? { write: () => compose({ to: entry.guestEmail }) } : {}),
    copy: () => void copyText(entry.guestEmail),
    cancel: act(async () => {
      const reason = await askText({
        message: t('Grund für den Gast (optional)'),
        initial: entry.status === 'conflict' ? t('Leider ist die gebuchte Zeit doch nicht frei – bitte entschuldigen Sie. Gern können Sie jederzeit einen neuen Termin buchen.') : '',
        confirmLabel: t('Buchung absagen'),
      });
      if (reason === null) return;
      await (await actions()).cancelBookingByOwner(services, entry.ref, reason, {});
    }),
    spam: act(async () => {
      const sure = await ask({
        message: t('Die Buchung von {guest} am {when} absagen, ohne dem Gast zu schreiben, und {email} auf dieser Buchungsseite sperren? Die Zeit wird wieder frei.', {
          guest: entry.guestName,
          when: when(entry),
          email: entry.guestEmail,
        }),
        confirmLabel: t('Absagen und sperren'),
        danger: true,
      });
      if (sure) await (await actions()).blockGuest(services, entry.ref);
    }),
    remove: act(async () => {
      const sure = await ask({
        message: t('Die Buchung von {guest} am {when} aus der Buchungsliste entfernen – auf allen Geräten? Der Termin im Kalender und die Mails bleiben unverändert; zum Absagen „Buchung absagen …“ wählen.', { guest: entry.guestName, when: when(entry) }),
        confirmLabel: t('Entfernen'),
        danger: true,
      });
      if (sure) (await actions()).forgetBookingGuest(entry.ref);
    }),
  };
}

/** The entries shown as buttons too; the rest stay in the row's context menu. */
const BUTTONS: ReadonlySet<EntryAction> = new Set(['accept', 'decline', 'fee-invoice', 'fee-waive', 'crm-retry', 'confirm', 'propose', 'invoice', 'paid', 'cancel']);
/** Buttons whose text is shorter than their menu entry's. */
const BUTTON_LABELS: Partial<Record<EntryAction, string>> = { 'crm-retry': 'Erneut übernehmen' };

function BookingRow({ entry, now, suspicious, system, services, run }: { entry: BookingLedgerEntry; now: number; suspicious: boolean; system: string; services: Services; run: Run }) {
  const suffix = statusSuffix(entry);
  const menu = bookingEntryMenu(entry, now, entryActions(entry, services, system, run));
  const sent = entry.reminders.filter((r) => r.sent && !r.serverId).length;
  const byApp = entry.reminders.filter((r) => !r.serverId).length;
  return (
    <li className="booking-row" data-ref={entry.ref} tabIndex={0} {...contextMenuProps(() => menu)}>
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
      <div className="booking-row-actions">
        {menu
          .filter((item) => BUTTONS.has(item.id))
          .map((item) => (
            <button key={item.id} type="button" onClick={item.run}>
              {BUTTON_LABELS[item.id] ? t(BUTTON_LABELS[item.id]!) : item.label}
            </button>
          ))}
      </div>
    </li>
  );
}

export function BookingListBlock({ services, system }: { services: Services; system: string }) {
  const [ledger, setLedger] = useState(readLedger);
  const [now, setNow] = useState(Date.now);
  const [message, setMessage] = useState('');
  const run: Run = (work) => {
    setMessage('');
    void work().then(
      (text) => setMessage(text ?? ''),
      (err: unknown) => setMessage(errorMessage(err)),
    );
  };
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
            <BookingRow key={entry.ref} entry={entry} now={now} suspicious={suspicious.has(entry.ref)} system={system} services={services} run={run} />
          ))}
        </ul>
      )}
      {message && (
        <p className="settings-hint booking-list-message" role="alert">
          {message}
        </p>
      )}
      <button type="button" onClick={download} disabled={ledger.every((entry) => entry.removedAt)}>
        {t('Abrechnungsliste (CSV)')}
      </button>
    </Block>
  );
}
