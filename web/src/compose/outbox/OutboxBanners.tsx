/**
 * The outbox as the main screen shows it above the mail: mails planned for
 * later (send now, edit, cancel) and actions that failed (try again,
 * discard). The outbox rows are read live from the mail database, so the
 * banners follow every change the engine makes.
 *
 * Editing a planned mail first takes it out of the outbox and opens it only
 * when that worked: a mail already on its way is never opened as an
 * editable copy, which could be sent a second time.
 *
 * While the Microsoft sign-in waits for a renewal, a warning offers "Neu
 * anmelden"; actions that failed on the expired sign-in are tried again by
 * themselves only once no renewal is pending, so that their one automatic
 * retry is not spent on a token that cannot come. The sign-in module is
 * asked only on a Microsoft 365 main screen (where it is loaded already),
 * so no other screen loads sign-in code for it.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useRef, useState } from 'react';
import { errorMessage, t, uiLocale } from '../../core/i18n.ts';
import type { Notify } from '../../ui/toasts.tsx';
import type { Services } from '../../services/contracts.ts';
import { TEXT_ALREADY_SENT } from '../../store/sends.ts';
import type { ComposedMail, OutboxEntry } from '../../store/types.ts';
import './outbox.css';

export const TEXT_PLANNED = 'An {who} geplant für {date}';
export const TEXT_UNKNOWN_RECIPIENT = '(unbekannt)';
export const TEXT_SENDING_NOW = 'Mail wird jetzt gesendet';
export const TEXT_PLAN_CANCELLED = 'Geplanter Versand abgebrochen';
export const TEXT_PLANNED_NOTE =
  'Geplante Mails werden von diesem Gerät gesendet – nur, wenn Quorvel.app zu diesem Zeitpunkt geöffnet ist. Ist sie geschlossen, geht die Mail beim nächsten Öffnen sofort raus.';
export const TEXT_FAILED_SIGN_IN = 'Nicht ausgeführte Aktionen: {n} – die Microsoft-Anmeldung war abgelaufen.';
export const TEXT_FAILED = 'Nicht ausgeführte Aktionen: {n} – {error}';
export const TEXT_RENEW_PENDING = 'Microsoft-Anmeldung abgelaufen. Nach dem Anmelden geht alles weiter – auch Aktionen, die noch warten.';

const SIGN_IN_PATTERNS = [
  'monitor_window_timeout',
  'interaction_required',
  'login_required',
  'token acquisition',
  'aadsts',
  'anmeldung abgelaufen',
  'no_tokens_found',
  'nicht angemeldet',
];

/** Whether an outbox error says the Microsoft sign-in ran out. */
export function isSignInFailure(error: string | undefined): boolean {
  const text = (error ?? '').toLowerCase();
  return SIGN_IN_PATTERNS.some((pattern) => text.includes(pattern));
}

/** The longest undo window (the preference undoSeconds goes up to 30 s), with room to spare. */
const UNDO_WINDOW_MS = 60_000;

/**
 * Whether a waiting send was planned by the user. A normal send also waits
 * (its undo window), and a send the outbox tries again waits for its back-off:
 * neither is planned. Entries of an earlier version carry no mark; for them a
 * first wait longer than any undo window tells.
 */
function planned(entry: OutboxEntry): boolean {
  if (entry.op.kind !== 'send') return false;
  if (entry.op.planned) return true;
  return entry.attempts === 0 && Date.parse(entry.notBefore!) - Date.parse(entry.createdAt) > UNDO_WINDOW_MS;
}

/** Sends planned for later, earliest first. */
export function plannedSends(entries: readonly OutboxEntry[], now: number): OutboxEntry[] {
  return entries
    .filter((entry) => entry.op.kind === 'send' && !entry.failed && entry.notBefore !== undefined && Date.parse(entry.notBefore) > now && planned(entry))
    .sort((a, b) => Date.parse(a.notBefore!) - Date.parse(b.notBefore!));
}

function errorText(entry: OutboxEntry): string {
  if (entry.lastErrorText) return t(entry.lastErrorText.text, entry.lastErrorText.vars as Record<string, string | number> | undefined);
  return entry.lastError ?? '';
}

