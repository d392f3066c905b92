/**
 * The window in which the user writes a new mail, a reply or a forward.
 * It is opened with a `ComposeInit` and callbacks, runs the checks before
 * sending in a fixed order (each stop leaves the dialog open with its
 * content), and hands the finished `ComposedMail` with its `SendOptions` to
 * onSend. While open it keeps a server draft and a crash copy on this
 * device (drafts/useDraftKeeper.ts); an empty composer takes over a crash
 * copy left by a reload or a crash. Its texts and the rules it applies
 * outside React are composeLogic.ts (re-exported here).
 */
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { ask } from '../ui/dialogs.tsx';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import { Modal } from '../ui/Modal.tsx';
import { policySettled, policySwitch } from '../core/companyPolicy.ts';
import { spellcheckEnabled, spellcheckLanguage } from '../core/i18n.ts';
import type { ComposedMail, MailVerb, SendOptions } from '../store/types.ts';
import { finalizeMailHtml, hasImage, inlineDataImages, plainTextOf } from './mailHtml.ts';
import { needsConfirmation, recipientChecks, TEXT_ASK_LOOKALIKE, TEXT_ASK_OPEN_LIST } from './recipientChecks.ts';
import { RecipientField, TEXT_INVALID_ADDRESS, type RecipientSuggestion } from './RecipientField.tsx';
import { heldKeys, releaseHeldKeys } from './typeAhead.ts';
import type { ComposeInit, OutAttachment } from './replyContext.ts';
import { RichTextEditor, type RichTextEditorHandle } from './RichTextEditor.tsx';
import { SignatureMenu, useComposeSignature, VcardChip } from './signatures/ComposeSignature.tsx';
import { formatAddressList, isEmailAddress, parseAddressList } from './text.ts';
import { draftStatusView } from './drafts/draftStatus.ts';
import { readLocalDraft, type DraftReference, type LocalDraft } from './drafts/localDraft.ts';
import { useDraftKeeper } from './drafts/useDraftKeeper.ts';
import { unfilledPlaceholders } from './snippets/placeholders.ts';
import { filledSnippet, paletteItems, SnippetPalette, snippetTrigger } from './snippets/SnippetPalette.tsx';
import { SnippetPicker } from './snippets/SnippetPicker.tsx';
import { useRecipientContact, type FindRecipientContact } from './snippets/recipientContact.ts';
import { recordValue } from '../core/valueCounters.ts';
import { AvailabilityButton } from './AvailabilityButton.tsx';
import { LargeFileOffer, largeFileStorage } from './LargeFileOffer.tsx';
import { CloudAttach } from './CloudAttach.tsx';
import { DictationButton } from './dictation/DictationButton.tsx';
import { RewriteMenu } from '../ai/writing/RewriteMenu.tsx';
import { editorRewriteTarget } from '../ai/writing/rewriteTarget.ts';
import { useAiState } from '../ai/useAi.ts';
import { useDictation } from './dictation/useDictation.ts';
import { AddressBookPicker, mergeBookLists, type BookField } from './addressbook/AddressBookPicker.tsx';
import type { BookContact } from './addressbook/entries.ts';
import { SignaturesDialog } from './signatures/manager/SignaturesDialog.tsx';
import type { Services } from '../services/contracts.ts';
import { stationeryCss, stationeryFor, stationeryStyle } from './stationery/stationery.ts';
import type { Snippet } from '../store/types.ts';
import { createTrackingPixel, rememberTrackedMail, trackingAvailable } from '../mail/reader/tracking.ts';
import { ReceiptOptions, ReplyReminderPick, SendMenu } from './SendMenu.tsx';
import { MailTipLines, useMailTips, type MailTip } from './mailTips.tsx';
import { MentionList, mentionHtml, toWithMention, useMentions } from './mentions.tsx';
import { useVisualViewportVars } from './visualViewport.ts';
import { useNarrowScreen } from '../ui/narrowScreen.ts';
import { composeTip } from './footerTip.ts';
import { isMobileDevice, SnipTool } from '../chat/view/SnipTool.tsx';
import './compose.css';
import {
  base64Size,
  DEFAULT_MAX_ATTACHMENT_BYTES,
  dialogTitle,
  fileToAttachment,
  formatSize,
  loadReceipts,
  mentionsAttachment,
  opensEmpty,
  ownWrittenText,
  readDataUrl,
  type Receipts,
  RECEIPTS_KEY,
  recipientHint,
  restoredHtml,
  shortDate,
  startBcc,
  startHtml,
  TEXT_NO_ATTACHMENT_ASK,
  TEXT_NO_RECIPIENT,
  TEXT_NO_SUBJECT_ASK,
  TEXT_OFFLINE_HINT,
  TEXT_SEND_AT_PAST,
  TEXT_TOO_LARGE,
  TEXT_UNDO_HINT,
  TEXT_UNFILLED_ASK,
} from './composeLogic.ts';

