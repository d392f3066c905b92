/**
 * The public voting page of a meeting poll ("/umfrage/<id>"), shown before
 * any sign-in: the invited person answers each proposed time with yes,
 * maybe or no and sends name and address with the consent. Everything the
 * gateway hands over (title, names, note, error texts) is shown as text
 * only. A failed vote shows the gateway's words and keeps the form as it
 * was. The field "Website" is a trap for robots: people never see it.
 * Only the poll routes and the core are loaded here.
 */
import { useEffect, useState, type FormEvent } from 'react';
import { errorMessage, t, uiLocale } from '../../core/i18n.ts';
import { loadPollPage, votePoll, type PollAnswer, type PollPageData } from './pollGateway.ts';
import './pollPage.css';

const ANSWERS: { value: PollAnswer; label: string }[] = [
  { value: 'yes', label: 'Ja' },
  { value: 'maybe', label: 'Vielleicht' },
  { value: 'no', label: 'Nein' },
];

const formatted = (iso: string, options: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(uiLocale, options).format(new Date(iso));
const TIME: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };

function visitorZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
}

export function PollPage({ id }: { id: string }) {
  const [data, setData] = useState<PollPageData | null>(null);
  const [loadError, setLoadError] = useState('');
  const [answers, setAnswers] = useState<Record<string, PollAnswer>>({});
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [website, setWebsite] = useState('');
  const [consent, setConsent] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState('');
  const [thanked, setThanked] = useState('');

  useEffect(() => {
    let current = true;
    loadPollPage(id).then(
      (answer) => {
        if (!current) return;
        setData(answer);
        document.title = answer.title;
      },
      (err: unknown) => current && setLoadError(errorMessage(err)),
    );
    return () => {
      current = false;
    };
  }, [id]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (sending) return;
    setSending(true);
    setError('');
    try {
      await votePoll({ id, name: name.trim(), email: email.trim(), answers, consent, website });
      setThanked(name.trim());
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setSending(false);
    }
  };

  const footer = <footer className="poll-footer">{t('Terminumfrage mit Quorvel.app · ohne Cookies und Tracking')}</footer>;
  if (!data) {
    return (
      <main className="poll-page">
        <h1>{t('Terminumfrage')}</h1>
        {loadError ? <p role="alert">{loadError}</p> : <p role="status">{t('Wird geladen …')}</p>}
        {footer}
      </main>
    );
  }
  if (data.chosen) {
    return (
      <main className="poll-page">
        <h1>{data.title}</h1>
        <p>
          {t('Die Umfrage ist abgeschlossen. Der Termin findet statt am {when}.', {
            when: formatted(data.chosen.start, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric', ...TIME }),
          })}
        </p>
        {data.location && <p>{data.location}</p>}
        {footer}
      </main>
    );
  }
  if (thanked) {
    return (
      <main className="poll-page">
        <h1>{t('Vielen Dank, {name}!', { name: thanked })}</h1>
        <p>{t('Ihre Stimme ist eingegangen. Sobald {organizer} eine Zeit festlegt, kommt die Einladung per E-Mail.', { organizer: data.organizer || t('der Organisator') })}</p>
        <p>{t('Sie können über denselben Link jederzeit erneut abstimmen – die letzte Stimme zählt.')}</p>
        {footer}
      </main>
    );
  }
  return (
    <main className="poll-page">
      {data.organizer && <p className="poll-organizer">{t('Terminumfrage von {name}', { name: data.organizer })}</p>}
      <h1>{data.title}</h1>
      {data.location && <p>{data.location}</p>}
      {data.note && <p className="poll-note">{data.note}</p>}
      <form onSubmit={(e) => void submit(e)} noValidate>
        <fieldset>
          <legend>{t('Wann können Sie?')}</legend>
          {data.options.map((option) => (
            <div key={option.id} className="poll-option" role="radiogroup" aria-label={formatted(option.start, { weekday: 'long', day: 'numeric', month: 'long', ...TIME })}>
              <span className="poll-when">
                {formatted(option.start, { weekday: 'long', day: 'numeric', month: 'long' })}, {formatted(option.start, TIME)} – {formatted(option.end, TIME)}
                {option.yes + option.maybe > 0 && <small> {t('{yes} Ja, {maybe} Vielleicht', { yes: option.yes, maybe: option.maybe })}</small>}
              </span>
              {ANSWERS.map((answer) => (
                <label key={answer.value}>
                  <input
                    type="radio"
                    name={'answer-' + option.id}
                    checked={answers[option.id] === answer.value}
                    onChange={() => setAnswers((current) => ({ ...current, [option.id]: answer.value }))}
                  />{' '}
                  {t(answer.label)}
                </label>
              ))}
            </div>
          ))}
          <p className="poll-zone">{t('Zeiten in Ihrer Zeitzone: {zone}', { zone: visitorZone() })}</p>
        </fieldset>
        <label>
          {t('Name')} <input required maxLength={100} autoComplete="name" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label>
          {t('E-Mail')} <input type="email" required maxLength={200} autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        <div className="poll-trap" aria-hidden="true">
          <label>
            {t('Website')} <input tabIndex={-1} autoComplete="off" value={website} onChange={(e) => setWebsite(e.target.value)} />
          </label>
        </div>
        <label>
          <input type="checkbox" required checked={consent} onChange={(e) => setConsent(e.target.checked)} />{' '}
          {t('Ich bin einverstanden, dass meine Angaben zur Terminabstimmung verarbeitet werden.')}
        </label>
        {error && <p role="alert">{error}</p>}
        <button type="submit" disabled={sending || Object.keys(answers).length === 0}>
          {sending ? t('Wird gesendet …') : t('Abstimmen')}
        </button>
      </form>
      {footer}
    </main>
  );
}