function plannedLine(entry: OutboxEntry): string {
  const draft = entry.op.kind === 'send' ? entry.op.draft : undefined;
  const first = draft?.to[0];
  const who = first ? first.name.trim() || first.address : t(TEXT_UNKNOWN_RECIPIENT);
  const date = new Date(entry.notBefore!).toLocaleString(uiLocale, { weekday: 'short', day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
  const line = t(TEXT_PLANNED, { who, date });
  return draft?.subject.trim() ? `${line} · ${draft.subject}` : line;
}

const signInModule = () => import('../../backends/graph/msSignIn.ts');

/** Whether a Microsoft sign-in renewal is pending, following its event (undefined until known); never on other screens. */
function useRenewalPending(microsoft: boolean): boolean | undefined {
  const [pending, setPending] = useState<boolean | undefined>(microsoft ? undefined : false);
  useEffect(() => {
    if (!microsoft) return undefined;
    let stop: (() => void) | undefined;
    let alive = true;
    signInModule().then(
      ({ MSAL_RENEW_EVENT, msalRenewNeeded }) => {
        if (!alive) return;
        const update = () => setPending(msalRenewNeeded());
        update();
        window.addEventListener(MSAL_RENEW_EVENT, update);
        stop = () => window.removeEventListener(MSAL_RENEW_EVENT, update);
      },
      () => alive && setPending(false),
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, [microsoft]);
  return pending;
}

export interface OutboxBannersProps {
  services: Pick<Services, 'db' | 'engine'>;
  notify: Notify;
  online: boolean;
  /** Opens a planned mail taken out of the outbox in the composer of its account. */
  onEdit: (accountId: string, mail: ComposedMail) => void;
  /** The main account is a Microsoft 365 one: its sign-in may need a renewal. */
  microsoft?: boolean;
}

export function OutboxBanners({ services, notify, online, onEdit, microsoft = false }: OutboxBannersProps) {
  const { db, engine } = services;
  const entries = useLiveQuery(() => db.listOutbox(), [db]) ?? [];
  const [now, setNow] = useState(() => Date.now());
  const planned = plannedSends(entries, now);
  const failed = entries.filter((entry) => entry.failed);
  const retried = useRef(false);
  const renewing = useRenewalPending(microsoft);

  // A planned send reaching its time leaves the banner without another database change.
  const next = planned[0]?.notBefore;
  useEffect(() => {
    if (!next) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.min(2 ** 31 - 1, Math.max(0, Date.parse(next) - Date.now()) + 50));
    return () => clearTimeout(timer);
  }, [next]);

  // Leaving the page while mails are planned asks first: they go out only while the program is open.
  const anyPlanned = planned.length > 0;
  useEffect(() => {
    if (!anyPlanned) return;
    const ask = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [anyPlanned]);

  // Once per screen, with the sign-in renewed: actions that failed on an expired sign-in are tried again by themselves.
  const signInFailed = failed.some((entry) => isSignInFailure(entry.lastError));
  useEffect(() => {
    if (!online || renewing !== false || !signInFailed || retried.current) return;
    retried.current = true;
    void engine.retryFailed().catch(() => undefined);
  }, [online, renewing, signInFailed, engine]);

  const run = (action: () => Promise<void>) => void action().catch((err: unknown) => notify(errorMessage(err)));

  const sendNow = (entry: OutboxEntry) =>
    run(async () => {
      notify(t(TEXT_SENDING_NOW));
      await engine.rescheduleSend(entry.id);
    });
  const cancel = (entry: OutboxEntry) =>
    run(async () => {
      notify(t((await engine.cancelSend(entry.id)) ? TEXT_PLAN_CANCELLED : TEXT_ALREADY_SENT));
    });
  const edit = (entry: OutboxEntry) =>
    run(async () => {
      if (entry.op.kind !== 'send') return;
      const { accountId, draft } = entry.op;
      if (!(await engine.cancelSend(entry.id))) {
        notify(t(TEXT_ALREADY_SENT));
        return;
      }
      onEdit(accountId, draft);
    });
  const discardFailed = () =>
    run(async () => {
      // Only rows that are still failed; one being sent again is left alone.
      for (const entry of (await db.listOutbox()).filter((row) => row.failed && row.sendingSince === undefined)) await engine.cancel(entry.id);
    });

  if (planned.length === 0 && failed.length === 0 && renewing !== true) return null;
  return (
    <div className="outbox-banners">
      {renewing === true && (
        <section className="outbox-banner outbox-renew" role="alert">
          <ul>
            <li>
              <span className="outbox-line">{t(TEXT_RENEW_PENDING)}</span>
              <button type="button" className="primary" onClick={() => run(async () => (await signInModule()).renewSignIn())}>
                {t('Neu anmelden')}
              </button>
            </li>
          </ul>
        </section>
      )}
      {planned.length > 0 && (
        <section className="outbox-banner" aria-label={t('Geplante Mails')}>
          <ul>
            {planned.map((entry) => (
              <li key={entry.id}>
                <span className="outbox-line">{plannedLine(entry)}</span>
                <button type="button" onClick={() => sendNow(entry)}>
                  {t('Jetzt senden')}
                </button>
                <button type="button" onClick={() => edit(entry)}>
                  {t('Bearbeiten')}
                </button>
                <button type="button" onClick={() => cancel(entry)}>
                  {t('Abbrechen')}
                </button>
              </li>
            ))}
          </ul>
          <p className="outbox-note">{t(TEXT_PLANNED_NOTE)}</p>
        </section>
      )}
      {failed.length > 0 && (
        <section className="outbox-banner outbox-failed" role="alert">
          <span className="outbox-line">
            {failed.every((entry) => isSignInFailure(entry.lastError))
              ? t(TEXT_FAILED_SIGN_IN, { n: failed.length })
              : t(TEXT_FAILED, { n: failed.length, error: errorText(failed[0]!) })}
          </span>
          <button type="button" onClick={() => run(async () => void (await engine.retryFailed({ answered: true })))}>
            {t('Erneut versuchen')}
          </button>
          <button type="button" onClick={discardFailed}>
            {t('Verwerfen')}
          </button>
        </section>
      )}
    </div>
  );
}
