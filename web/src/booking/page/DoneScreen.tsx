/**
 * The public booking page after the gateway took the booking: the outcome
 * (booked, reserved until paid, or a pending request), a summary, the
 * payment button, the calendar file "termin.ics" and the redirect. The
 * redirect address has passed `safeRedirect` before it gets here, and the
 * automatic one waits 8 seconds with a way to stay.
 */
import { useEffect, useRef, useState } from 'react';
import { t } from '../../core/i18n.ts';
import { bookingOutcome, manageLink, paymentLinkFromTemplate, paypalMeLink } from '../model/links.ts';
import { formatMoney } from '../model/prices.ts';
import type { PriceQuote } from '../model/records.ts';
import { useCalendarFile } from './calendarFile.ts';
import { postBooked } from './embedding.ts';
import { PAYMENT_LABELS } from './DetailsStep.tsx';
import type { PageType, PublicBookingPage, ZoneFormat } from './pageData.ts';

export interface BookingResult {
  ref: string;
  /** The guest's manage token: only ever part of the manage link. */
  token: string;
  start: string;
  minutes: number;
  personName: string;
  payment: string;
  pending: boolean;
  holdUntil: string;
  quote: PriceQuote | null;
  redirect: { url: string; auto: boolean } | null;
  name: string;
  email: string;
}

interface Props {
  id: string;
  /** Inside an owner's website: the host gets the booked message and decides about the redirect. */
  embedded: boolean;
  page: PublicBookingPage;
  type: PageType;
  result: BookingResult;
  format: ZoneFormat;
  zone: string;
}

const REDIRECT_SECONDS = 8;

function siteName(url: string): string {
  try {
    return new URL(url).host.replace(/^www\./, '');
  } catch {
    return url;
  }
}