export interface FromOption {
  id: string;
  address: string;
  name: string;
}

export type DraftRef = DraftReference;

export interface ComposeDialogProps {
  initial: ComposeInit;
  quoteHtml?: string;
  online?: boolean;
  isReply?: boolean;
  verb?: MailVerb;
  fromOptions?: FromOption[];
  fromId?: string;
  onFromChange?: (id: string) => void;
  onSend: (mail: ComposedMail, options: SendOptions) => Promise<void> | void;
  onSendAndArchive?: (mail: ComposedMail, options: SendOptions) => Promise<void> | void;
  saveDraft?: (mail: ComposedMail, previous: DraftRef | undefined, attachmentsChanged: boolean) => Promise<DraftRef>;
  deleteDraft?: (draft: DraftRef) => Promise<void> | void;
  onDiscarded?: (mail: ComposedMail) => void;
  onClose: () => void;
  startDirty?: boolean;
  confirmSend?: () => Promise<boolean>;
  suggestRecipients?: (query: string) => Promise<RecipientSuggestion[]> | RecipientSuggestion[];
  suggestRemote?: (query: string) => Promise<RecipientSuggestion[]>;
  maxAttachmentBytes?: number;
  /** The undo time of a send in seconds, shown in the footer. */
  undoSeconds?: number;
  /** Addresses the user wrote to before and the contacts' addresses, for the recipient checks. */
  knownAddresses?: readonly string[] | (() => Promise<readonly string[]>);
  /** The snippets offered after a semicolon in the text. */
  snippets?: readonly Snippet[];
  /** The user's name for {meinname}; the sender's name when not given. */
  myName?: string;
  /** Opens the snippet manager. */
  onManageSnippets?: () => void;
  /** The free times text the footer's „Verfügbarkeit einfügen“ inserts. */
  availability?: () => Promise<string>;
  /** The contacts for the address book behind the labels An, Cc and Bcc. */
  addressBook?: () => Promise<BookContact[]>;
  /** The local store, for taking a signature from sent mail in the signature manager. */
  signatureServices?: Pick<Services, 'db' | 'engine'>;
  /** Recipient tips (Microsoft 365): automatic replies and full mailboxes. */
  mailTips?: (addresses: string[]) => Promise<MailTip[]>;
  /** Delivery receipts can be requested (Microsoft 365). */
  deliveryReceipts?: boolean;
  /** Asks once for the permission to search the organisation's directory. */
  onConnectDirectory?: () => void;
  /** The CRM's contact for an address, for the snippet placeholders of the first „An“ recipient. */
  findContact?: FindRecipientContact;
}

