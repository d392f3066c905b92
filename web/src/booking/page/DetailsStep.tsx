/**
 * The guest's details on the public booking page: name, address, the
 * owner's questions with their own error texts, the message, a hidden trap
 * field that only robots fill, the payment choice, the documents to
 * confirm, the cancellation rule, the consent and the price box. It only
 * collects; the page checks and sends, so the same rules run on a retry.
 */
import { t } from '../../core/i18n.ts';
import type { AnswerError } from '../model/answers.ts';
import { safeRedirect } from '../model/links.ts';
import { formatMoney } from '../model/prices.ts';
import { ANSWER_MAX, type PriceQuote } from '../model/records.ts';
import type { PublishedQuestion } from '../model/settings.ts';
import type { PageDocument, PageType } from './pageData.ts';

export interface GuestInputs {
  name: string;
  email: string;
  note: string;
  website: string;
  consent: boolean;
  accepted: string[];
  payment: string;
  answers: Record<string, string>;
}

export const EMPTY_INPUTS: GuestInputs = { name: '', email: '', note: '', website: '', consent: false, accepted: [], payment: '', answers: {} };

export const PAYMENT_LABELS: Record<string, string> = { invoice: 'Auf Rechnung', paypal: 'PayPal', link: 'Online bezahlen (Karte u. a.)' };

const ERROR_TEXTS: Record<string, string> = {
  length: 'Zu lang – höchstens {n} Zeichen.',
  option: 'Bitte eine der Möglichkeiten wählen.',
  phone: 'Bitte eine Telefonnummer angeben (Ziffern, +, Leerzeichen).',
  email: 'Bitte eine gültige E-Mail-Adresse angeben.',
  number: 'Bitte eine Zahl angeben.',
};

export function answerErrorText(question: PublishedQuestion, error: AnswerError): string {
  if (error === 'required') return question.kind === 'checkbox' ? t('Bitte ankreuzen.') : t('Bitte ausfüllen.');
  if (error === 'length') return t(ERROR_TEXTS.length!, { n: String(ANSWER_MAX[question.kind]) });
  if (error === 'option') return t(ERROR_TEXTS.option!);
  const format = ERROR_TEXTS[question.kind];
  return format ? t(format) : t('Bitte prüfen.');
}

interface Props {
  type: PageType;
  minutes: number;
  quote: PriceQuote | null;
  privacyUrl: string;
  inputs: GuestInputs;
  onInputs(inputs: GuestInputs): void;
  answerErrors: Record<string, AnswerError>;
  busy: boolean;
  onOpenPdf(doc: PageDocument): void;
  onSubmit(): void;
}

const INPUT_KIND: Partial<Record<string, string>> = { phone: 'tel', email: 'email', number: 'text' };

function Question({ question, value, error, onChange }: { question: PublishedQuestion; value: string; error?: AnswerError; onChange(value: string): void }) {
  const id = `qb-q-${question.id}`;
  const label = question.required || question.kind === 'checkbox' ? question.label : t('{label} (optional)', { label: question.label });
  const described = error ? { 'aria-invalid': true, 'aria-describedby': id + '-error' } : {};
  const max = ANSWER_MAX[question.kind];
  let control;
  if (question.kind === 'checkbox') {
    control = (
      <label className="qb-check">
        <input id={id} type="checkbox" checked={value === 'ja'} onChange={(event) => onChange(event.target.checked ? 'ja' : '')} {...described} />
        {label}
      </label>
    );
  } else if (question.kind === 'select') {
    control = (
      <>
        <label htmlFor={id}>{label}</label>
        <select id={id} value={value} onChange={(event) => onChange(event.target.value)} {...described}>
          <option value="">{t('Bitte wählen …')}</option>
          {(question.options ?? []).map((option) => (
            <option key={option} value={option}>
              {option}
            </option>
          ))}
        </select>
      </>
    );
  } else if (question.kind === 'textarea') {
    control = (
      <>
        <label htmlFor={id}>{label}</label>
        <textarea id={id} value={value} maxLength={max} onChange={(event) => onChange(event.target.value)} {...described} />
      </>
    );
  } else {
    const company = question.kind === 'text' && /firma|unternehmen|company/i.test(question.label);
    control = (
      <>
        <label htmlFor={id}>{label}</label>
        <input
          id={id}
          type={INPUT_KIND[question.kind] ?? 'text'}
          inputMode={question.kind === 'number' ? 'decimal' : undefined}
          autoComplete={company ? 'organization' : question.kind === 'phone' ? 'tel' : undefined}
          value={value}
          maxLength={max}
          onChange={(event) => onChange(event.target.value)}
          {...described}
        />
      </>
    );
  }
  return (
    <div className="qb-field" data-question={question.id}>
      {control}
      {error && (
        <span id={id + '-error'} className="qb-field-error">
          {answerErrorText(question, error)}
        </span>
      )}
    </div>
  );
}

