/**
 * The guest's own booking behind a manage link ("?b=<ref>.<token>"): what
 * was booked and its state, the calendar file, and — as far as the gateway
 * allows (canChange, canCancel) — moving it to another free time of the
 * same duration or cancelling it, with the fee warning of a late
 * cancellation first. The gateway decides; this view only shows its
 * answers, and a refused move brings fresh times. The token travels only
 * to the gateway and into the link itself, never into the page's text.
 */
import { useCallback, useEffect, useState } from 'react';
import { errorMessage, t, uiLocale } from '../../core/i18n.ts';
import { cancelBooking, manageBooking, rescheduleBooking } from '../gateway.ts';
import { manageLink } from '../model/links.ts';
import type { CancelPolicy } from '../model/records.ts';
import { useCalendarFile } from './calendarFile.ts';
import { offeredSlots, type PublicBookingPage, type ZoneFormat } from './pageData.ts';
import { SlotStep } from './SlotStep.tsx';

export interface ManagedBooking {
  ref: string;
  typeId: string;
  typeName: string;
  personId: string;
  personName: string;
  start: string;
  minutes: number;
  status: string;
  canChange: boolean;
  canCancel: boolean;
  changeHours: number;
  holdUntil: string;
  cancel: CancelPolicy | null;
  feeNow: boolean;
}

const str = (value: unknown) => (typeof value === 'string' ? value : '');

function readManaged(raw: Record<string, unknown>): ManagedBooking {
  const cancel = raw.cancel && typeof raw.cancel === 'object' && typeof (raw.cancel as CancelPolicy).text === 'string' ? (raw.cancel as CancelPolicy) : null;
  return {
    ref: str(raw.ref),
    typeId: str(raw.typeId),
    typeName: str(raw.typeName),
    personId: str(raw.personId),
    personName: str(raw.personName),
    start: str(raw.start),
    minutes: Number(raw.minutes) > 0 ? Number(raw.minutes) : 0,
    status: str(raw.status),
    canChange: raw.canChange === true,
    canCancel: raw.canCancel === true,
    changeHours: Number(raw.changeHours) >= 0 ? Number(raw.changeHours) : 0,
    holdUntil: str(raw.holdUntil),
    cancel,
    feeNow: raw.feeNow === true,
  };
}

interface Props {
  id: string;
  link: { ref: string; token: string };
  page: PublicBookingPage;
  format: ZoneFormat;
  zone: string;
  onZone(zone: string): void;
  /** Fetches the page again (fresh times after a refused move). */
  reload(): Promise<unknown>;
}

type Mode = 'view' | 'reschedule' | 'rescheduled' | 'cancelled';
type Load = { state: 'loading' } | { state: 'failed'; error: string } | { state: 'ready'; booking: ManagedBooking };

