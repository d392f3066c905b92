/**
 * The composer as the main screen hosts it: the open `ComposeRequest`
 * (start record, quote, sender account, source message and verb) and the
 * handlers behind the dialog's callbacks: send with undo or at a chosen
 * time, send and archive, save and discard server drafts.
 *
 * Taking a send back never reopens a mail that already left: the engine's
 * undo fails once the outbox has started sending, and that failure is shown
 * instead.
 */
import type { BookContact } from './addressbook/entries.ts';
import { useLiveQuery } from 'dexie-react-hooks';
import { useLayoutEffect, useMemo } from 'react';
import { getAccessToken, getExtraToken, requestConsent } from '../services/signIn.ts';
import { setDirectoryTokenSource } from './signatures/store.ts';
import { errorMessage, t } from '../core/i18n.ts';
import { getPref } from '../core/prefs.ts';
import type { Notify } from '../ui/toasts.tsx';
import { recordUsage } from '../core/usage.ts';
import type { Services } from '../services/contracts.ts';
import type { UndoHandle } from '../store/connector.ts';
import type { ComposedMail, SendOptions } from '../store/types.ts';
import { ComposeDialog, type DraftRef } from './ComposeDialog.tsx';
import {
  contextForSend,
  fileAttachments,
  forwardHeaderLines,
  replyWithAttachment,
  replySubject,
  within,
  type ComposeRequest,
  type ReplyContext,
} from './replyContext.ts';
import { formatAddress, htmlToText } from './text.ts';
import { mailToInit } from './mailInit.ts';
import { openSnippets } from './snippets/ManagersHost.tsx';
import { graphPeopleSource, remoteSearch, remoteSources } from './remoteSuggestions.ts';
import { localPeopleSuggestions } from './peopleSuggestions.ts';
import { allContacts } from '../contacts/model/contactStore.ts';
import { useReplyPresence } from '../team/replySession.ts';
import type { MailAddress, MailMessage } from '../store/types.ts';
import type { MailConnector } from '../store/connector.ts';
import type { GraphConnector } from '../backends/graph/connector.ts';

/** The Graph permission of the people search. */
const PEOPLE_SCOPES = ['People.Read'];

export const TEXT_SENDING = 'Wird gesendet …';
export const TEXT_SENDING_OFFLINE = 'Offline – wird gesendet, sobald eine Verbindung besteht';
export const TEXT_SCHEDULED = 'Wird am {date} gesendet – Quorvel.app muss dann geöffnet sein.';
export const TEXT_REMINDER_SUFFIX = 'Erinnerung, falls bis {date} keine Antwort';
export const TEXT_ARCHIVE_FAILED = 'Gesendet – die Ursprungsmail konnte aber nicht archiviert werden';
export const TEXT_DISCARDED = 'Entwurf verworfen';
export const TEXT_QUICK_FORWARD_OFFLINE = 'Offline – die Anhänge können erst mit Internetverbindung mitgesendet werden.';
export const TEXT_QUICK_FORWARDED = 'An {name} weitergeleitet';
export const TEXT_QUICK_FORWARD_FAILED = 'Nicht an {name} weitergeleitet: {error}';

/** The preference undoSeconds as a number; 10 when it is 0 or not a number. */
export function undoSecondsPref(): number {
  const value = Number(getPref('undoSeconds'));
  return Number.isFinite(value) && value > 0 ? value : 10;
}