export function DoneScreen({ id, embedded, page, type, result, format, zone }: Props) {
  const outcome = bookingOutcome({ pending: result.pending, priced: result.quote !== null, confirm: type.payment.confirm });
  const day = format.day(result.start);
  const time = format.time(result.start);
  const pending = outcome === 'pending';
  const amount = result.quote?.grossCents ?? 0;
  const payLink =
    pending || amount <= 0
      ? ''
      : result.payment === 'paypal'
        ? paypalMeLink(page.paypalMe, amount)
        : result.payment === 'link'
          ? paymentLinkFromTemplate(page.paymentLink, amount, result.ref)
          : '';
  const autoRedirect = result.redirect?.auto === true && !pending && payLink === '' ? result.redirect.url : '';
  const [seconds, setSeconds] = useState(autoRedirect ? REDIRECT_SECONDS : 0);
  const [stay, setStay] = useState(embedded);
  const told = useRef(false);

  useEffect(() => {
    if (!embedded || told.current) return;
    told.current = true;
    postBooked(type, result.start, result.minutes, autoRedirect);
  }, [embedded, type, result, autoRedirect]);

  useEffect(() => {
    if (!autoRedirect || stay) return;
    if (seconds <= 0) {
      window.location.assign(autoRedirect);
      return;
    }
    const timer = window.setTimeout(() => setSeconds((n) => n - 1), 1000);
    return () => window.clearTimeout(timer);
  }, [autoRedirect, stay, seconds]);

  const manageUrl = result.ref && result.token ? manageLink(`${window.location.origin}/buchen/${id}`, result.ref, result.token) : '';
  const ics = useCalendarFile(
    pending
      ? null
      : {
          ref: result.ref,
          start: result.start,
          minutes: result.minutes,
          title: `${type.name} – ${result.personName || page.owner}`,
          ...(type.location ? { location: type.location } : {}),
          ...(type.online ? { description: t('Online-Besprechung – den Einwahllink erhalten Sie mit der Bestätigung per E-Mail.') } : {}),
          ...(manageUrl ? { manageUrl } : {}),
        },
  );

  const heading =
    outcome === 'pending'
      ? t('Anfrage gesendet – Sie erhalten eine Bestätigung per Mail.')
      : outcome === 'reserved'
        ? t('Ihr Termin am {day} um {time} ist reserviert – Zahlung offen.', { day, time })
        : t('Ihr Termin am {day} um {time} ist gebucht.', { day, time });
  const mailNotice = page.sender
    ? pending
      ? t('Die Antwort per E-Mail folgt von {sender} an {email}.', { sender: page.sender, email: result.email })
      : t('Die Bestätigung per E-Mail folgt von {sender} an {email}.', { sender: page.sender, email: result.email })
    : pending
      ? t('Die Antwort kommt per E-Mail an {email}.', { email: result.email })
      : t('Die Bestätigung mit allen Angaben und einer Kalenderdatei kommt in Kürze per E-Mail an {email}.', { email: result.email });

  return (
    <section className="qb-step qb-done" aria-labelledby="qb-done-heading">
      <div className="qb-done-sign" aria-hidden="true">
        {pending ? '…' : '✓'}
      </div>
      <h2 id="qb-done-heading">{heading}</h2>
      <p>{t('Vielen Dank, {name}!', { name: result.name })}</p>
      {pending && result.holdUntil && (
        <p>
          {t('Ihre Wunschzeit am {day} um {time} ist bis {until} vorläufig für Sie reserviert. Der Termin gilt erst mit der Bestätigung; kommt keine, wird die Zeit danach wieder frei.', {
            day,
            time,
            until: `${format.day(result.holdUntil)}, ${format.time(result.holdUntil)}`,
          })}
        </p>
      )}
      <dl className="qb-summary">
        <dt>{t('Termin')}</dt>
        <dd>{type.name}</dd>
        {result.personName && (
          <>
            <dt>{t('Mit')}</dt>
            <dd>{result.personName}</dd>
          </>
        )}
        <dt>{t('Wann')}</dt>
        <dd>
          {day}, {time} ({zone.replaceAll('_', ' ')}) · {t('{minutes} Min.', { minutes: String(result.minutes) })}
        </dd>
        {(type.location || type.online) && (
          <>
            <dt>{t('Ort')}</dt>
            <dd>
              {type.location}
              {type.online && <> · {t('Den Einwahllink erhalten Sie mit der Bestätigung per E-Mail.')}</>}
            </dd>
          </>
        )}
        {result.quote && (
          <>
            <dt>{t('Preis')}</dt>
            <dd>
              {t('{gross} inkl. {rate} % MwSt.', { gross: formatMoney(result.quote.grossCents), rate: String(result.quote.taxRate).replace('.', ',') })}
              {result.payment && ` · ${t(PAYMENT_LABELS[result.payment] ?? result.payment)}`}
            </dd>
          </>
        )}
        {type.documents.length > 0 && (
          <>
            <dt>{t('Bestätigt')}</dt>
            <dd>{type.documents.map((d) => d.title).join(', ')}</dd>
          </>
        )}
        {type.cancel && (
          <>
            <dt>{t('Stornoregel')}</dt>
            <dd>{type.cancel.text}</dd>
          </>
        )}
      </dl>
      {outcome === 'reserved' && <p>{t('Der Termin wird fest, sobald Ihre Zahlung eingegangen ist.')}</p>}
      {payLink && (
        <a className="qb-primary" href={payLink} target="_blank" rel="noopener noreferrer">
          {t('Jetzt {amount} bezahlen', { amount: formatMoney(amount) })}
        </a>
      )}
      {result.payment === 'invoice' && <p>{t('Die Rechnung erhalten Sie gesondert per E-Mail.')}</p>}
      <p>{mailNotice}</p>
      {ics && (
        <a className="qb-secondary" href={ics} download="termin.ics">
          {t('In meinen Kalender (.ics)')}
        </a>
      )}
      {manageUrl && (
        <>
          <a className="qb-secondary" href={manageUrl} {...(embedded ? { target: '_blank', rel: 'noopener' } : {})}>
            {pending ? t('Anfrage ansehen oder zurückziehen') : t('Verschieben oder absagen')}
          </a>
          <p className="qb-hint">
            {pending
              ? t('Über diesen Link sehen Sie jederzeit, ob Ihre Anfrage bestätigt ist.')
              : t('Diesen Link zum Verschieben oder Absagen finden Sie auch in der Bestätigungsmail – er gilt ab sofort.')}
          </p>
        </>
      )}
      {result.redirect && (
        <div className="qb-redirect">
          {autoRedirect && !stay && (
            <p role="status">
              {t('Weiterleitung in {n} Sekunden …', { n: String(seconds) })}{' '}
              <button type="button" className="qb-link" onClick={() => setStay(true)}>
                {t('Hier bleiben')}
              </button>
            </p>
          )}
          <a className="qb-secondary" href={result.redirect.url} rel="noopener noreferrer" {...(embedded ? { target: '_top' } : {})}>
            {t('Weiter zu {site}', { site: siteName(result.redirect.url) })}
          </a>
        </div>
      )}
    </section>
  );
}