export function ManageView({ id, link, page, format, zone, onZone, reload }: Props) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [mode, setMode] = useState<Mode>('view');
  const [day, setDay] = useState('');
  const [time, setTime] = useState('');
  const [reason, setReason] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [cancelFeeDue, setCancelFeeDue] = useState(false);
  const [moved, setMoved] = useState('');

  const fetchBooking = useCallback(async () => {
    try {
      setLoad({ state: 'ready', booking: readManaged(await manageBooking(id, link.ref, link.token)) });
    } catch (err) {
      setLoad({ state: 'failed', error: errorMessage(err) });
    }
  }, [id, link]);
  useEffect(() => void fetchBooking(), [fetchBooking]);

  const booking = load.state === 'ready' ? load.booking : null;
  const pageUrl = `${window.location.origin}/buchen/${id}`;
  const type = booking ? page.types.find((entry) => entry.id === booking.typeId) : undefined;
  const location = type?.location ?? '';
  const when = (value: string) => `${format.day(value)}, ${format.time(value)}`;
  const offersFile = booking !== null && ['confirmed', 'requested', 'conflict'].includes(booking.status) && mode === 'view';
  const calendarFile = useCalendarFile(
    offersFile && booking
      ? {
          ref: booking.ref,
          start: booking.start,
          minutes: booking.minutes,
          title: `${booking.typeName} – ${booking.personName || page.owner}`,
          ...(location ? { location } : {}),
          ...(type?.online ? { description: t('Online-Besprechung – den Einwahllink erhalten Sie mit der Bestätigung per E-Mail.') } : {}),
          manageUrl: manageLink(pageUrl, link.ref, link.token),
        }
      : null,
  );

  if (load.state === 'loading') return <p role="status">{t('Wird geladen …')}</p>;
  if (load.state === 'failed' || !booking)
    return (
      <section className="qb-step" aria-labelledby="qb-manage-heading">
        <h2 id="qb-manage-heading">{t('Ihre Buchung')}</h2>
        <p className="qb-error" role="alert">
          {load.state === 'failed' ? load.error : ''}
        </p>
      </section>
    );

  const pending = booking.status === 'pending';
  const newBooking = (label: string) => (
    <a className="qb-primary" href={pageUrl}>
      {label}
    </a>
  );

  if (mode === 'cancelled')
    return (
      <section className="qb-step qb-done" aria-labelledby="qb-manage-heading">
        <h2 id="qb-manage-heading">{t('Termin abgesagt')}</h2>
        <p>{pending ? t('Ihre Anfrage für „{type}“ ist zurückgezogen.', { type: booking.typeName }) : t('Ihr Termin „{type}“ ist abgesagt. Sie erhalten eine Bestätigung per E-Mail.', { type: booking.typeName })}</p>
        {cancelFeeDue && booking.cancel && <p>{t('Die kostenlose Stornofrist war abgelaufen. Nach der Stornoregel kann eine Gebühr anfallen: {text}', { text: booking.cancel.text })}</p>}
        {newBooking(t('Neuen Termin buchen'))}
      </section>
    );

  if (mode === 'rescheduled')
    return (
      <section className="qb-step qb-done" aria-labelledby="qb-manage-heading">
        <div className="qb-done-sign" aria-hidden="true">
          ✓
        </div>
        <h2 id="qb-manage-heading">{t('Termin verschoben')}</h2>
        <p>{t('Neuer Termin: {when}', { when: when(moved) })}</p>
        <p>{t('Sie erhalten die neuen Angaben mit Kalenderdatei per E-Mail.')}</p>
      </section>
    );

  const fail = (err: unknown) => setError(errorMessage(err));

  const cancel = async () => {
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      const answer = await cancelBooking(id, link.ref, link.token, reason.trim());
      setCancelFeeDue(answer.fee === true);
      setMode('cancelled');
    } catch (err) {
      fail(err);
    } finally {
      setBusy(false);
    }
  };

  if (mode === 'reschedule') {
    const durationIndex = type ? type.durations.indexOf(booking.minutes) : -1;
    const personIndex = type ? type.people.findIndex((p) => p.id === booking.personId) : -1;
    const slots = type ? offeredSlots(type, personIndex, durationIndex) : [];
    const move = async () => {
      if (!time || busy) return;
      setBusy(true);
      setError('');
      try {
        const answer = await rescheduleBooking(id, link.ref, link.token, time);
        setMoved(str(answer.start) || time);
        setMode('rescheduled');
      } catch (err) {
        fail(err);
        setTime('');
        await reload();
      } finally {
        setBusy(false);
      }
    };
    return (
      <>
        <p className="qb-position">{t('Bisher: {when}', { when: when(booking.start) })}</p>
        {error && (
          <p className="qb-error" role="alert">
            {error}
          </p>
        )}
        <SlotStep
          heading={t('Neue Zeit wählen')}
          emptyText={t('Zurzeit sind keine anderen Zeiten frei. Bitte später erneut versuchen.')}
          slots={slots}
          format={format}
          locale={uiLocale}
          zone={zone}
          onZone={(next) => {
            onZone(next);
            setDay('');
            setTime('');
          }}
          durations={[]}
          minutes={booking.minutes}
          onMinutes={() => undefined}
          day={day}
          onDay={(next) => {
            setDay(next);
            setTime('');
          }}
          time={time}
          onTime={setTime}
          step={day ? 'time' : 'day'}
        />
        <div className="qb-actions">
          <button type="button" className="qb-primary" disabled={!time || busy} onClick={() => void move()}>
            {busy ? t('Wird gesendet …') : time ? t('Auf {when} verschieben', { when: when(time) }) : t('Zeit wählen')}
          </button>
          <button
            type="button"
            className="qb-secondary"
            onClick={() => {
              setError('');
              setMode('view');
            }}
          >
            {t('Zurück')}
          </button>
        </div>
      </>
    );
  }

  const statusText: Record<string, string> = {
    cancelled: t('abgesagt'),
    confirmed: t('bestätigt'),
    conflict: t('wird geprüft – Sie erhalten in Kürze eine E-Mail'),
    pending: t('Anfrage – wartet auf Bestätigung; vorläufig reserviert bis {when}', { when: booking.holdUntil ? when(booking.holdUntil) : '' }),
    declined: t('nicht angenommen'),
    expired: t('nicht rechtzeitig bestätigt – die Reservierung ist abgelaufen'),
  };
  const ended = booking.status === 'declined' || booking.status === 'expired';
  const answersMail = ['confirmed', 'requested', 'conflict'].includes(booking.status);
  const hours = String(booking.changeHours);

  return (
    <section className="qb-step" aria-labelledby="qb-manage-heading">
      <h2 id="qb-manage-heading">{t('Ihre Buchung')}</h2>
      {error && (
        <p className="qb-error" role="alert">
          {error}
        </p>
      )}
      <dl className="qb-summary">
        <dt>{t('Termin')}</dt>
        <dd>{booking.typeName}</dd>
        {booking.personName && (
          <>
            <dt>{t('Mit')}</dt>
            <dd>{booking.personName}</dd>
          </>
        )}
        <dt>{t('Wann')}</dt>
        <dd>
          {when(booking.start)} ({zone.replaceAll('_', ' ')}) · {t('{minutes} Min.', { minutes: String(booking.minutes) })}
        </dd>
        {location && (
          <>
            <dt>{t('Ort')}</dt>
            <dd>{location}</dd>
          </>
        )}
        <dt>{t('Status')}</dt>
        <dd>{statusText[booking.status] ?? t('gebucht – Bestätigung folgt per E-Mail')}</dd>
        {booking.cancel && !ended && (
          <>
            <dt>{t('Stornoregel')}</dt>
            <dd>{booking.cancel.text}</dd>
          </>
        )}
      </dl>
      {ended && newBooking(t('Andere Zeit wählen'))}
      {calendarFile && (
        <a className="qb-secondary" href={calendarFile} download="termin.ics">
          {t('In meinen Kalender (.ics)')}
        </a>
      )}
      {booking.canChange ? (
        <button
          type="button"
          className="qb-primary"
          onClick={() => {
            setError('');
            setDay('');
            setTime('');
            setMode('reschedule');
          }}
        >
          {t('Verschieben')}
        </button>
      ) : (
        booking.canCancel && !pending && <p className="qb-hint">{t('Verschieben geht bis {hours} Stunden vor Beginn – absagen können Sie weiterhin.', { hours })}</p>
      )}
      {booking.canCancel && (
        <details className="qb-cancel">
          <summary>{pending ? t('Anfrage zurückziehen …') : t('Absagen …')}</summary>
          {booking.feeNow && booking.cancel && (
            <p className="qb-warning" role="note">
              {t('Die kostenlose Stornofrist ist abgelaufen. Sie können trotzdem absagen; nach der Stornoregel kann eine Gebühr anfallen: {text}', { text: booking.cancel.text })}
            </p>
          )}
          <label className="qb-field">
            {t('Grund (optional)')}
            <textarea maxLength={500} value={reason} onChange={(event) => setReason(event.target.value)} />
          </label>
          <button type="button" className="qb-primary" disabled={busy} onClick={() => void cancel()}>
            {busy ? t('Wird gesendet …') : pending ? t('Anfrage zurückziehen') : t('Termin verbindlich absagen')}
          </button>
        </details>
      )}
      {!booking.canChange && !booking.canCancel && answersMail && (
        <p className="qb-hint">{t('Bis {hours} Stunden vor Beginn können Sie hier verschieben oder absagen. Jetzt antworten Sie bitte einfach auf die Bestätigungsmail.', { hours })}</p>
      )}
    </section>
  );
}