export function DetailsStep(props: Props) {
  const { type, inputs, quote } = props;
  const set = (patch: Partial<GuestInputs>) => props.onInputs({ ...inputs, ...patch });
  const methods = type.price ? type.payment.methods : [];
  const privacy = safeRedirect(props.privacyUrl);
  const several = type.durations.length > 1;
  return (
    <form
      className="qb-step qb-details"
      aria-labelledby="qb-details-heading"
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        props.onSubmit();
      }}
    >
      <h2 id="qb-details-heading">{t('Ihre Angaben')}</h2>
      <div className="qb-field">
        <label htmlFor="qb-name">{t('Name')}</label>
        <input id="qb-name" autoComplete="name" required maxLength={100} value={inputs.name} onChange={(event) => set({ name: event.target.value })} />
      </div>
      <div className="qb-field">
        <label htmlFor="qb-email">{t('E-Mail')}</label>
        <input id="qb-email" type="email" autoComplete="email" required maxLength={200} value={inputs.email} onChange={(event) => set({ email: event.target.value })} />
      </div>
      {type.questions.map((question) => (
        <Question
          key={question.id}
          question={question}
          value={inputs.answers[question.id] ?? ''}
          {...(props.answerErrors[question.id] ? { error: props.answerErrors[question.id] } : {})}
          onChange={(value) => set({ answers: { ...inputs.answers, [question.id]: value } })}
        />
      ))}
      <div className="qb-field">
        <label htmlFor="qb-note">{t('Nachricht (optional)')}</label>
        <textarea id="qb-note" maxLength={1000} value={inputs.note} onChange={(event) => set({ note: event.target.value })} />
      </div>
      {/* Real guests never see this field; robots that fill every input do. */}
      <div className="qb-trap" aria-hidden="true">
        <label htmlFor="qb-website">{t('Website')}</label>
        <input id="qb-website" name="website" tabIndex={-1} autoComplete="off" value={inputs.website} onChange={(event) => set({ website: event.target.value })} />
      </div>
      {methods.length > 1 && (
        <fieldset className="qb-field">
          <legend>{t('Bezahlart')}</legend>
          {methods.map((method) => (
            <label key={method} className="qb-check">
              <input type="radio" name="qb-payment" checked={inputs.payment === method} onChange={() => set({ payment: method })} />
              {t(PAYMENT_LABELS[method] ?? method)}
            </label>
          ))}
        </fieldset>
      )}
      {type.documents.length > 0 && (
        <fieldset className="qb-field">
          <legend>{t('Bitte bestätigen')}</legend>
          <p>{t('Ich habe die folgenden Bedingungen gelesen und akzeptiere sie:')}</p>
          {type.documents.map((doc) => {
            const url = safeRedirect(doc.url);
            return (
              <label key={doc.id} className="qb-check">
                <input
                  type="checkbox"
                  checked={inputs.accepted.includes(doc.id)}
                  onChange={(event) => set({ accepted: event.target.checked ? [...inputs.accepted, doc.id] : inputs.accepted.filter((id) => id !== doc.id) })}
                />
                {doc.pdf ? (
                  <button type="button" className="qb-link" onClick={() => props.onOpenPdf(doc)}>
                    {doc.title}
                  </button>
                ) : url ? (
                  <a href={url} target="_blank" rel="noopener noreferrer">
                    {doc.title}
                  </a>
                ) : (
                  doc.title
                )}
                {doc.version && ` (${doc.version})`}
              </label>
            );
          })}
        </fieldset>
      )}
      {type.cancel && (
        <p className="qb-cancel">
          <strong>{t('Stornoregel:')}</strong> {type.cancel.text}
          {type.documents.length > 0 && ` ${t('(gilt mit der Buchung und steht im Nachweis)')}`}
        </p>
      )}
      <label className="qb-check">
        <input type="checkbox" checked={inputs.consent} onChange={(event) => set({ consent: event.target.checked })} />
        <span>
          {t('Ich bin einverstanden, dass meine Angaben zur Terminvereinbarung verarbeitet werden.')}
          {privacy && (
            <>
              {' '}
              <a href={privacy} target="_blank" rel="noopener noreferrer">
                {t('Datenschutzerklärung')}
              </a>
            </>
          )}
        </span>
      </label>
      {quote && type.price && (
        <div className="qb-price" role="group" aria-label={t('Preis')}>
          <span>{several ? t('Preis für {minutes} Minuten', { minutes: String(props.minutes) }) : t('Preis')}</span>
          <strong>{formatMoney(quote.grossCents)}</strong>
          <small>
            {t('davon {tax} MwSt. ({rate} %) · netto {net}', { tax: formatMoney(quote.taxCents), rate: String(quote.taxRate).replace('.', ','), net: formatMoney(quote.netCents) })}
          </small>
          {type.price.kind !== 'flat' && (
            <small>
              {type.price.kind === 'quarter'
                ? t('{amount} {kind} je angefangene 15 Minuten', { amount: formatMoney(type.price.amountCents), kind: type.price.gross ? t('brutto') : t('netto') })
                : t('{amount} {kind} pro Stunde, anteilig', { amount: formatMoney(type.price.amountCents), kind: type.price.gross ? t('brutto') : t('netto') })}
            </small>
          )}
          {type.payment.confirm === 'afterPayment' && <small>{t('Der Termin wird mit Zahlungseingang fest.')}</small>}
        </div>
      )}
      {type.approval && <p className="qb-hint">{t('Der Termin wird erst mit der Bestätigung verbindlich. Bis dahin ist die Zeit für Sie vorläufig reserviert.')}</p>}
      <button type="submit" className="qb-primary" disabled={props.busy}>
        {props.busy ? t('Wird gesendet …') : type.price ? t('Zahlungspflichtig buchen') : type.approval ? t('Anfrage senden') : t('Termin buchen')}
      </button>
    </form>
  );
}
