/**
 * The public booking page that guests open without signing in: it loads
 * the published page from the gateway, narrows it by the path's type and
 * person, walks the guest through type, person, day, time and details, and
 * sends the request. Its only server is the gateway's guest routes; it sets
 * no cookies, and a name or address given in the link fills the form and
 * leaves the address bar at once (it is never logged). A time taken
 * meanwhile (409) brings the guest back to the times with fresh slots.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorMessage, t, uiLocale } from '../../core/i18n.ts';
import { BookingCallError, bookingPageData, fetchBookingDocument, submitBookingRequest } from '../gateway.ts';
import { checkAnswers, missingConfirmations, type AnswerError } from '../model/answers.ts';
import { flowSteps, resolveTypeLayout, stepPosition } from '../model/guestIcs.ts';
import { findBySlug, parseManage, prefillFrom, preselect, safeRedirect } from '../model/links.ts';
import { formatMoney, quoteCents } from '../model/prices.ts';
import { bookingStyleVars } from './bookingStyle.ts';
import { BookingTypeList, PersonAvatar, priceText } from './BookingTypeList.tsx';
import { DetailsStep, EMPTY_INPUTS, type GuestInputs } from './DetailsStep.tsx';
import { DoneScreen, type BookingResult } from './DoneScreen.tsx';
import { browserZone, offeredSlots, readPublicPage, zoneFormat, type PageDocument, type PageType, type PublicBookingPage } from './pageData.ts';
import { readEmbedOptions, useEmbedding } from './embedding.ts';
import { ManageView } from './ManageView.tsx';
import { SlotStep } from './SlotStep.tsx';
import './bookingPage.css';

export interface BookingPageProps {
  id: string;
  typeSlug?: string;
  personSlug?: string;
}

type Step = 'type' | 'person' | 'day' | 'time' | 'details' | 'done';
type Load = { state: 'loading' } | { state: 'missing' } | { state: 'failed'; error: string } | { state: 'ready'; page: PublicBookingPage };

/** Reads the prefill and takes name and address out of the address bar. */
function takePrefill(): { name: string; email: string } {
  const prefill = prefillFrom(window.location.search, window.location.hash);
  const query = new URLSearchParams(window.location.search);
  const hash = new URLSearchParams(window.location.hash.replace(/^#/, ''));
  if (['name', 'email'].some((key) => query.has(key) || hash.has(key))) {
    for (const params of [query, hash]) {
      params.delete('name');
      params.delete('email');
    }
    const rest = (params: URLSearchParams, mark: string) => (params.size > 0 ? mark + params.toString() : '');
    history.replaceState(history.state, '', window.location.pathname + rest(query, '?') + rest(hash, '#'));
  }
  return prefill;
}

export function BookingPage({ id, typeSlug, personSlug }: BookingPageProps) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [step, setStep] = useState<Step>('type');
  const [typeId, setTypeId] = useState('');
  const [personId, setPersonId] = useState('');
  const [minutes, setMinutes] = useState(0);
  const [day, setDay] = useState('');
  const [time, setTime] = useState('');
  const [zone, setZone] = useState(browserZone);
  const [inputs, setInputs] = useState<GuestInputs>(() => ({ ...EMPTY_INPUTS, ...takePrefill() }));
  const [answerErrors, setAnswerErrors] = useState<Record<string, AnswerError>>({});
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<BookingResult | null>(null);
  // A manage link shows the guest's booking in place of the booking steps.
  const [manage] = useState(() => parseManage(window.location.search));
  const [embed] = useState(() => readEmbedOptions(window.location.search));
  const started = useRef(false);

  const fetchPage = useCallback(async (): Promise<PublicBookingPage | null> => {
    try {
      const page = readPublicPage(await bookingPageData(id));
      setLoad({ state: 'ready', page });
      return page;
    } catch (err) {
      setLoad(err instanceof BookingCallError && err.status === 404 ? { state: 'missing' } : { state: 'failed', error: errorMessage(err) });
      return null;
    }
  }, [id]);

  const page = load.state === 'ready' ? load.page : null;
  const narrowed = useMemo(() => {
    if (!page) return { types: [] as PageType[], type: undefined as PageType | undefined, personId: undefined as string | undefined };
    const chosen = preselect(page.types, { id, ...(typeSlug ? { type: typeSlug } : {}), ...(personSlug ? { person: personSlug } : {}) });
    // A person's link offers only the types that person takes part in.
    const withPerson = personSlug && !chosen.type ? page.types.filter((type) => findBySlug(type.people, personSlug)) : [];
    return { ...chosen, types: withPerson.length > 0 ? withPerson : chosen.types };
  }, [page, id, typeSlug, personSlug]);
  const typeFixed = narrowed.type !== undefined && typeSlug !== undefined;
  const personFixed = narrowed.personId !== undefined;

  const chooseType = useCallback(
    (type: PageType) => {
      const person = personSlug ? findBySlug(type.people, personSlug) : undefined;
      setTypeId(type.id);
      setPersonId(person?.id ?? '');
      setMinutes(type.minutes);
      setDay('');
      setTime('');
      setAnswerErrors({});
      setError('');
      setInputs((current) => ({ ...current, accepted: [], answers: {}, payment: type.price && type.payment.methods.length === 1 ? type.payment.methods[0]! : '' }));
      setStep(type.people.length > 1 && type.choosePerson && !person && !type.collective ? 'person' : 'day');
    },
    [personSlug],
  );

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void fetchPage();
  }, [fetchPage]);

  // A type named by the path, or the only one, is chosen at once.
  useEffect(() => {
    if (!page || typeId || manage) return;
    const only = narrowed.type ?? (narrowed.types.length === 1 ? narrowed.types[0] : undefined);
    if (only) chooseType(only);
  }, [page, typeId, narrowed, chooseType, manage]);

  useEffect(() => {
    document.title = page?.title || t('Termin vereinbaren');
  }, [page]);

  const type = narrowed.types.find((entry) => entry.id === typeId) ?? page?.types.find((entry) => entry.id === typeId);
  const format = useMemo(() => zoneFormat(zone, uiLocale), [zone]);
  const personIndex = type ? type.people.findIndex((p) => p.id === personId) : -1;
  const durationIndex = type ? type.durations.indexOf(minutes) : -1;
  const slots = useMemo(() => (type ? offeredSlots(type, personIndex, durationIndex) : []), [type, personIndex, durationIndex]);
  const quote = type?.price ? quoteCents(type.price, minutes) : null;
  const steps = type
    ? flowSteps({ typeCount: narrowed.types.length, typeFixed, peopleCount: type.people.length, choosePerson: type.choosePerson && !type.collective, personFixed })
    : flowSteps({ typeCount: narrowed.types.length, typeFixed, peopleCount: 0, choosePerson: false, personFixed });

  const changeMinutes = (next: number) => {
    setMinutes(next);
    if (type && time && !offeredSlots(type, personIndex, type.durations.indexOf(next)).includes(time)) {
      setTime('');
      if (step === 'details') setStep('time');
    }
  };

  const openPdf = async (doc: PageDocument) => {
    const win = window.open('', '_blank');
    try {
      const answer = await fetchBookingDocument(id, doc.pdf);
      const data = typeof answer.data === 'string' ? answer.data : '';
      const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
      if (new TextDecoder().decode(bytes.subarray(0, 4)) !== '%PDF') throw new Error(t('Das Dokument ließ sich nicht öffnen.'));
      const url = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
      if (win) win.location.href = url;
      else window.open(url, '_blank', 'noopener');
    } catch (err) {
      win?.close();
      setError(errorMessage(err));
    }
  };

  const submit = async () => {
    if (!type || !time || busy) return;
    const missing = missingConfirmations(type.documents, inputs.accepted);
    if (missing.length > 0) return setError(t('Bitte bestätigen Sie: {list}', { list: missing.join(', ') }));
    if (type.price && type.payment.methods.length > 1 && !type.payment.methods.includes(inputs.payment)) return setError(t('Bitte wählen Sie eine Bezahlart.'));
    const checked = checkAnswers(type.questions.map((q) => ({ ...q, options: q.options ?? [] })), inputs.answers);
    setAnswerErrors(checked.errors);
    const bad = type.questions.filter((q) => checked.errors[q.id]);
    if (bad.length > 0) {
      setError(t('Bitte prüfen Sie: {list}', { list: bad.map((q) => q.label).join(', ') }));
      document.getElementById(`qb-q-${bad[0]!.id}`)?.focus();
      return;
    }
    setBusy(true);
    setError('');
    try {
      const answer = await submitBookingRequest({
        id,
        typeId: type.id,
        personId,
        start: time,
        minutes,
        name: inputs.name.trim(),
        email: inputs.email.trim(),
        note: inputs.note.trim(),
        consent: inputs.consent,
        accepted: inputs.accepted,
        payment: inputs.payment,
        timeZone: zone,
        website: inputs.website,
        answers: checked.values,
        lang: page?.lang ?? 'de',
      });
      const booked = Number(answer.minutes) > 0 ? Number(answer.minutes) : minutes;
      const price = answer.price && typeof answer.price === 'object' ? (answer.price as Parameters<typeof quoteCents>[0]) : null;
      const rawRedirect = (answer.redirect && typeof answer.redirect === 'object' ? answer.redirect : {}) as { url?: unknown; auto?: unknown };
      const redirect = safeRedirect(rawRedirect.url);
      setResult({
        ref: typeof answer.ref === 'string' ? answer.ref : '',
        token: typeof answer.token === 'string' ? answer.token : '',
        start: time,
        minutes: booked,
        personName: typeof answer.personName === 'string' ? answer.personName : '',
        payment: typeof answer.payment === 'string' ? answer.payment : inputs.payment,
        pending: answer.pending === true,
        holdUntil: typeof answer.holdUntil === 'string' ? answer.holdUntil : '',
        quote: (price ? quoteCents(price, booked) : null) ?? (type.price ? quoteCents(type.price, booked) : null),
        redirect: redirect ? { url: redirect, auto: rawRedirect.auto === true } : null,
        name: inputs.name.trim(),
        email: inputs.email.trim(),
      });
      setStep('done');
    } catch (err) {
      setError(errorMessage(err));
      if (err instanceof BookingCallError && err.status === 409) {
        setTime('');
        setStep('time');
        await fetchPage();
      }
    } finally {
      setBusy(false);
    }
  };

  const look = page ? bookingStyleVars(page.color, page.theme, embed) : null;
  useEmbedding(embed, look?.scheme ?? 'light dark');
  const shell = (body: React.ReactNode) => (
    <div className="qb-page" data-scheme={look?.scheme ?? 'light dark'} style={look ? (look.vars as React.CSSProperties) : undefined}>
      <main className="qb-main">{body}</main>
      <footer className="qb-footer">{t('Terminbuchung mit Quorvel.app · ohne Cookies und Tracking')}</footer>
    </div>
  );

  if (load.state === 'loading') return shell(<p role="status">{t('Wird geladen …')}</p>);
  if (load.state === 'missing')
    return shell(
      <>
        <h1>{t('Buchungsseite nicht verfügbar')}</h1>
        <p>{t('Diese Seite wurde noch nicht veröffentlicht oder ist abgeschaltet. Bitte prüfen Sie den Link oder wenden Sie sich direkt an die Person, die ihn Ihnen geschickt hat.')}</p>
      </>,
    );
  if (load.state === 'failed')
    return shell(
      <>
        <h1>{t('Die Buchungsseite lädt gerade nicht')}</h1>
        <p role="alert">{load.error}</p>
        <button
          type="button"
          className="qb-primary"
          onClick={() => {
            setLoad({ state: 'loading' });
            void fetchPage();
          }}
        >
          {t('Erneut versuchen')}
        </button>
      </>,
    );

  const loaded = load.page;
  if (manage)
    return shell(
      <>
        <header className="qb-head">
          <h1>{loaded.title || t('Termin vereinbaren')}</h1>
        </header>
        <ManageView id={id} link={manage} page={loaded} format={format} zone={zone} onZone={setZone} reload={fetchPage} />
      </>,
    );
  if (step === 'done' && result && type) return shell(<DoneScreen id={id} embedded={embed.embedded} page={loaded} type={type} result={result} format={format} zone={zone} />);

  const position = stepPosition(step, steps);
  const back = () => {
    setError('');
    if (step === 'details') setStep('time');
    else if (step === 'time') setStep('day');
    else if (step === 'day' && steps.includes('person')) setStep('person');
    else if (steps.includes('type')) setStep('type');
  };
  const canGoBack = step === 'details' || step === 'time' || (step === 'day' && (steps.includes('person') || steps.includes('type'))) || (step === 'person' && steps.includes('type'));
  const durations = type ? type.durations.map((m) => ({ minutes: m, price: type.price ? formatMoney(quoteCents(type.price, m)?.grossCents ?? 0) : '' })) : [];
  const personLabel = (() => {
    if (!type) return '';
    if (type.collective && type.people.length > 1) return t('Gemeinsam mit: {names}', { names: type.people.map((p) => p.name).join(', ') });
    return type.people.find((p) => p.id === personId)?.name ?? (type.people.length > 1 ? t('Egal wer – nächster freier Termin') : (type.people[0]?.name ?? ''));
  })();

  return shell(
    <>
      <header className="qb-head">
        {loaded.logo && <img className="qb-logo" src={loaded.logo} alt="" />}
        <h1>{loaded.title || t('Termin vereinbaren')}</h1>
        {loaded.intro && <p className="qb-intro">{loaded.intro}</p>}
      </header>
      {type && step !== 'type' && (
        <dl className="qb-summary" aria-label={t('Ihre Auswahl')}>
          <dt>{t('Termin')}</dt>
          <dd>
            {type.name} · {t('{minutes} Min.', { minutes: String(minutes) })}
            {type.location && ` · ${type.location}`}
            {type.price && ` · ${priceText(type)}`}
            {!typeFixed && narrowed.types.length > 1 && (
              <button type="button" className="qb-link" onClick={() => setStep('type')}>
                {t('Ändern')}
              </button>
            )}
          </dd>
          {personLabel && step !== 'person' && (
            <>
              <dt>{t('Mit')}</dt>
              <dd>{personLabel}</dd>
            </>
          )}
          {time && (
            <>
              <dt>{t('Wann')}</dt>
              <dd>
                {format.day(time)}, {format.time(time)}
              </dd>
            </>
          )}
        </dl>
      )}
      {position.total > 1 && <p className="qb-position">{t('Schritt {n} von {total}', { n: String(position.n), total: String(position.total) })}</p>}
      {canGoBack && (
        <button type="button" className="qb-back" onClick={back}>
          {t('Zurück')}
        </button>
      )}
      {error && (
        <p className="qb-error" role="alert">
          {error}
        </p>
      )}
      {step === 'type' && (
        <section className="qb-step" aria-labelledby="qb-type-heading">
          <h2 id="qb-type-heading">{t('Terminart wählen')}</h2>
          {narrowed.types.length === 0 ? (
            <p className="qb-empty">{t('Zurzeit sind keine Terminarten buchbar. Bitte später erneut versuchen.')}</p>
          ) : (
            <BookingTypeList types={narrowed.types} layout={resolveTypeLayout(loaded.typeLayout, narrowed.types.length)} {...(typeId ? { selectedId: typeId } : {})} onChoose={chooseType} />
          )}
        </section>
      )}
      {step === 'person' && type && (
        <section className="qb-step" aria-labelledby="qb-person-heading">
          <h2 id="qb-person-heading">{t('Mit wem?')}</h2>
          {[{ id: '', index: -1 }, ...type.people.map((p, index) => ({ id: p.id, index }))].map(({ id: pid, index }) => {
            const first = offeredSlots(type, index, type.durations.indexOf(minutes))[0];
            const person = type.people[index];
            return (
              <button
                key={pid || 'any'}
                type="button"
                className="qb-person"
                onClick={() => {
                  setPersonId(pid);
                  setTime('');
                  setDay('');
                  setStep('day');
                }}
              >
                <PersonAvatar person={person ?? 'any'} />
                <span>
                  <strong>{person ? person.name : t('Egal wer – nächster freier Termin')}</strong>
                  {person?.role && <small>{person.role}</small>}
                  <small>{first ? t('frühestens {when}', { when: `${format.day(first)}, ${format.time(first)}` }) : t('Zurzeit keine freien Zeiten')}</small>
                </span>
              </button>
            );
          })}
        </section>
      )}
      {(step === 'day' || step === 'time') && type && (
        <SlotStep
          slots={slots}
          format={format}
          locale={uiLocale}
          zone={zone}
          onZone={(next) => {
            setZone(next);
            setDay('');
            setTime('');
            setStep('day');
          }}
          durations={durations}
          minutes={minutes}
          onMinutes={changeMinutes}
          day={day}
          onDay={(next) => {
            setDay(next);
            setTime('');
            setStep('time');
          }}
          time={time}
          onTime={(slot) => {
            setTime(slot);
            setError('');
            setStep('details');
          }}
          step={step}
        />
      )}
      {step === 'details' && type && (
        <DetailsStep
          type={type}
          minutes={minutes}
          quote={quote}
          privacyUrl={loaded.privacyUrl}
          inputs={inputs}
          onInputs={setInputs}
          answerErrors={answerErrors}
          busy={busy}
          onOpenPdf={(doc) => void openPdf(doc)}
          onSubmit={() => void submit()}
        />
      )}
    </>,
  );
}
