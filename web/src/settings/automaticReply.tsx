/**
 * The automatic-reply block of the mail section. The dialog owns the state
 * (`useAutomaticReply`) because "OK" writes the reply together with the other
 * options; the block (`AutomaticReplyEditor`) only shows and edits it. Only a
 * changed reply is written, and a reply "for a period" needs both dates: a
 * server given none would answer for ever.
 */
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { errorMessage, markText, t, UnsupportedError } from '../core/i18n.ts';
import type { AutomaticRepliesSettings } from '../store/types.ts';

export interface AutomaticReplyEngine {
  supportsAutomaticReplies(accountId: string): boolean;
  getAutomaticReplies(accountId: string): Promise<AutomaticRepliesSettings>;
  setAutomaticReplies(accountId: string, settings: AutomaticRepliesSettings): Promise<void>;
}

export const TEXT_MANAGED_ELSEWHERE = markText(
  'Die Abwesenheitsnotiz wird bereits in einem anderen Programm (z. B. Webmail) verwaltet – bitte dort ändern.',
);
export const TEXT_DATES_MISSING = markText('Bitte Beginn und Ende angeben.');

export type ReplyState =
  | { kind: 'loading' }
  | { kind: 'ready' }
  | { kind: 'unavailable'; text: string }
  | { kind: 'failed'; text: string };

export interface AutomaticReply {
  supported: boolean;
  state: ReplyState;
  value: AutomaticRepliesSettings;
  change(next: Partial<AutomaticRepliesSettings>): void;
  reload(): void;
  /** Whether "OK" has something to write. */
  changed: boolean;
  /** The error of the last write or check, shown under the block. */
  error: string;
  setError(text: string): void;
  /** null when fit to write, else the German reason. */
  check(): string | null;
  write(): Promise<void>;
}

const EMPTY: AutomaticRepliesSettings = { status: 'disabled', message: '' };

/** A stored instant as the value of a local date-time field. */
export function toLocalInput(iso: string | undefined): string {
  if (!iso) return '';
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

/** A local date-time field's value as an instant, or undefined when empty or unreadable. */
export function fromLocalInput(value: string): string | undefined {
  if (value.trim() === '') return undefined;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

function same(a: AutomaticRepliesSettings, b: AutomaticRepliesSettings): boolean {
  return a.status === b.status && a.message === b.message && (a.start ?? '') === (b.start ?? '') && (a.end ?? '') === (b.end ?? '');
}

export function useAutomaticReply(engine: AutomaticReplyEngine, accountId: string): AutomaticReply {
  const supported = engine.supportsAutomaticReplies(accountId);
  const [state, setState] = useState<ReplyState>({ kind: 'loading' });
  const [loaded, setLoaded] = useState<AutomaticRepliesSettings>(EMPTY);
  const [value, setValue] = useState<AutomaticRepliesSettings>(EMPTY);
  const [error, setError] = useState('');
  const [round, setRound] = useState(0);
  const valueRef = useRef(value);
  valueRef.current = value;

  useEffect(() => {
    if (!supported) return undefined;
    let live = true;
    setState({ kind: 'loading' });
    engine.getAutomaticReplies(accountId).then(
      (settings) => {
        if (!live) return;
        if (settings.status === 'managedElsewhere') return setState({ kind: 'unavailable', text: t(TEXT_MANAGED_ELSEWHERE) });
        setLoaded(settings);
        setValue(settings);
        setState({ kind: 'ready' });
      },
      (err: unknown) => {
        if (!live) return;
        setState(err instanceof UnsupportedError ? { kind: 'unavailable', text: errorMessage(err) } : { kind: 'failed', text: errorMessage(err) });
      },
    );
    return () => {
      live = false;
    };
  }, [engine, accountId, supported, round]);

  const changed = supported && state.kind === 'ready' && !same(loaded, value);
  const check = useCallback((): string | null => {
    const current = valueRef.current;
    if (current.status === 'scheduled' && (!current.start || !current.end)) return t(TEXT_DATES_MISSING);
    return null;
  }, []);
  const write = useCallback(async () => {
    await engine.setAutomaticReplies(accountId, valueRef.current);
  }, [engine, accountId]);

  return {
    supported,
    state,
    value,
    change: (next) => {
      setError('');
      setValue((current) => ({ ...current, ...next }));
    },
    reload: () => setRound((n) => n + 1),
    changed,
    error,
    setError,
    check,
    write,
  };
}

const STATUSES = [
  ['disabled', markText('Aus')],
  ['alwaysEnabled', markText('Eingeschaltet')],
  ['scheduled', markText('Für einen Zeitraum')],
] as const;

export function AutomaticReplyEditor({ reply }: { reply: AutomaticReply }) {
  const id = useId();
  const { state, value } = reply;
  return (
    <fieldset className="settings-block">
      <legend>{t('Abwesenheitsnotiz')}</legend>
      {state.kind === 'loading' && <p className="settings-hint">{t('Wird geladen …')}</p>}
      {state.kind === 'unavailable' && <p className="settings-hint">{state.text}</p>}
      {state.kind === 'failed' && (
        <p className="settings-error" role="alert">
          {state.text}{' '}
          <button type="button" onClick={reply.reload}>
            {t('Erneut laden')}
          </button>
        </p>
      )}
      {state.kind === 'ready' && (
        <>
          <div className="settings-row">
            <label htmlFor={id + 'status'}>{t('Automatische Antworten')}</label>
            <select id={id + 'status'} value={value.status} onChange={(event) => reply.change({ status: event.target.value as AutomaticRepliesSettings['status'] })}>
              {STATUSES.map(([key, label]) => (
                <option key={key} value={key}>
                  {t(label)}
                </option>
              ))}
            </select>
          </div>
          {value.status === 'scheduled' && (
            <div className="settings-row">
              <label htmlFor={id + 'start'}>{t('Beginn')}</label>
              <input id={id + 'start'} type="datetime-local" value={toLocalInput(value.start)} onChange={(event) => reply.change({ start: fromLocalInput(event.target.value) })} />
              <label htmlFor={id + 'end'}>{t('Ende')}</label>
              <input id={id + 'end'} type="datetime-local" value={toLocalInput(value.end)} onChange={(event) => reply.change({ end: fromLocalInput(event.target.value) })} />
            </div>
          )}
          {value.status !== 'disabled' && (
            <div className="settings-row settings-column">
              <label htmlFor={id + 'message'}>{t('Nachricht an Absender')}</label>
              <textarea
                id={id + 'message'}
                rows={4}
                placeholder={t('Ich bin derzeit nicht erreichbar und melde mich nach meiner Rückkehr.')}
                value={value.message}
                onChange={(event) => reply.change({ message: event.target.value })}
              />
            </div>
          )}
        </>
      )}
      {reply.error !== '' && (
        <p className="settings-error" role="alert">
          {reply.error}
        </p>
      )}
    </fieldset>
  );
}
