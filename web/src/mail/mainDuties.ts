/**
 * What the main screen keeps running while it is shown besides its views:
 * the company policy for the domains of the main and the shared mailboxes
 * (at mount and every 6 hours), and the app-level actions through which
 * plain modules (menus, the calendar, copying a text) reach the screen.
 * Each is a hook of its own, so the main screen mounts them with one line
 * apiece and the registration is the one place later actions join.
 */
import { useEffect, useRef } from 'react';
import { bytesToBase64 } from '../core/base64.ts';
import { refreshPolicy } from '../core/companyPolicy.ts';
import { registerAppActions, type ComposeRequest as AppComposeRequest, type EventRequest as AppEventRequest } from '../core/appActions.ts';
import { errorMessage } from '../core/i18n.ts';
import type { Notify } from '../ui/toasts.tsx';
import type { ComposeInit } from '../compose/replyContext.ts';
import { parseAddressList } from '../compose/text.ts';

const POLICY_REFRESH_EVERY_MS = 6 * 60 * 60 * 1000;

/** Refreshes the company policy for these addresses at mount and every 6 hours; failures keep what is cached. */
export function usePolicyRefresh(addresses: readonly string[]): void {
  const key = addresses.join('\n');
  useEffect(() => {
    const list = key.split('\n').filter((address) => address !== '');
    if (list.length === 0) return undefined;
    const run = () => void refreshPolicy(list).catch(() => undefined);
    run();
    const timer = setInterval(run, POLICY_REFRESH_EVERY_MS);
    return () => clearInterval(timer);
  }, [key]);
}

/** A compose request of the app actions as the composer's start: recipients parsed, files as attachments. */
async function composeInitOf(request: AppComposeRequest): Promise<ComposeInit> {
  const init: ComposeInit = {};
  if (request.to) init.to = parseAddressList(request.to);
  if (request.subject) init.subject = request.subject;
  if (request.body) init.body = request.body;
  if (request.attachments?.length) {
    init.attachments = await Promise.all(
      request.attachments.map(async (file) => ({
        name: file.name,
        contentType: file.type || 'application/octet-stream',
        contentBase64: bytesToBase64(new Uint8Array(await file.arrayBuffer())),
      })),
    );
  }
  return init;
}

export interface AppActionHandlers {
  /** The empty composer ("Neue E-Mail"). */
  compose(): void;
  /** The composer with a start. */
  composeWith(init: ComposeInit): void;
  search(query: string): void;
  notify: Notify;
  /** A task with a title and a note (message and body menus). */
  addTask?(title: string, note?: string): void;
  /** The contacts view with a contact for the address, name or number. */
  openContact?: (address?: string, name?: string, phone?: string, company?: string) => void;
  /** The event editor with a proposal. */
  newEvent?: (request: AppEventRequest) => void;
}

/** Registers the main screen's app actions while it is mounted. */
export function useAppActionRegistration(handlers: AppActionHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(
    () =>
      registerAppActions({
        compose: (request) => {
          if (!request.to && !request.subject && !request.body && !request.attachments?.length) {
            latest.current.compose();
            return;
          }
          composeInitOf(request).then(
            (init) => latest.current.composeWith(init),
            (err: unknown) => latest.current.notify(errorMessage(err), undefined, undefined, { tone: 'error' }),
          );
        },
        search: (query) => latest.current.search(query),
        addTask: (title, note) => latest.current.addTask?.(title, note),
        openContact: (address, name, phone, company) => latest.current.openContact?.(address, name, phone, company),
        newEvent: (request) => latest.current.newEvent?.(request),
        notify: (message, options) => latest.current.notify(message, options?.undo),
      }),
    [],
  );
}