function noticeDate(iso: string): string {
  return new Date(iso).toLocaleString(undefined, { weekday: 'short', day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
}

export { mailToInit };

export interface ComposerDeps {
  services: Services;
  notify: Notify;
  online: () => boolean;
  /** Opens (a request) or closes (null) the composer. */
  open: (request: ComposeRequest | null) => void;
}

/** The handlers behind the dialog's callbacks for one open request. */
export function composerHandlers(deps: ComposerDeps, request: ComposeRequest) {
  const { engine } = deps.services;
  const sender = request.accountId;

  const withContext = async (mail: ComposedMail): Promise<ComposedMail> => {
    const out: ComposedMail = { ...mail };
    const context = await contextForSend(engine, request, sender, mail.replyTo as ReplyContext | undefined);
    if (context) out.replyTo = context;
    else delete out.replyTo;
    delete out.inReplyTo;
    return out;
  };

  const reopen = (mail: ComposedMail) => deps.open({ init: mailToInit(mail), accountId: sender, startDirty: true });

  const sendComposed = async (mail: ComposedMail, options: SendOptions): Promise<UndoHandle> => {
    const undoSeconds = undoSecondsPref();
    const prepared = await withContext(mail);
    const context = prepared.replyTo as ReplyContext | undefined;
    if (context && context.kind !== 'forward' && context.internetMessageId) prepared.inReplyTo = context.internetMessageId;
    const sendOptions: SendOptions = { crmAutoLog: true };
    if (options.sendAt) sendOptions.sendAt = options.sendAt;
    else sendOptions.undoSeconds = undoSeconds;
    if (options.remindIfNoReplyAt) sendOptions.remindIfNoReplyAt = options.remindIfNoReplyAt;
    const handle = await engine.send(sender, prepared, sendOptions);
    recordUsage('SCHREIBEN-002');
    let verbUndo: UndoHandle | undefined;
    if (request.source && request.verb && !options.sendAt) {
      try {
        // The server's mark waits as long as the answer itself can be taken back.
        verbUndo = await engine.markVerb(request.source, request.verb, undefined, undoSeconds * 1000);
      } catch {
        // the mark is a nicety
      }
    }
    deps.open(null);
    let text = options.sendAt
      ? t(TEXT_SCHEDULED, { date: noticeDate(options.sendAt) })
      : deps.online()
        ? t(TEXT_SENDING)
        : t(TEXT_SENDING_OFFLINE);
    if (options.remindIfNoReplyAt) text += ' · ' + t(TEXT_REMINDER_SUFFIX, { date: noticeDate(options.remindIfNoReplyAt) });
    const undo = () => {
      void handle
        .undo()
        .then(async () => {
          await verbUndo?.undo().catch(() => undefined);
          reopen(mail);
        })
        .catch((err: unknown) => deps.notify(errorMessage(err)));
    };
    deps.notify(text, undo, options.sendAt ? undefined : Date.now() + undoSeconds * 1000);
    return handle;
  };

  const sendComposedAndArchive = async (mail: ComposedMail, options: SendOptions): Promise<void> => {
    await sendComposed(mail, options);
    if (!request.source) return;
    try {
      await engine.archive(request.source);
    } catch {
      deps.notify(t(TEXT_ARCHIVE_FAILED));
    }
  };

  const saveComposedDraft = async (mail: ComposedMail, previous: DraftRef | undefined, attachmentsChanged: boolean): Promise<DraftRef> => {
    const prepared = await withContext(mail);
    const id = await engine.saveDraft(sender, prepared, previous && previous.accountId === sender ? previous.id : undefined, {
      attachmentsChanged,
    });
    const ref: DraftRef = { accountId: sender, id };
    if (prepared.replyTo) ref.replyTo = prepared.replyTo as ReplyContext;
    return ref;
  };

  const deleteDraft = (draft: DraftRef) => engine.discardDraft(draft.accountId, draft.id);

  const onDiscarded = (mail: ComposedMail) => deps.notify(t(TEXT_DISCARDED), () => reopen(mail));

  return { sendComposed, sendComposedAndArchive, saveComposedDraft, deleteDraft, onDiscarded };
}

/** A sender that takes over mail passed on to the tax office's mail drop. */
export interface DatevSender {
  isTarget(recipient: MailAddress): boolean;
  /** False when nothing went out (cancelled, offline, no receipt). */
  send(message: MailMessage, recipient: MailAddress): Promise<boolean>;
}

export interface QuickForwardDeps {
  services: Pick<Services, 'engine'>;
  notify: Notify;
  online: () => boolean;
  datev?: DatevSender;
}

/**
 * Passes a mail on to one address without opening the composer: the
 * forward header lines and the source text as plain body, the files of the
 * source, with the usual undo delay.
 */
export async function quickForward(deps: QuickForwardDeps, message: MailMessage, recipient: MailAddress): Promise<boolean> {
  const name = recipient.name.trim() || recipient.address;
  if (deps.datev?.isTarget(recipient)) return deps.datev.send(message, recipient);
  if (message.hasAttachments && !deps.online()) {
    deps.notify(t(TEXT_QUICK_FORWARD_OFFLINE));
    return false;
  }
  const { engine } = deps.services;
  try {
    const body = await within(engine.loadBody(message));
    const source = body ? (body.contentType === 'html' ? htmlToText(body.content) : body.content.replace(/\r\n?/g, '\n').trim()) : message.preview.trim();
    const mail: ComposedMail = {
      to: [recipient],
      cc: [],
      bcc: [],
      subject: replySubject(message.subject, 'forward'),
      body: [...forwardHeaderLines(message), '', source].join('\n'),
    };
    delete (mail as Partial<ComposedMail>).bcc;
    if (message.hasAttachments) {
      const files = await fileAttachments(engine, message);
      if (files.length > 0) mail.attachments = files;
    }
    const undoSeconds = undoSecondsPref();
    const handle = await engine.send(message.accountId, mail, { undoSeconds });
    deps.notify(
      t(TEXT_QUICK_FORWARDED, { name }),
      () => void handle.undo().catch((err: unknown) => deps.notify(errorMessage(err))),
      Date.now() + undoSeconds * 1000,
    );
    return true;
  } catch (err) {
    deps.notify(t(TEXT_QUICK_FORWARD_FAILED, { name, error: errorMessage(err) }));
    return false;
  }
}

export { replyWithAttachment };

/** The contacts' addresses and the addresses written to before. */
export async function knownAddresses(services: Services): Promise<string[]> {
  const out = new Set<string>();
  for (const contact of await allContacts(services.db)) for (const address of contact.emails) out.add(address.toLowerCase());
  for (const address of (await services.db.getMeta<string[]>('knownRecipients')) ?? []) out.add(address.toLowerCase());
  return [...out];
}

/** The contacts with their addresses, for the composer's address book. */
export async function bookContacts(services: Services): Promise<BookContact[]> {
  return (await allContacts(services.db)).map((contact) => ({
    name: [contact.firstName, contact.lastName].filter((part) => part !== '').join(' '),
    ...(contact.company ? { company: contact.company } : {}),
    emails: contact.emails,
  }));
}

export interface ComposeHostProps {
  services: Services;
  request: ComposeRequest | null;
  onRequestChange: (request: ComposeRequest | null) => void;
  notify: Notify;
  online?: boolean;
  /** After a server draft was saved (the main screen refreshes "Entwürfe"). */
  onDraftSaved?: (accountId: string) => void;
}

/** Renders the composer for the open request; the main screen keeps the request. */
export function ComposeHost({ services, request, onRequestChange, notify, online = true, onDraftSaved }: ComposeHostProps) {
  const presence = useReplyPresence({ services, source: request?.source, verb: request?.verb });
  // The directory details of the signatures come from the Microsoft 365 sign-in. A layout
  // effect: it runs before the composer's own effects, which ask for the details at once.
  const microsoft = services.account.kind === 'graph';
  useLayoutEffect(() => {
    if (!microsoft) return undefined;
    setDirectoryTokenSource(() => getAccessToken());
    return () => setDirectoryTokenSource(null);
  }, [microsoft]);
  // A live query only reads: the main screen puts the seed snippets in beforehand, once per database.
  const snippets = useLiveQuery(() => services.db.snippets.toArray().catch(() => []), [services.db]);
  const remote = useMemo(
    () => remoteSearch(remoteSources(services, services.account.kind === 'graph' ? graphPeopleSource(() => getExtraToken(PEOPLE_SCOPES)) : undefined)),
    [services],
  );
  const crm = services.crm;
  const findContact = useMemo(() => (crm?.findContact ? crm.findContact.bind(crm) : undefined), [crm]);
  // One per composer: it reads the stored mail's people once.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const local = useMemo(() => localPeopleSuggestions(services, t('Kontakte')), [services, request?.init]);
  if (!request) return null;
  const handlers = composerHandlers({ services, notify, online: () => online, open: onRequestChange }, request);
  const own = [services.account, ...services.sharedAccounts];
  const canDraft = services.engine.canSaveDrafts(request.accountId);
  const graph = services.mailConnector?.(request.accountId) as (MailConnector & Partial<Pick<GraphConnector, 'getMailTips'>>) | undefined;
  const tips = graph?.account.kind === 'graph' && graph.getMailTips ? graph.getMailTips.bind(graph) : undefined;
  const isReply = request.verb !== undefined;
  return (
    <ComposeDialog
      // A change of the sender keeps the dialog and what was typed; the signature follows the sender.
      key={JSON.stringify([request.init.subject ?? '', request.verb ?? '', request.init.draftId ?? ''])}
      initial={request.init}
      {...(request.quoteHtml !== undefined ? { quoteHtml: request.quoteHtml } : {})}
      online={online}
      isReply={isReply}
      {...(request.verb ? { verb: request.verb } : {})}
      fromOptions={own.map((account) => ({ id: account.id, address: account.address, name: account.displayName }))}
      fromId={request.accountId}
      onFromChange={(id) => onRequestChange({ ...request, accountId: id })}
      onSend={async (mail, options) => {
        await handlers.sendComposed(mail, options);
        presence.markSent();
      }}
      confirmSend={presence.confirmSend}
      {...(isReply
        ? {
            onSendAndArchive: async (mail: ComposedMail, options: SendOptions) => {
              await handlers.sendComposedAndArchive(mail, options);
              presence.markSent();
            },
          }
        : {})}
      {...(canDraft
        ? {
            saveDraft: async (mail: ComposedMail, previous: DraftRef | undefined, attachmentsChanged: boolean) => {
              const ref = await handlers.saveComposedDraft(mail, previous, attachmentsChanged);
              onDraftSaved?.(ref.accountId);
              return ref;
            },
            deleteDraft: handlers.deleteDraft,
          }
        : {})}
      onDiscarded={handlers.onDiscarded}
      onClose={() => onRequestChange(null)}
      startDirty={request.startDirty === true}
      suggestRecipients={local}
      {...(remote && online ? { suggestRemote: remote } : {})}
      {...(services.account.kind === 'graph' ? { onConnectDirectory: () => void requestConsent(PEOPLE_SCOPES).catch((err: unknown) => notify(errorMessage(err))) } : {})}
      knownAddresses={() => knownAddresses(services)}
      maxAttachmentBytes={services.engine.maxAttachmentBytes(request.accountId) || undefined}
      undoSeconds={undoSecondsPref()}
      snippets={snippets ?? []}
      myName={services.account.displayName}
      onManageSnippets={openSnippets}
      availability={() => import('./availability.ts').then((module) => module.availabilityText(services.calendar, new Date()))}
      signatureServices={services}
      addressBook={() => bookContacts(services)}
      {...(findContact ? { findContact } : {})}
      {...(tips ? { mailTips: tips, deliveryReceipts: true } : {})}
    />
  );
}

export { formatAddress };
