/**
 * In-window notices: a stack of at most three toasts with undo (optionally
 * counting down to a deadline), action buttons and error notices, the host's
 * `notify` with its register of the last undo, and the value moments (one per
 * browser session, one per tip). Notices sent as window events (value
 * moments, file outcomes, telephony) land in the same stack.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { shortcutLabel } from '../core/accounts.ts';
import { PHONE_NOTICE_EVENT } from '../core/callNumber.ts';
import { t } from '../core/i18n.ts';
import './toasts.css';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  text: string;
  undo?: () => void;
  until?: number;
  actions?: ToastAction[];
  tone?: 'error';
}

export interface NotifyOptions {
  actions?: ToastAction[];
  tone?: 'error';
}

export type Notify = (text: string, undo?: () => void, until?: number, options?: NotifyOptions) => void;

export interface ValueMoment {
  id: string;
  text: string;
  action?: ToastAction;
}

export const VALUE_MOMENT_EVENT = 'quorvel:value-moment';
export const FILE_NOTICE_EVENT = 'quorvel:file-notice';
const MAX_TOASTS = 3;

export function pushToast(list: readonly Toast[], toast: Toast): Toast[] {
  return [...list.filter((t) => t.id !== toast.id), toast].slice(-MAX_TOASTS);
}

export function toastDuration(toast: Toast, now: number): number {
  if (toast.until !== undefined) return Math.max(1000, toast.until - now);
  if (toast.undo || (toast.actions && toast.actions.length > 0)) return 10000;
  if (toast.tone === 'error') return 8000;
  return 5000;
}

function undoTooltip(): string {
  return shortcutLabel(t('Rückgängig (Strg+Z)'));
}

export function ToastCountdown({ until }: { until: number }) {
  const left = () => Math.max(0, Math.ceil((until - Date.now()) / 1000));
  const [seconds, setSeconds] = useState(left);
  useEffect(() => {
    setSeconds(left());
    const timer = setInterval(() => setSeconds(left()), 500);
    return () => clearInterval(timer);
  }, [until]);
  return <>{seconds}</>;
}

interface ToastViewProps {
  item: Toast;
  onDismiss: (id: number) => void;
  onUndo: (toast: Toast) => void;
}

export function ToastView({ item, onDismiss, onUndo }: ToastViewProps) {
  const remaining = useRef<number | null>(null);
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const [visible, setVisible] = useState(() => typeof document === 'undefined' || document.visibilityState !== 'hidden');
  const ref = useRef<HTMLDivElement>(null);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;

  useEffect(() => {
    const onVisibility = () => setVisible(document.visibilityState !== 'hidden');
    document.addEventListener('visibilitychange', onVisibility);
    return () => document.removeEventListener('visibilitychange', onVisibility);
  }, []);

  // A deadline closes the toast whatever the pointer, the focus or the page do.
  useEffect(() => {
    if (item.until === undefined) return;
    const timer = setTimeout(() => dismiss.current(item.id), Math.max(1000, item.until - Date.now()));
    return () => clearTimeout(timer);
  }, [item.id, item.until]);

  // Without a deadline the time runs only while the toast is not in use and the page is visible.
  const running = item.until === undefined && !hovered && !focused && visible;
  useEffect(() => {
    if (!running) return;
    if (remaining.current === null) remaining.current = toastDuration(item, Date.now());
    const started = Date.now();
    const budget = remaining.current;
    let fired = false;
    const timer = setTimeout(() => {
      fired = true;
      dismiss.current(item.id);
    }, budget);
    return () => {
      clearTimeout(timer);
      if (!fired) remaining.current = Math.max(1500, budget - (Date.now() - started));
    };
  }, [running, item.id]);

  return (
    <div
      ref={ref}
      className={item.tone === 'error' ? 'toast toast-error' : 'toast'}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={(e) => {
        const next = e.relatedTarget as Node | null;
        if (!next || !ref.current?.contains(next)) setFocused(false);
      }}
    >
      <span className="toast-text">{item.text}</span>
      {item.actions?.map((action, i) => (
        <button
          key={i}
          type="button"
          className="toast-action"
          onClick={() => {
            onDismiss(item.id);
            action.run();
          }}
        >
          {action.label}
        </button>
      ))}
      {item.undo && (
        <button type="button" className="toast-undo" title={undoTooltip()} onClick={() => onUndo(item)}>
          {t('Rückgängig')}
          {item.until !== undefined && (
            <>
              {' ('}
              <ToastCountdown until={item.until} />
              {' s)'}
            </>
          )}
        </button>
      )}
      <button
        type="button"
        className="toast-close"
        aria-label={t('Hinweis schließen')}
        title={t('Hinweis schließen')}
        onClick={() => onDismiss(item.id)}
      >
        ✕
      </button>
    </div>
  );
}

const hidden: React.CSSProperties = {
  position: 'absolute',
  width: 1,
  height: 1,
  overflow: 'hidden',
  clip: 'rect(0 0 0 0)',
  whiteSpace: 'nowrap',
};

interface ToastStackProps {
  toasts: readonly Toast[];
  onDismiss: (id: number) => void;
  onUndo: (toast: Toast) => void;
}

export function ToastStack({ toasts, onDismiss, onUndo }: ToastStackProps) {
  const [polite, setPolite] = useState('');
  const [assertive, setAssertive] = useState('');
  const newest = toasts.length > 0 ? toasts[toasts.length - 1] : undefined;
  const newestId = newest?.id;
  useEffect(() => {
    if (!newest) return;
    const message = newest.undo ? `${newest.text} – ${undoTooltip()}` : newest.text;
    setPolite('');
    setAssertive('');
    const timer = setTimeout(() => (newest.tone === 'error' ? setAssertive : setPolite)(message), 60);
    return () => clearTimeout(timer);
  }, [newestId]);
  return (
    <>
      <div role="status" aria-live="polite" aria-atomic="true" style={hidden}>
        {polite}
      </div>
      <div role="alert" aria-live="assertive" aria-atomic="true" style={hidden}>
        {assertive}
      </div>
      {toasts.length > 0 && (
        <div className="toast-stack">
          {toasts.map((toast) => (
            <ToastView key={toast.id} item={toast} onDismiss={onDismiss} onUndo={onUndo} />
          ))}
        </div>
      )}
    </>
  );
}

export interface ToastHost {
  toasts: Toast[];
  notify: Notify;
  runLastUndo: () => boolean;
  dismiss: (id: number) => void;
  undo: (toast: Toast) => void;
}

/** The stack's host state, kept by the signed-in main screen. */
export function useToastHost(): ToastHost {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const lastUndo = useRef<(() => void) | undefined>(undefined);
  const sequence = useRef(0);

  const notify = useCallback<Notify>((text, undo, until, options) => {
    lastUndo.current = undo;
    const id = Date.now() * 100 + (sequence.current % 100);
    sequence.current += 1;
    const toast: Toast = { id, text };
    if (undo) toast.undo = undo;
    if (until !== undefined) toast.until = until;
    if (options?.tone) toast.tone = options.tone;
    if (options?.actions && options.actions.length > 0) toast.actions = options.actions;
    setToasts((list) => pushToast(list, toast));
  }, []);

  const dismiss = useCallback((id: number) => setToasts((list) => list.filter((t) => t.id !== id)), []);

  const undo = useCallback((toast: Toast) => {
    if (lastUndo.current && lastUndo.current === toast.undo) lastUndo.current = undefined;
    setToasts((list) => list.filter((t) => t.id !== toast.id));
    toast.undo?.();
  }, []);

  const runLastUndo = useCallback(() => {
    const fn = lastUndo.current;
    if (!fn) return false;
    lastUndo.current = undefined;
    setToasts((list) => list.filter((t) => t.undo !== fn));
    fn();
    return true;
  }, []);

  useEffect(() => {
    const onMoment = (e: Event) => {
      const m = (e as CustomEvent<ValueMoment>).detail;
      if (!m || typeof m.text !== 'string') return;
      notify(m.text, undefined, undefined, m.action ? { actions: [m.action] } : undefined);
    };
    const onFile = (e: Event) => {
      const d = (e as CustomEvent<{ text: string; actions?: ToastAction[]; tone?: 'error' }>).detail;
      if (!d || typeof d.text !== 'string') return;
      const options: NotifyOptions = {};
      if (d.actions && d.actions.length > 0) options.actions = d.actions;
      if (d.tone) options.tone = d.tone;
      notify(d.text, undefined, undefined, options);
    };
    const onPhone = (e: Event) => {
      const text = (e as CustomEvent<unknown>).detail;
      if (typeof text === 'string' && text !== '') notify(text);
    };
    window.addEventListener(VALUE_MOMENT_EVENT, onMoment);
    window.addEventListener(FILE_NOTICE_EVENT, onFile);
    window.addEventListener(PHONE_NOTICE_EVENT, onPhone);
    return () => {
      window.removeEventListener(VALUE_MOMENT_EVENT, onMoment);
      window.removeEventListener(FILE_NOTICE_EVENT, onFile);
      window.removeEventListener(PHONE_NOTICE_EVENT, onPhone);
    };
  }, [notify]);

  return { toasts, notify, runLastUndo, dismiss, undo };
}

// ---- value moments ----

const SESSION_KEY = 'qvl-tip-session';
const SHOWN_KEY = 'qvllocal.value-moments.v1';
let sessionMomentUsed = false;

/** @internal test seam */
export function resetValueMomentsForTests(): void {
  sessionMomentUsed = false;
}

function shownIds(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(SHOWN_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export function showValueMoment(moment: ValueMoment): boolean {
  if (typeof window === 'undefined') return false;
  const ids = shownIds();
  if (ids.includes(moment.id)) return false;
  if (sessionMomentUsed) return false;
  let sessionUsed = false;
  try {
    sessionUsed = sessionStorage.getItem(SESSION_KEY) === '1';
  } catch {
    // no session storage: counts as unused
  }
  if (sessionUsed) {
    sessionMomentUsed = true;
    return false;
  }
  try {
    sessionStorage.setItem(SESSION_KEY, '1');
  } catch {
    // ignored
  }
  sessionMomentUsed = true;
  try {
    localStorage.setItem(SHOWN_KEY, JSON.stringify([...ids, moment.id].slice(-50)));
  } catch {
    // ignored
  }
  window.dispatchEvent(new CustomEvent(VALUE_MOMENT_EVENT, { detail: moment }));
  return true;
}
