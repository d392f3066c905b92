/**
 * How the main screen opens the composer: the one compose request it hands
 * to the composer host, and every way to make one (new mail, reply with the
 * assignment guard of shared mailboxes, forward, a file, a draft, mailto
 * links, the start parameters of the address, attachments edited in a
 * local program). Gathered here so that the views only call these and never
 * build a request themselves.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { bytesToBase64 } from '../core/base64.ts';
import { errorMessage, t } from '../core/i18n.ts';
import { MAILTO_EVENT } from '../core/outsideLinks.ts';
import { openSettings } from '../core/settingsOpen.ts';
import { recordUsage } from '../core/usage.ts';
import type { Notify } from '../ui/toasts.tsx';
import type { EventRequest } from '../calendar/model/types.ts';
import { useDropHandOff } from '../compose/maildrops/handOff.ts';
import type { ComposeRequest, StartDeps } from '../compose/replyContext.ts';
import { openDraftForEditing, startForward, startReply } from './composeStarts.ts';
import type { ForwardedFile } from '../files/files.ts';
import { MAX_MAILTO_LENGTH, parseMailto } from '../mailtext/mailto.ts';
import type { Services } from '../services/contracts.ts';
import type { MailMessage } from '../store/types.ts';
import { replyAssignmentGuard } from '../team/replyAssignment.ts';
import { officeEditResult, pellumoHandler } from './attachmentEditing.ts';
import type { OfficeEditResult } from '../business/office/OfficeEditor.tsx';
import { readLaunchParams } from './launchParams.ts';
import { holdKeysForComposer } from '../compose/typeAhead.ts';
import type { ViewState } from './viewState.ts';

export const TEXT_MAILTO_TOO_LONG = 'Der Mail-Link ist zu lang (mehr als 64 KB) und wurde nicht geöffnet.';

export interface ComposeWiringOptions {
  services: Services;
  notify: Notify;
  isOnline: boolean;
  setView(view: ViewState | undefined): void;
  /** Opens the calendar with a new event ("aktion=neuer-termin"). */
  newEventInCalendar(request: EventRequest): void;
}

export function useComposeWiring({ services, notify, isOnline, setView, newEventInCalendar }: ComposeWiringOptions) {
  const { account } = services;
  const [composeRequest, setRequest] = useState<ComposeRequest | null>(null);
  const openRequest = useRef<ComposeRequest | null>(null);
  // A new mail's address may be typed before the composer is up: those keys
  // are kept for it. Only an opening holds them, not a change of an open one.
  const setComposeRequest = useCallback((request: ComposeRequest | null) => {
    if (request && !openRequest.current && !request.init.to?.length && !request.init.draftId) holdKeysForComposer();
    openRequest.current = request;
    setRequest(request);
  }, []);
  const compose = useCallback(() => {
    recordUsage('SCHREIBEN-001');
    setComposeRequest({ init: {}, accountId: account.id });
  }, [account.id]);
  const forwardFile = useCallback(
    (file: ForwardedFile) =>
      setComposeRequest({ init: { subject: `WG: ${file.name}`, attachments: [{ name: file.name, contentType: file.contentType, contentBase64: bytesToBase64(file.bytes) }] }, accountId: account.id }),
    [account.id],
  );
  const composeMailto = useCallback(
    (url: string) => {
      // The same limit as for the start parameter: a link in a mail is anybody's text.
      if (url.length > MAX_MAILTO_LENGTH) {
        notify(t(TEXT_MAILTO_TOO_LONG), undefined, undefined, { tone: 'error' });
        return;
      }
      const init = parseMailto(url);
      if (init) setComposeRequest({ init, accountId: account.id });
    },
    [account.id, notify],
  );
  // Start parameters of the address, read once and then taken out of it.
  const launched = useRef(false);
  useEffect(() => {
    if (launched.current) return;
    launched.current = true;
    const { actions, cleaned } = readLaunchParams(window.location.href);
    if (cleaned !== undefined) window.history.replaceState(window.history.state, '', cleaned);
    for (const action of actions) {
      if (action.kind === 'compose') compose();
      else if (action.kind === 'event') newEventInCalendar({ kind: 'appointment' });
      else if (action.kind === 'view') setView({ kind: action.view });
      else if (action.kind === 'settings') openSettings(action.section);
      else if (action.kind === 'mailto') composeMailto(action.url);
    }
  }, [compose, composeMailto, setView, newEventInCalendar]);
  useEffect(() => {
    const onMailto = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === 'string') composeMailto(detail);
    };
    window.addEventListener(MAILTO_EVENT, onMailto);
    return () => window.removeEventListener(MAILTO_EVENT, onMailto);
  }, [composeMailto]);

  const startDeps = useCallback(
    (): StartDeps => ({
      engine: services.engine,
      ownAddresses: [account.address, ...services.sharedAccounts.map((a) => a.address)],
      online: isOnline,
      notify: (text) => notify(text),
    }),
    [services, account.address, isOnline, notify],
  );
  const { dropHandOff, datev } = useDropHandOff(services, notify, isOnline);
  const openComposer = useCallback(
    (start: Promise<ComposeRequest>) => {
      start.then(setComposeRequest, (err: unknown) => notify(errorMessage(err), undefined, undefined, { tone: 'error' }));
    },
    [notify],
  );

  // A reply to a mail a colleague is responsible for asks first (once per mail).
  const replyGuard = useMemo(() => replyAssignmentGuard(), []);
  const reply = (message: MailMessage, toAll: boolean, text?: string) =>
    void replyGuard(services, message).then((go) => go && openComposer(startReply(startDeps(), message, toAll, text)));
  const forward = (message: MailMessage) => openComposer(startForward(startDeps(), message));
  const editDraft = (message: MailMessage) => openComposer(openDraftForEditing(startDeps(), message));
  const onEditInPellumo = pellumoHandler({ startDeps, openComposer: setComposeRequest, notify });
  const onOfficeResult = (message: MailMessage, result: OfficeEditResult) =>
    void officeEditResult({ startDeps, openComposer: setComposeRequest, notify }, message, result.action, result.file);

  return {
    composeRequest,
    setComposeRequest,
    compose,
    forwardFile,
    composeMailto,
    startDeps,
    dropHandOff,
    datev,
    openComposer,
    reply,
    forward,
    editDraft,
    onEditInPellumo,
    onOfficeResult,
  };
}
