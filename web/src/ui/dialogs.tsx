/**
 * Promise dialogs that any code can await: `ask` (confirm), `tell` (notice)
 * and `askText` (one text input). Requests queue up and are shown one at a
 * time, in call order, in a host element above every other dialog.
 */
import { useId, useState, useSyncExternalStore, type FormEvent, type KeyboardEvent } from 'react';
import { createRoot } from 'react-dom/client';
import { t } from '../core/i18n.ts';
import { Modal } from './Modal.tsx';

export interface AskOptions {
  title?: string;
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  danger?: boolean;
}

export interface TellOptions {
  title?: string;
  message: string;
  okLabel?: string;
}

export interface AskTextOptions {
  title?: string;
  message: string;
  initial?: string;
  placeholder?: string;
  confirmLabel: string;
  cancelLabel?: string;
}

type Request =
  | { kind: 'ask'; id: number; options: AskOptions; resolve: (answer: boolean) => void }
  | { kind: 'tell'; id: number; options: TellOptions; resolve: () => void }
  | { kind: 'text'; id: number; options: AskTextOptions; resolve: (answer: string | null) => void };

export const DIALOG_HOST_ID = 'ask-dialog-host';

let queue: Request[] = [];
let nextId = 1;
const listeners = new Set<() => void>();
let host: HTMLElement | null = null;

function changed(): void {
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Answers request `id` (once) and shows the next one. */
function settle(id: number, answer: boolean | string | null | undefined): void {
  const request = queue.find((entry) => entry.id === id);
  if (!request) return;
  queue = queue.filter((entry) => entry.id !== id);
  changed();
  if (request.kind === 'ask') request.resolve(answer === true);
  else if (request.kind === 'text') request.resolve(typeof answer === 'string' ? answer : null);
  else request.resolve();
}

function ensureHost(): boolean {
  if (typeof document === 'undefined' || !document.body) return false;
  if (!host || !host.isConnected) {
    host = document.createElement('div');
    host.id = DIALOG_HOST_ID;
    // Keys other than Tab stay inside, so that the application's shortcuts
    // do not fire while a dialog of this layer is open.
    host.addEventListener('keydown', (event) => {
      if (event.key !== 'Tab') event.stopPropagation();
    });
    document.body.appendChild(host);
    createRoot(host).render(<Requests />);
  } else if (document.body.lastElementChild !== host) {
    document.body.appendChild(host);
  }
  return true;
}

function enqueue<R extends Request>(make: (id: number) => R): void {
  queue = [...queue, make(nextId++)];
  changed();
}

/** Asks for confirmation: true when confirmed. */
export function ask(options: AskOptions): Promise<boolean> {
  if (!ensureHost()) return Promise.resolve(false);
  return new Promise((resolve) => enqueue((id) => ({ kind: 'ask', id, options, resolve })));
}

/** Shows a notice; resolves when it is closed. */
export function tell(options: TellOptions): Promise<void> {
  if (!ensureHost()) return Promise.resolve();
  return new Promise((resolve) => enqueue((id) => ({ kind: 'tell', id, options, resolve })));
}

/** Asks for a text: the entered text (maybe empty), or null when cancelled. */
export function askText(options: AskTextOptions): Promise<string | null> {
  if (!ensureHost()) return Promise.resolve(null);
  return new Promise((resolve) => enqueue((id) => ({ kind: 'text', id, options, resolve })));
}

function Requests() {
  const current = useSyncExternalStore(
    subscribe,
    () => queue[0],
    () => undefined,
  );
  if (!current) return null;
  return <RequestDialog key={current.id} request={current} />;
}

function RequestDialog({ request }: { request: Request }) {
  const messageId = useId();
  const [text, setText] = useState(request.kind === 'text' ? (request.options.initial ?? '') : '');
  const { options } = request;
  const danger = request.kind === 'ask' && request.options.danger === true;
  const cancel = () => settle(request.id, request.kind === 'ask' ? false : null);
  const confirm = (event: FormEvent) => {
    event.preventDefault();
    settle(request.id, request.kind === 'ask' ? true : request.kind === 'text' ? text : undefined);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      cancel();
    }
  };
  const title = options.title ?? (request.kind === 'tell' ? t('Hinweis') : t('Bitte bestätigen'));
  const confirmLabel =
    request.kind === 'tell' ? (request.options.okLabel ?? t('OK')) : request.options.confirmLabel;
  const cancelLabel = request.kind === 'tell' ? undefined : (request.options.cancelLabel ?? t('Abbrechen'));

  return (
    <Modal
      title={title}
      onClose={cancel}
      className="ask-modal"
      overlayClassName="ask-overlay"
      role={request.kind === 'text' ? 'dialog' : 'alertdialog'}
      describedBy={request.kind === 'text' ? undefined : messageId}
      portal={false}
    >
      <form className="ask-body" noValidate onSubmit={confirm} onKeyDown={onKeyDown}>
        {request.kind === 'text' ? (
          <label className="ask-field">
            <span className="ask-message">{options.message}</span>
            <input
              type="text"
              value={text}
              placeholder={request.options.placeholder}
              autoFocus
              onChange={(event) => setText(event.target.value)}
              onFocus={(event) => event.currentTarget.select()}
            />
          </label>
        ) : (
          <p className="ask-message" id={messageId}>
            {options.message}
          </p>
        )}
        <div className="form-actions ask-actions">
          {cancelLabel !== undefined && (
            <button type="button" onClick={cancel} autoFocus={danger}>
              {cancelLabel}
            </button>
          )}
          <button
            type="submit"
            className={danger ? 'primary ask-danger' : 'primary'}
            autoFocus={request.kind !== 'text' && !danger}
          >
            {confirmLabel}
          </button>
        </div>
      </form>
    </Modal>
  );
}