export function ComposeDialog(props: ComposeDialogProps) {
  const { initial, quoteHtml, online = true, verb, fromOptions, fromId, onFromChange, onClose } = props;
  const [restored] = useState<LocalDraft | undefined>(() => (opensEmpty(initial) ? readLocalDraft() : undefined));
  // Keys typed while the composer came up belong to an empty "An" (typeAhead.ts);
  // where the focus goes is decided by the start content alone.
  const [typedAhead] = useState(heldKeys);
  const [toAtStart] = useState(() => restored?.to ?? formatAddressList(initial.to));
  const [to, setTo] = useState(() => toAtStart || typedAhead);
  useEffect(() => {
    const more = toAtStart ? '' : heldKeys().slice(typedAhead.length);
    releaseHeldKeys();
    if (more) setTo((text) => text + more);
    // Once, when the dialog is there.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const [cc, setCc] = useState(() => restored?.cc ?? formatAddressList(initial.cc));
  const [bcc, setBcc] = useState(() => restored?.bcc ?? formatAddressList(startBcc(initial)));
  // A prefilled Cc or Bcc (from a mailto link, a reopened draft, a mail drop) is always shown.
  const [copies, setCopies] = useState(() => (initial.cc?.length ?? 0) > 0 || bcc !== '' || !!restored?.cc);
  const [subject, setSubject] = useState(restored?.subject ?? initial.subject ?? '');
  const [snipping, setSnipping] = useState(false);
  const [attachments, setAttachments] = useState<OutAttachment[]>(() => (initial.attachments ?? []).filter((a) => !a.contentId));
  const [receipts, setReceipts] = useState<Receipts>(loadReceipts);
  const [remindAt, setRemindAt] = useState<Date | undefined>(undefined);
  const [moreOpen, setMoreOpen] = useState(false);
  // Taken once the dialog is really shown: a first render that is thrown away does not count an opening.
  const [tip, setTip] = useState('');
  useEffect(() => setTip(composeTip()), []);
  const tips = useMailTips(to, cc, props.mailTips);
  const [error, setError] = useState('');
  const [heldFiles, setHeldFiles] = useState<{ files: readonly File[]; storage: string } | null>(null);
  const [sending, setSending] = useState(false);
  const editor = useRef<RichTextEditorHandle>(null);
  const editorBox = useRef<HTMLDivElement>(null);
  // The "@" list closes a moment after the text loses the focus; a closed composer cancels that.
  const mentionCloseTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(mentionCloseTimer.current), []);
  const aiReady = useAiState() === 'ready';
  const [rewriteTarget] = useState(() => editorRewriteTarget(editor, editorBox));
  const fileInput = useRef<HTMLInputElement>(null);
  const imageInput = useRef<HTMLInputElement>(null);
  const [managing, setManaging] = useState(false);
  const [book, setBook] = useState<{ field: BookField; contacts: BookContact[] } | null>(null);
  const openBook = props.addressBook && ((field: BookField) => () => void props.addressBook!().then((contacts) => setBook({ field, contacts }), () => setBook({ field, contacts: [] })));
  const [stationery] = useState(() => stationeryFor(verb ? 'reply' : 'new'));
  const dictation = useDictation((text) => editor.current?.insertText(text, { dictated: true }));
  const sender = fromOptions?.find((option) => option.id === fromId) ?? fromOptions?.[0];
  const signature = useComposeSignature({
    editor,
    address: sender?.address ?? '',
    senderName: sender?.name ?? '',
    kind: verb ? 'reply' : 'new',
    givenHtml: restored ? restoredHtml(restored) : initial.bodyHtml,
    addresses: (fromOptions ?? []).map((option) => option.address),
  });
  const initialHtml = useMemo(
    () => (restored ? restoredHtml(restored) : startHtml(initial, quoteHtml, signature.startBlock)),
    [], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const htmlRef = useRef(initialHtml);
  const stateRef = useRef({ to, cc, bcc, subject, attachments });
  stateRef.current = { to, cc, bcc, subject, attachments };
  const replyTo = initial.replyTo ?? restored?.replyTo;

  const [known, setKnown] = useState<readonly string[]>(() => (Array.isArray(props.knownAddresses) ? props.knownAddresses : []));
  useEffect(() => {
    const source = props.knownAddresses;
    if (typeof source !== 'function') return;
    let live = true;
    source().then(
      (list) => live && setKnown(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const checks = useMemo(() => {
    const addresses = (text: string) => parseAddressList(text).map((person) => person.address);
    return recipientChecks({
      to: addresses(to),
      cc: addresses(cc),
      bcc: addresses(bcc),
      own: (fromOptions ?? []).map((option) => option.address),
      known,
      hasAttachments: attachments.length > 0,
    });
  }, [to, cc, bcc, known, attachments.length, fromOptions]);

  const readReceiptAllowed = policySettled() && policySwitch('readReceiptRequests');
  const trackingOffered = policySettled() && policySwitch('openTracking') && trackingAvailable();
  const title = useMemo(() => dialogTitle(initial, verb, restored !== undefined), []); // eslint-disable-line react-hooks/exhaustive-deps

  const draftMail = useCallback((): ComposedMail => {
    const s = stateRef.current;
    const valid = (text: string) => parseAddressList(text).filter((person) => isEmailAddress(person.address));
    const html = htmlRef.current;
    const body = plainTextOf(html);
    const mail: ComposedMail = { to: valid(s.to), cc: valid(s.cc), bcc: valid(s.bcc), subject: s.subject, body };
    if (body.trim() !== '' || hasImage(html)) mail.bodyHtml = html;
    if (s.attachments.length > 0) mail.attachments = s.attachments;
    if (replyTo) mail.replyTo = replyTo;
    if (!mail.bcc.length) delete (mail as Partial<ComposedMail>).bcc;
    return mail;
  }, [replyTo]);

  const drafts = useDraftKeeper({
    restored,
    initialRef: initial.draftId && fromId ? { accountId: fromId, id: initial.draftId, ...(initial.replyTo ? { replyTo: initial.replyTo } : {}) } : undefined,
    startDirty: props.startDirty === true,
    online,
    senderId: sender?.id ?? fromId,
    saveDraft: props.saveDraft,
    deleteDraft: props.deleteDraft,
    draftMail,
    crashFields: () => {
      const s = stateRef.current;
      return { to: s.to, cc: s.cc, bcc: s.bcc, subject: s.subject, body: plainTextOf(htmlRef.current), bodyHtml: htmlRef.current };
    },
    attachments: () => stateRef.current.attachments,
    replyTo,
  });
  const markChanged = drafts.changed;

  // A crash copy of another of the sender's mailboxes brings its sender along.
  useEffect(() => {
    const account = restored?.accountId;
    if (account && account !== fromId && fromOptions?.some((option) => option.id === account)) onFromChange?.(account);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const firstSender = useRef(fromId);
  useEffect(() => {
    if (fromId === firstSender.current) return;
    firstSender.current = fromId;
    markChanged();
  }, [fromId, markChanged]);

  const change = <T,>(setter: (value: T) => void) => (value: T) => {
    setter(value);
    drafts.markDirty();
    markChanged();
  };

  const addFiles = async (files: readonly File[]) => {
    if (files.length === 0) return;
    const added = await Promise.all(files.map(fileToAttachment));
    const limit = props.maxAttachmentBytes ?? DEFAULT_MAX_ATTACHMENT_BYTES;
    const total = [...stateRef.current.attachments, ...added].reduce((sum, a) => sum + base64Size(a.contentBase64), 0);
    if (total > limit) {
      const storage = largeFileStorage();
      if (storage) setHeldFiles({ files, storage });
      else setError(t(TEXT_TOO_LARGE, { size: formatSize(limit) }));
      return;
    }
    setError('');
    setAttachments((list) => [...list, ...added]);
    drafts.markDirty();
    markChanged();
  };

  const addPictures = async (files: readonly File[]) => {
    for (const file of files) {
      if (!file.type.startsWith('image/')) continue;
      const url = await readDataUrl(file);
      const alt = file.name.replace(/[<>&"]/g, '');
      editor.current?.insertHtml(`<img src="${url}" alt="${alt}">`);
    }
  };

  const setReceipt = (name: keyof Receipts, on: boolean) => {
    const next = { ...receipts, [name]: on };
    setReceipts(next);
    try {
      localStorage.setItem(RECEIPTS_KEY, JSON.stringify(next));
    } catch {
      // the choice holds for this dialog
    }
  };

  const send = async (options: { sendAt?: string; archive?: boolean } = {}) => {
    if (sending) return;
    setError('');
    const lists = { to: parseAddressList(to), cc: parseAddressList(cc), bcc: parseAddressList(bcc) };
    if (lists.to.length === 0 && lists.bcc.length === 0) {
      setError(t(TEXT_NO_RECIPIENT));
      return;
    }
    const wrong = [...lists.to, ...lists.cc, ...lists.bcc].find((person) => !isEmailAddress(person.address));
    if (wrong) {
      setError(t(TEXT_INVALID_ADDRESS, { address: wrong.address }));
      return;
    }
    if (subject.trim() === '' && !(await ask({ message: t(TEXT_NO_SUBJECT_ASK), confirmLabel: t('Ohne Betreff senden'), cancelLabel: t('Abbrechen') }))) {
      return;
    }
    const html = signature.htmlForSend(editor.current?.getHtml() ?? htmlRef.current);
    const text = plainTextOf(html);
    if (
      attachments.length === 0 &&
      mentionsAttachment(ownWrittenText(html, subject)) &&
      !(await ask({ message: t(TEXT_NO_ATTACHMENT_ASK), confirmLabel: t('Ohne Anhang senden'), cancelLabel: t('Abbrechen') }))
    ) {
      return;
    }
    for (const warning of checks.warnings.filter(needsConfirmation)) {
      const question =
        warning.kind === 'lookalike'
          ? { message: t(TEXT_ASK_LOOKALIKE, { address: warning.address, similar: warning.similar }), cancelLabel: t('Adresse prüfen') }
          : { message: t(TEXT_ASK_OPEN_LIST, { n: warning.kind === 'open-list' ? warning.count : 0 }), cancelLabel: t('Abbrechen') };
      if (!(await ask({ ...question, confirmLabel: t('Trotzdem senden') }))) return;
    }
    const left = unfilledPlaceholders(subject + '\n' + text);
    if (left.length > 0 && !(await ask({ message: t(TEXT_UNFILLED_ASK, { list: left.join(', ') }), confirmLabel: t('Trotzdem senden'), cancelLabel: t('Abbrechen') }))) {
      return;
    }
    if (props.confirmSend && !(await props.confirmSend())) return;

    setSending(true);
    const draft = await drafts.beforeSend();

    const pixel = receipts.track && trackingOffered ? createTrackingPixel() : undefined;
    const mail: ComposedMail = { to: lists.to, cc: lists.cc, bcc: lists.bcc, subject, body: text };
    let inline: OutAttachment[] = [];
    if (text.trim() !== '' || hasImage(html)) {
      const embedded = inlineDataImages(finalizeMailHtml(html, stationeryCss(stationery)));
      mail.bodyHtml = embedded.html;
      inline = embedded.images;
    }
    if (pixel) {
      rememberTrackedMail({ id: pixel.id, subject, to: [...lists.to, ...lists.cc, ...lists.bcc].map((person) => person.address) });
      // The document finalizeMailHtml wrote ends with its body; without HTML the pixel is the HTML part.
      const doc: string = typeof mail.bodyHtml === 'string' ? mail.bodyHtml : finalizeMailHtml('');
      const end = doc.lastIndexOf('</body>');
      mail.bodyHtml = end >= 0 ? doc.slice(0, end) + pixel.html + doc.slice(end) : doc + pixel.html;
    }
    const vcard = signature.vcardForSend(html);
    const all = [...attachments, ...(vcard ? [vcard] : []), ...inline];
    if (all.length > 0) mail.attachments = all;
    if (lists.bcc.length === 0) delete (mail as Partial<ComposedMail>).bcc;
    if (receipts.read && readReceiptAllowed) mail.requestReadReceipt = true;
    if (receipts.delivery && props.deliveryReceipts) mail.requestDeliveryReceipt = true;
    if (draft) mail.draftId = draft.id;
    const context = draft?.replyTo ?? replyTo;
    if (context) mail.replyTo = context;
    const sendOptions: SendOptions = {};
    if (options.sendAt) sendOptions.sendAt = options.sendAt;
    if (remindAt) sendOptions.remindIfNoReplyAt = remindAt.toISOString();
    try {
      await (options.archive && props.onSendAndArchive ? props.onSendAndArchive(mail, sendOptions) : props.onSend(mail, sendOptions));
      drafts.sent();
    } catch (err) {
      setError(errorMessage(err));
      setSending(false);
      drafts.sendFailed();
    }
  };

  // The ";" palette: what follows a semicolon right before the caret picks a snippet.
  const [palette, setPalette] = useState<{ query: string; active: number } | null>(null);
  const items = palette ? paletteItems(props.snippets ?? [], palette.query) : [];
  const watchTrigger = () => {
    if (!props.snippets?.length) return;
    const query = snippetTrigger(editor.current?.textBeforeCaret() ?? '');
    setPalette((open) => (query === null ? null : { query, active: open && open.query === query ? open.active : 0 }));
  };
  // The "@" list: a pick becomes a mailto link in the text and a recipient in To.
  const mentions = useMentions({ suggest: props.suggestRecipients, suggestRemote: props.suggestRemote, online }, (person, length) => {
    drafts.markDirty();
    editor.current?.replaceBeforeCaret(length, mentionHtml(person));
    const to = toWithMention(stateRef.current, person);
    if (to !== null) change(setTo)(to);
  });
  const [pickerOpen, setPickerOpen] = useState(false);
  // Phones: the less used tools behind "⋯", the dialog above the on-screen keyboard.
  const narrow = useNarrowScreen();
  const [moreTools, setMoreTools] = useState(false);
  const fewerTools = narrow && !moreTools;
  useVisualViewportVars();
  const crmContact = useRecipientContact(to, online, props.findContact);
  // From the ";" palette the trigger is replaced; from the Ctrl+K picker the snippet goes in at the caret.
  const insertSnippet = (snippet: Snippet, fromPicker = false) => {
    const query = palette?.query ?? '';
    setPalette(null);
    const first = parseAddressList(stateRef.current.to)[0];
    const filled = filledSnippet(snippet, {
      recipient: first && isEmailAddress(first.address) ? first : undefined,
      ...(crmContact ? { contactName: crmContact.name, company: crmContact.companyName } : {}),
      myName: props.myName ?? sender?.name,
      locale: uiLocale,
    });
    drafts.markDirty();
    if (fromPicker) editor.current?.insertHtml(filled.html);
    else editor.current?.replaceBeforeCaret(query.length + 1, filled.html);
    if (filled.subject !== undefined && stateRef.current.subject.trim() === '') change(setSubject)(filled.subject);
    recordValue('snippets');
  };
  const paletteKey = (event: KeyboardEvent): boolean => {
    if (!palette || items.length === 0) return false;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      const step = event.key === 'ArrowDown' ? 1 : items.length - 1;
      setPalette({ ...palette, active: (palette.active + step) % items.length });
      return true;
    }
    if (event.key === 'Enter' || event.key === 'Tab') {
      insertSnippet(items[Math.min(palette.active, items.length - 1)]!);
      return true;
    }
    if (event.key === 'Escape') {
      setPalette(null);
      return true;
    }
    return false;
  };

  const close = () => {
    drafts.close();
    onClose();
  };

  const discard = async () => {
    const mail = await drafts.discard();
    if (mail) props.onDiscarded?.(mail);
    onClose();
  };

  const sendLater = (at: Date) => {
    if (at.getTime() <= Date.now()) {
      setError(t(TEXT_SEND_AT_PAST));
      return;
    }
    void send({ sendAt: at.toISOString() });
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if ((event.ctrlKey || event.metaKey) && event.key === 'Enter') {
      event.preventDefault();
      void send();
    }
    // Inside the mail text Ctrl+K edits a link; elsewhere in the composer it picks a snippet.
    const inText = (event.target as Element | null)?.closest?.('[contenteditable="true"]');
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k' && !inText && !event.defaultPrevented) {
      event.preventDefault();
      setPickerOpen(true);
    }
  };

  const totalSize = attachments.reduce((sum, a) => sum + base64Size(a.contentBase64), 0);
  const undoSeconds = props.undoSeconds ?? 10;
  const statusView = draftStatusView(drafts.status);

  return (
    <Modal title={title} onClose={close} wide className="compose-dialog">
      <div className="compose" onKeyDown={onKeyDown}>
        {fromOptions && fromOptions.length > 0 && (
          <div className="compose-row">
            <label className="compose-label" htmlFor="compose-from">
              {t('Von')}
            </label>
            {fromOptions.length > 1 ? (
              <select id="compose-from" className="compose-input" value={fromId} onChange={(event) => onFromChange?.(event.target.value)}>
                {fromOptions.map((option) => (
                  <option key={option.id} value={option.id}>
                    {option.name && option.name !== option.address ? `${option.name} <${option.address}>` : option.address}
                  </option>
                ))}
              </select>
            ) : (
              <span id="compose-from" className="compose-from">
                {fromOptions[0]!.address}
              </span>
            )}
          </div>
        )}
        <RecipientField
          label={t('An')}
          value={to}
          onChange={change(setTo)}
          placeholder={t('z. B. Anna Beispiel <anna@beispiel.de>')}
          autoFocus={toAtStart.trim() === ''}
          suggest={props.suggestRecipients}
          {...(props.suggestRemote ? { suggestRemote: props.suggestRemote } : {})}
          {...(props.onConnectDirectory ? { onConnectDirectory: props.onConnectDirectory } : {})}
          {...(openBook ? { onOpenBook: openBook('to') } : {})}
        />
        {copies ? (
          <>
            <RecipientField
              label={t('Cc')}
              value={cc}
              onChange={change(setCc)}
              suggest={props.suggestRecipients}
              {...(props.suggestRemote ? { suggestRemote: props.suggestRemote } : {})}
          {...(props.onConnectDirectory ? { onConnectDirectory: props.onConnectDirectory } : {})}
              {...(openBook ? { onOpenBook: openBook('cc') } : {})}
            />
            <RecipientField
              label={t('Bcc')}
              value={bcc}
              onChange={change(setBcc)}
              placeholder={t('Blindkopie – für andere Empfänger unsichtbar')}
              suggest={props.suggestRecipients}
              {...(props.suggestRemote ? { suggestRemote: props.suggestRemote } : {})}
          {...(props.onConnectDirectory ? { onConnectDirectory: props.onConnectDirectory } : {})}
              {...(openBook ? { onOpenBook: openBook('bcc') } : {})}
            />
          </>
        ) : (
          <div className="compose-row">
            <span className="compose-label" />
            <button type="button" className="link-button" title={t('Kopie (Cc) oder Blindkopie (Bcc) hinzufügen')} onClick={() => setCopies(true)}>
              {t('Cc/Bcc')}
            </button>
          </div>
        )}
        <MailTipLines tips={tips} />
        {checks.external.length > 0 && (
          <div className="compose-row">
            <span className="compose-label" />
            <span className="compose-recipient-hint" title={checks.external.join(', ')} data-testid="recipient-hint">
              {recipientHint(checks)}
            </span>
          </div>
        )}
        <div className="compose-row">
          <label className="compose-label" htmlFor="compose-subject">
            {t('Betreff')}
          </label>
          <input
            id="compose-subject"
            className="compose-input"
            value={subject}
            placeholder={t('Betreff hinzufügen')}
            onChange={(event) => change(setSubject)(event.target.value)}
          />
        </div>
        <div className="compose-tools">
          <button type="button" title={t('Dateien anhängen – oder einfach in das Fenster ziehen')} onClick={() => fileInput.current?.click()}>
            📎 {t('Anhängen')}
          </button>
          {narrow && (
            <button type="button" title={t('Weitere Werkzeuge')} aria-label={t('Weitere Werkzeuge')} aria-expanded={moreTools} onClick={() => setMoreTools((open) => !open)}>
              ⋯
            </button>
          )}
          {!fewerTools && (
            <button type="button" onClick={() => imageInput.current?.click()}>
              🖼 {t('Bild einfügen')}
            </button>
          )}
          <button type="button" title={t('Bildschirmausschnitt als Anhang')} onClick={() => setSnipping(true)}>
            {isMobileDevice() ? '🖼 ' + t('Bild einfügen') : '✂ ' + t('Ausschnitt')}
          </button>
          {snipping && (
            <SnipTool
              onError={setError}
              onDone={(file) => {
                setSnipping(false);
                if (file) void addFiles([file]);
              }}
            />
          )}
          <CloudAttach
            remainingBytes={() =>
              (props.maxAttachmentBytes ?? DEFAULT_MAX_ATTACHMENT_BYTES) - stateRef.current.attachments.reduce((sum, a) => sum + base64Size(a.contentBase64), 0)
            }
            onPick={(files) => {
              setAttachments((list) => [...list, ...files]);
              drafts.markDirty();
              markChanged();
            }}
          />
          <input
            ref={fileInput}
            type="file"
            multiple
            hidden
            aria-label={t('Dateien anhängen')}
            data-testid="compose-files"
            onChange={(event) => {
              const files = [...(event.target.files ?? [])];
              event.target.value = '';
              void addFiles(files);
            }}
          />
          <input
            ref={imageInput}
            type="file"
            accept="image/*"
            hidden
            aria-label={t('Bild einfügen')}
            data-testid="compose-picture"
            onChange={(event) => {
              const files = [...(event.target.files ?? [])];
              event.target.value = '';
              void addPictures(files);
            }}
          />
          {!fewerTools && (
            <>
              <DictationButton dictation={dictation} variant="label" onFocusTarget={() => editor.current?.focus()} />
              <SignatureMenu signature={signature} onManage={() => setManaging(true)} />
            </>
          )}
          <VcardChip signature={signature} />
          {aiReady && !fewerTools && <RewriteMenu editor={rewriteTarget} />}
          {attachments.map((attachment, index) => (
            <span key={index} className="compose-chip">
              {attachment.name} ({formatSize(base64Size(attachment.contentBase64))})
              <button
                type="button"
                aria-label={t('{name} entfernen', { name: attachment.name })}
                onClick={() => {
                  setAttachments((list) => list.filter((_, i) => i !== index));
                  drafts.markDirty();
                  markChanged();
                }}
              >
                ×
              </button>
            </span>
          ))}
          {attachments.length > 1 && <span className="compose-total">{t('zusammen {size}', { size: formatSize(totalSize) })}</span>}
        </div>
        <div
          ref={editorBox}
          className="compose-editor"
          // What the user types, pastes or drops makes the dialog dirty before the editor reports the change.
          onInputCapture={drafts.markDirty}
          onPasteCapture={drafts.markDirty}
          onDropCapture={drafts.markDirty}
          // Leaving the text closes the "@" list a moment later (a click in the list keeps the focus).
          onBlurCapture={() => {
            clearTimeout(mentionCloseTimer.current);
            mentionCloseTimer.current = setTimeout(() => mentions.watch(''), 150);
          }}
          onDragOver={(event) => event.dataTransfer.types.includes('Files') && event.preventDefault()}
          onDrop={(event) => {
            if (event.dataTransfer.files.length === 0) return;
            event.preventDefault();
            void addFiles([...event.dataTransfer.files]);
          }}
        >
          <RichTextEditor
            handle={editor}
            initialHtml={initialHtml}
            ariaLabel={t('Nachricht')}
            formatTools="menu"
            contentStyle={stationeryStyle(stationery)}
            autoFocus={toAtStart.trim() !== ''}
            spellCheck={spellcheckEnabled()}
            lang={spellcheckLanguage()}
            onChange={(html) => {
              htmlRef.current = html;
              markChanged();
              watchTrigger();
              mentions.watch(editor.current?.textBeforeCaret() ?? '');
            }}
            interceptKey={(event) => paletteKey(event) || mentions.key(event)}
          />
          <SnippetPalette items={items} active={palette?.active ?? 0} onPick={insertSnippet} />
          <MentionList items={mentions.items} active={mentions.active} onPick={mentions.pick} />
        </div>
        {remindAt && (
          <div className="compose-tools">
            <span className="compose-chip">
              {t('Erinnern, falls bis {date} keine Antwort', { date: shortDate(remindAt) })}
              <button type="button" aria-label={t('Antwort-Erinnerung entfernen')} onClick={() => setRemindAt(undefined)}>
                ×
              </button>
            </span>
          </div>
        )}
        {heldFiles && (
          <LargeFileOffer
            files={heldFiles.files}
            storage={heldFiles.storage}
            onInsert={(html) => editor.current?.insertHtml(html)}
            onError={setError}
            onClose={() => setHeldFiles(null)}
          />
        )}
        {error && (
          <div className="compose-error" role="alert">
            {error}
          </div>
        )}
        <div className="compose-footer">
          <SendMenu
            disabled={sending}
            onSend={() => void send()}
            onSendLater={sendLater}
            {...(props.onSendAndArchive ? { onSendAndArchive: () => void send({ archive: true }) } : {})}
          />
          <button type="button" aria-label={t('Weitere Optionen: Antwort abwarten, Bestätigung')} onClick={() => setMoreOpen((open) => !open)}>
            ⋯
          </button>
          <span className="compose-status" aria-live="polite" title={statusView.tooltip} data-testid="draft-status">
            {statusView.tick ? '✓ ' : ''}
            {statusView.text}
          </span>
          <span className="compose-spacer" />
          <button type="button" title={t('Entwurf löschen – auch in „Entwürfe“')} onClick={() => void discard()}>
            {t('Verwerfen')}
          </button>
        </div>
        {moreOpen && (
          <div className="compose-popover">
            <ReceiptOptions
              receipts={receipts}
              choices={{ deliveryOffered: props.deliveryReceipts === true, settled: policySettled(), readAllowed: readReceiptAllowed, trackingOffered }}
              onChange={setReceipt}
            />
            <ReplyReminderPick onPick={setRemindAt} />
          </div>
        )}
        <div className="compose-hint">
          {online ? t(TEXT_UNDO_HINT, { n: undoSeconds }) : t(TEXT_OFFLINE_HINT)}
          {tip && <span className="compose-tip"> · {tip}</span>}
          {props.onManageSnippets && (
            <>
              {' '}
              <button type="button" className="link-button" onClick={props.onManageSnippets}>
                {t('Textbausteine verwalten')}
              </button>
            </>
          )}
          {props.availability && (
            <>
              {' '}
              <AvailabilityButton availability={props.availability} onInsert={(html) => editor.current?.insertHtml(html)} onError={setError} />
            </>
          )}
        </div>
        {pickerOpen && (
          <SnippetPicker
            snippets={props.snippets ?? []}
            onPick={(snippet) => insertSnippet(snippet, true)}
            {...(props.onManageSnippets ? { onManage: props.onManageSnippets } : {})}
            onClose={() => setPickerOpen(false)}
          />
        )}
        {book && (
          <AddressBookPicker contacts={book.contacts} known={known} field={book.field} onClose={() => setBook(null)} onApply={(lists) => {
            const next = mergeBookLists({ to, cc, bcc }, lists, (text) => parseAddressList(text).map((person) => person.address));
            change(setTo)(next.to);
            change(setCc)(next.cc);
            change(setBcc)(next.bcc);
            setBook(null);
            if (lists.cc.length + lists.bcc.length > 0) setCopies(true);
          }} />
        )}
        {managing && (
          <SignaturesDialog
            addresses={(fromOptions ?? []).map((option) => option.address)}
            {...(signature.currentId ? { initialSelected: signature.currentId } : {})}
            {...(props.signatureServices ? { services: props.signatureServices } : {})}
            onClose={() => setManaging(false)}
          />
        )}
      </div>
    </Modal>
  );
}

