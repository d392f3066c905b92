/**
 * The reading pane: the selected message with its head, notices, actions,
 * the other mails of its conversation and its body. Opening a message loads
 * the body through the engine and marks the message read; every change goes
 * through the engine. HTML bodies are shown only through the sanitising
 * renderer and the sandboxed body frame.
 *
 * The body view, the conversation entries, the "Mehr" panel with the
 * category chips and the small hooks have files of their own (BodyView.tsx,
 * ConversationEntry.tsx, ReaderMore.tsx, readerHooks.ts); this file is the
 * pane that puts them together, with the body's context menu.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ask } from '../../ui/dialogs.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import { getPref } from '../../core/prefs.ts';
import type { Services } from '../../services/contracts.ts';
import { useOfficeApp, useOnlyofficeEdit, type OfficeResultHandler } from '../../business/office/useOfficeEdit.tsx';
import type { MailBody, MailMessage } from '../../store/types.ts';
import { FindInMail } from './FindInMail.tsx';
import { PlainMailText } from './PlainMailText.tsx';
import { printMessage } from './printMessage.ts';
import { PrivateNote, privateNoteActionLabel } from './PrivateNote.tsx';
import { unsubscribeFromList } from './unsubscribe.ts';
import { READER_COMMAND_EVENT, setUnsubscribeOffer, takeReaderCommand } from './readerCommands.ts';
import { imagesAllowed, nextZoom, readZoom, recipientsSummary, splitConversation, storeZoom } from './readerLogic.ts';
import {
  mailScheme,
  renderPrintableHtml,
  senderSchemeChoice,
  setSenderSchemeChoice,
  toggledSchemeChoice,
} from './renderMail.ts';
import { setSenderImportance, useSenderImportance } from './senderImportance.ts';
import { TrackerNotice } from './TrackerNotice.tsx';
import { FraudWarning, useFraudWarning } from './FraudWarning.tsx';
import { ReadAloudButton, TranslationBar, useTranslation } from './TranslationBar.tsx';
import { contentIdsOf } from './useInlineImages.ts';
import { AttachmentBar, type AttachmentBarProps } from '../../attachments/AttachmentBar.tsx';
import type { ForwardedFile } from '../../files/files.ts';
import { accountingDrops } from '../../compose/model/mailDrops.ts';
import { useLocalEdit } from '../../compose/localedit/useLocalEdit.tsx';
import { SmimeStatus, signedContentBody, unsignedFileNames, useSmimeStatus } from '../../smime/SmimeStatus.tsx';
import type { AttachmentInfo } from '../../store/types.ts';
import { TeamSection } from '../../team/TeamSection.tsx';
import { isTeamCategory } from '../../team/assignment.ts';
import { isSharedMailbox } from '../../team/identity.ts';
import { clipboardTakesImages, copyBodyImage, openBodyMenu, saveBodyImage } from '../actions/bodyMenu.ts';
import { MENU_SEPARATOR, type MenuItem } from '../../ui/contextMenu.tsx';
import { translateSelection, uiLanguage } from '../../mailtext/translate.ts';
import type { TextMenuActions } from '../actions/textMenu.ts';
import { openExternal } from '../../ui/links.ts';
import { callNumber } from '../../core/callNumber.ts';
import { appActions } from '../../core/appActions.ts';
import { CrmSidePanel } from '../../business/CrmSidePanel.tsx';
import './reader.css';
import { BusyReadingPane, EmptyReadingPane } from './paneStates.tsx';
import { bodyTrackers, formatDate, useDarkTheme } from './readerHooks.ts';
import { type BodyState, BodyView } from './BodyView.tsx';
import { ConversationEntry } from './ConversationEntry.tsx';
import { CategoryChips, ReaderMore } from './ReaderMore.tsx';
import { labelTitle } from '../../ai/aiLabels.ts';
import { ReaderAi, aiTranslatePort } from '../../ai/ReaderAi.tsx';

export interface ReadingPaneProps {
  services: Services;
  messageId: string | null | undefined;
  online: boolean;
  /** A notice of the main screen, shown first in the notice line. */
  notice: ReactNode;
  /** The classification notice of the shown mail, after the privacy line. */
  classNotice?: ReactNode;
  onNotice: (text: string) => void;
  onReply: (message: MailMessage) => void;
  onReplyAll: (message: MailMessage) => void;
  onForward: (message: MailMessage) => void;
  /** A composer with one attachment of the mail ("Als Anlage weiterleiten"). */
  onForwardFile?: (file: ForwardedFile) => void;
  onBack: () => void;
  /** The active search text: its hits are marked in the body, with the find bar. */
  searchText?: string;
  onReplyWithText?: (message: MailMessage, text: string) => void;
  /** The body's text menu: search for the selection, write to an address. */
  onSearchText?: (text: string) => void;
  onMailTo?: (address: string, name?: string) => void;
  onReplyWithMeeting?: (message: MailMessage) => void;
  onArchive?: (message: MailMessage) => void;
  onDelete?: (message: MailMessage) => void;
  onOpenContact?: (address: string) => void;
  /** The body menu's "Als Kontakt speichern" and "Nummer als Kontakt speichern". */
  onSaveContact?: (address: string | undefined, name: string | undefined, phone: string | undefined) => void;
  onAddTask?: (message: MailMessage) => void;
  onMute?: (message: MailMessage) => void;
  muted?: boolean;
  onForwardTo?: (message: MailMessage, mailDrop: { name: string; address: string }) => unknown;
  mailDrops?: { name: string; address: string; accounting?: true }[];
  onSaveToNotion?: (message: MailMessage) => void;
  onEditDraft?: (message: MailMessage) => void;
  draftFolderIds?: ReadonlySet<string> | readonly string[];
  team?: { name: string; addresses: string[] };
  trustedPeople?: { name: string; address: string }[];
  myAddress?: string;
  myName?: string;
  contactAddresses?: ReadonlySet<string>;
  categoryColor?: (name: string) => string | undefined;
  receipt?: ReactNode;
  extraActions?: ReactNode;
  onEditInPellumo?: AttachmentBarProps['onEditInPellumo'];
  onEditInOffice?: AttachmentBarProps['onEditInOffice'];
  officeLabel?: string;
  /** A reply that carries a file edited in the user's own program. */
  onReplyWithFile?: (message: MailMessage, file: File) => void;
  /** What an ONLYOFFICE edit hands back: saved, or the attachment of a reply. */
  onOfficeResult?: OfficeResultHandler;
}

export function ReadingPane(props: ReadingPaneProps) {
  const { services, messageId, online } = props;
  const { db, engine } = services;
  const message = useLiveQuery(() => (messageId ? db.messages.get(messageId) : undefined), [db, messageId]);
  const localEdit = useLocalEdit(props.onNotice, props.onReplyWithFile);
  const officeChoice = useOfficeApp();
  const onlyoffice = useOnlyofficeEdit({ id: services.account.address, name: services.account.displayName || services.account.address }, props.onOfficeResult);
  const editInOffice = officeChoice === 'off' ? undefined : officeChoice === 'onlyoffice' ? onlyoffice.start : localEdit.start;
  // A chip's "remove" takes the name off this mail only.
  const removeCategory = async (shown: MailMessage, name: string) => {
    const before = [...(shown.categories ?? [])];
    try {
      await engine.setCategories(shown, before.filter((c) => c !== name));
      props.onNotice(t('Kategorie „{name}“ entfernt', { name }));
    } catch (err) {
      props.onNotice(errorMessage(err));
    }
  };
  // What the body's text menu may do with the clicked text, link, image, address or number.
  const textActions = (shown: MailMessage): TextMenuActions => ({
    ...(props.onSearchText ? { search: props.onSearchText } : {}),
    ...(props.onReplyWithText ? { quote: (text: string) => props.onReplyWithText!(shown, text) } : {}),
    ...(props.onMailTo ? { mailTo: props.onMailTo } : {}),
    ...(props.onSaveContact ? { saveContact: props.onSaveContact } : {}),
    openLink: (url: string) => void openExternal(url),
    saveImage: (source: string, alt: string) => void saveBodyImage(source, alt, props.onNotice),
    ...(clipboardTakesImages() ? { copyImage: (source: string) => void copyBodyImage(source, props.onNotice) } : {}),
    translate: (text: string) => void translateSelection(text, uiLanguage(), props.onNotice),
    call: (number: string) => void callNumber('tel:' + number),
    ...(appActions().addTask ? { addTask: (title: string, notes?: string) => appActions().addTask!(title, notes) } : {}),
    ...(appActions().newEvent ? { newEvent: (subject: string, notes: string) => appActions().newEvent!({ subject, notes }) } : {}),
  });
  const conversation = useLiveQuery(
    () =>
      message?.conversationId
        ? db.messages.where('conversationId').equals(message.conversationId).toArray()
        : Promise.resolve([] as MailMessage[]),
    [db, message?.conversationId],
  );

  // Answers of per-message requests carry the id they were asked for. A row
  // update (read flag, body signals) re-renders the pane but never cancels
  // them; an answer for another id than the opened one is ignored.
  const [loaded, setLoaded] = useState<{ id: string; body: MailBody | null } | null>(null);
  const [knownSenderOf, setKnownSenderOf] = useState<string | null>(null);
  const [imagesForThis, setImagesForThis] = useState(false);
  const [details, setDetails] = useState(false);
  const [fullSubject, setFullSubject] = useState(false);
  const [noticesOpen, setNoticesOpen] = useState(false);
  const [openEntries, setOpenEntries] = useState<ReadonlySet<string>>(new Set());
  const [olderOpen, setOlderOpen] = useState(false);
  const [unsubscribed, setUnsubscribed] = useState(false);
  const [noteEditing, setNoteEditing] = useState(false);
  const [allChips, setAllChips] = useState(false);
  const [more, setMore] = useState(() => localStorage.getItem('quorvel.reader-more') === 'open');
  const [zoom, setZoomState] = useState(readZoom);
  const [blocked, setBlocked] = useState(0);
  const [layout, setLayout] = useState<'simple' | 'designed'>('simple');
  const [schemeTick, setSchemeTick] = useState(0);
  const [width, setWidth] = useState(1000);
  const paneRef = useRef<HTMLElement>(null);
  const opened = useRef<string | null>(null);
  const importance = useSenderImportance();
  const darkTheme = useDarkTheme();

  const senderAddress = (message?.from.address ?? '').trim().toLowerCase();
  const openId = message?.id;
  const body: BodyState = message && loaded?.id === message.id ? loaded.body : undefined;
  const bodyHtml = body?.contentType === 'html' ? body.content : '';
  const inlineCids = useMemo(() => (bodyHtml ? contentIdsOf(bodyHtml) : []), [bodyHtml]);
  const [attachmentList, setAttachmentList] = useState<{ id: string; list: AttachmentInfo[] } | null>(null);
  const smime = useSmimeStatus(services, message, attachmentList && attachmentList.id === message?.id ? attachmentList.list : undefined, online);
  const senderKnown = knownSenderOf !== null && knownSenderOf === message?.id;
  const latestRow = useRef(message);
  latestRow.current = message;

  // Opening a message (once per id): reset, load the body, mark it read,
  // look the sender up, scroll to the top.
  useEffect(() => {
    const row = latestRow.current;
    if (!openId || !row || row.id !== openId || opened.current === openId) return;
    opened.current = openId;
    const stillOpen = () => opened.current === openId;
    setLoaded(null);
    setKnownSenderOf(null);
    setImagesForThis(false);
    setDetails(false);
    setFullSubject(false);
    setNoticesOpen(false);
    setOpenEntries(new Set());
    setOlderOpen(false);
    setUnsubscribed(false);
    setNoteEditing(false);
    setAllChips(false);
    setBlocked(0);
    engine.loadBody(row).then(
      (answer) => stillOpen() && setLoaded({ id: openId, body: answer ?? null }),
      () => stillOpen() && setLoaded({ id: openId, body: null }),
    );
    if (!row.isRead) {
      engine.setRead(row, true).catch((err: unknown) => console.warn('Die Nachricht ließ sich nicht als gelesen markieren.', err));
    }
    const address = row.from.address.trim().toLowerCase();
    if (getPref('externalImages') === 'known' && address) {
      db.contacts
        .where('emails')
        .equals(address)
        .count()
        .then(
          (n) => stillOpen() && n > 0 && setKnownSenderOf(openId),
          () => undefined,
        );
    }
    paneRef.current?.scrollTo?.({ top: 0 });
  }, [openId, engine, db]);

  useEffect(() => {
    if (!messageId) opened.current = null;
  }, [messageId]);

  const showImages = imagesForThis || imagesAllowed(getPref('externalImages'), senderKnown, body);
  const trackers = useMemo(() => (body && body.contentType === 'html' ? bodyTrackers(body.content) : []), [body]);

  // Width classes.
  useEffect(() => {
    const pane = paneRef.current;
    if (!pane || typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver((entries) => setWidth(entries[0]?.contentRect.width ?? 1000));
    observer.observe(pane);
    return () => observer.disconnect();
  }, [message?.id]);

  const setZoom = useCallback((step: 1 | -1 | 0) => {
    setZoomState((current) => {
      const next = nextZoom(current, step);
      storeZoom(next);
      return next;
    });
  }, []);

  const onRendered = useCallback((count: number, kind: 'simple' | 'designed') => {
    setBlocked(count);
    setLayout(kind);
  }, []);

  const schemeFor = useCallback(
    (kind: 'simple' | 'designed') => mailScheme(darkTheme, kind, senderSchemeChoice(senderAddress)),
    // schemeTick re-reads the stored choice after the toggle
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [darkTheme, senderAddress, schemeTick],
  );

  const print = useCallback(() => {
    if (!message) return;
    const html = body && body.contentType === 'html' ? renderPrintableHtml(body.content, showImages) : null;
    printMessage(message, body, html);
  }, [message, body, showImages]);

  const unsubscribe = useCallback(async () => {
    const info = body?.unsubscribe;
    if (!message || !info) return;
    const sender = message.from.name || message.from.address;
    const result = await unsubscribeFromList(info, {
      confirm: () =>
        ask({
          message: t('Von „{sender}“ abmelden? Sie erhalten dann keine weiteren Mails dieser Liste.', { sender }),
          confirmLabel: t('Abmelden'),
        }),
    });
    if (result === 'unsubscribed') {
      setUnsubscribed(true);
      props.onNotice(t('Abgemeldet von „{sender}“.', { sender }));
    } else if (result === 'sent') {
      setUnsubscribed(true);
      props.onNotice(t('Abmeldung an „{sender}“ gesendet.', { sender }));
    }
  }, [body, message, props]);

  const fraud = useFraudWarning({
    message: message ?? undefined,
    body,
    trustedPeople: props.trustedPeople,
    myAddress: props.myAddress,
  });
  const translation = useTranslation(message ?? undefined, body, aiTranslatePort);
  const translateMail = translation.translateMail;
  // The body menu of a click that hits no text, link or image.
  const bodyExtras = (shown: MailMessage): MenuItem[] => [
    { id: 'reply', label: t('Antworten'), run: () => props.onReply(shown) },
    { id: 'reply-all', label: t('Allen antworten'), run: () => props.onReplyAll(shown) },
    { id: 'forward', label: t('Weiterleiten'), run: () => props.onForward(shown) },
    MENU_SEPARATOR,
    translation.translated !== null
      ? { id: 'original', label: t('Original anzeigen'), run: translation.showOriginal }
      : translation.language !== null &&
        translation.language !== translation.ui && { id: 'translate-mail', label: t('Mail übersetzen'), run: () => translateMail(props.onNotice) },
    { id: 'note', label: privateNoteActionLabel(shown), run: () => setNoteEditing(true) },
    { id: 'print', label: t('Drucken'), shortcut: t('Strg+P'), run: print },
  ];

  // Commands from the message menu.
  useEffect(() => {
    if (!message || body === undefined) return;
    const check = () => {
      const cmd = takeReaderCommand(message.id);
      if (cmd === 'unsubscribe') void unsubscribe();
      else if (cmd === 'note') setNoteEditing(true);
      else if (cmd === 'translate') translateMail(props.onNotice);
    };
    check();
    window.addEventListener(READER_COMMAND_EVENT, check);
    return () => window.removeEventListener(READER_COMMAND_EVENT, check);
  }, [message, body, unsubscribe, translateMail, props.onNotice]);

  useEffect(() => {
    const offers = Boolean(message && body?.unsubscribe && (body.unsubscribe.url || body.unsubscribe.mailto));
    setUnsubscribeOffer(offers ? message!.id : null);
  }, [message, body]);

  // Keys: print and zoom while the focus or the pointer is in the pane.
  useEffect(() => {
    const pane = paneRef.current;
    if (!pane || !message) return;
    let pointerInside = false;
    const enter = () => (pointerInside = true);
    const leave = () => (pointerInside = false);
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
      const active = document.activeElement;
      const focusInside = active instanceof Node && pane.contains(active);
      if (!focusInside && !pointerInside) return;
      if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) return;
      const key = event.key.toLowerCase();
      if (key === 'p') {
        event.preventDefault();
        print();
      } else if (key === '+' || key === '=') {
        event.preventDefault();
        setZoom(1);
      } else if (key === '-') {
        event.preventDefault();
        setZoom(-1);
      } else if (key === '0') {
        event.preventDefault();
        setZoom(0);
      }
    };
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey || event.deltaY === 0) return;
      event.preventDefault();
      setZoom(event.deltaY < 0 ? 1 : -1);
    };
    pane.addEventListener('pointerenter', enter);
    pane.addEventListener('pointerleave', leave);
    pane.addEventListener('wheel', onWheel, { passive: false });
    window.addEventListener('keydown', onKey);
    return () => {
      pane.removeEventListener('pointerenter', enter);
      pane.removeEventListener('pointerleave', leave);
      pane.removeEventListener('wheel', onWheel);
      window.removeEventListener('keydown', onKey);
    };
  }, [message, print, setZoom]);

  if (!messageId || message === null) return <EmptyReadingPane />;
  if (!message) return <BusyReadingPane />;

  const subject = message.subject || t('(kein Betreff)');
  const vip = senderAddress !== '' && importance.vip.has(senderAddress);
  const known = props.contactAddresses?.has(senderAddress) ?? false;
  const drafts = new Set(props.draftFolderIds ?? []);
  const { older, newer } = splitConversation(message, conversation ?? []);
  const others = older.length + newer.length;
  const toggleEntry = (id: string) =>
    setOpenEntries((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const openAll = () => {
    setOlderOpen(true);
    setOpenEntries(new Set([...older, ...newer].map((m) => m.id)));
  };
  const entry = (m: MailMessage) => (
    <ConversationEntry
      key={m.id}
      services={services}
      message={m}
      online={online}
      draft={drafts.has(m.folderId)}
      {...(props.onEditDraft ? { onEditDraft: props.onEditDraft } : {})}
      open={openEntries.has(m.id)}
      onToggle={() => toggleEntry(m.id)}
    />
  );

  // Notice line: the first non-empty slot shows, the others behind a button.
  const privacy =
    (blocked > 0 && !showImages) || trackers.length > 0 ? (
      <div className="privacy-line">
        {blocked > 0 && !showImages && (
          <span className="images-blocked" title={t('Externe Bilder wurden zum Schutz Ihrer Privatsphäre blockiert.')}>
            <span aria-hidden="true">🛡 </span>
            {t('Externe Bilder blockiert')}
          </span>
        )}
        <TrackerNotice messageId={message.id} trackers={trackers} />
        {blocked > 0 && !showImages && (
          <button type="button" className="show-images" onClick={() => setImagesForThis(true)}>
            {t('Bilder anzeigen')}
          </button>
        )}
      </div>
    ) : null;
  const slots: ReactNode[] = [props.notice || null, privacy, props.classNotice || null].filter((slot) => Boolean(slot));
  // While the fraud warning shows, every other notice waits behind the toggle.
  const warned = fraud.shown.length > 0;
  const hidden = warned ? slots.length : slots.length - 1;

  const verbLine = message.lastVerb && message.lastVerbAt
    ? message.lastVerb === 'forward'
      ? ['↪', t('Sie haben diese Nachricht am {date} weitergeleitet.', { date: formatDate(message.lastVerbAt) })]
      : message.lastVerb === 'replyAll'
        ? ['↩', t('Sie haben am {date} allen geantwortet.', { date: formatDate(message.lastVerbAt) })]
        : ['↩', t('Sie haben am {date} geantwortet.', { date: formatDate(message.lastVerbAt) })]
    : null;

  const canUnsubscribe = Boolean(body?.unsubscribe && (body.unsubscribe.url || body.unsubscribe.mailto));
  const toggleMore = () => {
    const next = !more;
    setMore(next);
    try {
      if (next) localStorage.setItem('quorvel.reader-more', 'open');
      else localStorage.removeItem('quorvel.reader-more');
    } catch {
      // remembered for this view only
    }
  };
  const currentScheme = schemeFor(layout);
  const paneClass = 'reading-pane' + (width < 760 ? ' narrow' : '') + (width < 560 ? ' tight' : '');

  // Shared mailboxes show team state in the team section, not as chips.
  const chips = isSharedMailbox(services, message.accountId)
    ? (message.categories ?? []).filter((name) => !isTeamCategory(name))
    : (message.categories ?? []);

  const pane = (
    <section className={paneClass} role="region" aria-label={t('Lesebereich')} ref={paneRef}>
      <button type="button" className="reader-back" onClick={props.onBack}>
        <span aria-hidden="true">← </span>
        {t('Zurück')}
      </button>
      <header className="reader-head">
        <FraudWarning state={fraud} />
        <h2
          className={'reader-title' + (fullSubject ? ' full' : '')}
          onClick={() => {
            if (!window.getSelection()?.toString()) setFullSubject(!fullSubject);
          }}
        >
          {props.muted && <span title={t('Unterhaltung stummgeschaltet')}>🔕 </span>}
          {subject}
        </h2>
        <CategoryChips
          names={chips}
          expanded={allChips}
          onExpand={() => setAllChips(true)}
          color={(name) => props.categoryColor?.(name) ?? '#7a7574'}
          search={props.onSearchText}
          remove={(name) => void removeCategory(message, name)}
          title={(name) => labelTitle(message, name, t('Begründung der KI'))}
        />
        <div className="reader-sender">
          <b>{message.from.name || message.from.address}</b>
          {vip && <span title={t('Wichtiger Absender')}> ★</span>}
          {message.from.name && <span className="reader-address"> &lt;{message.from.address}&gt;</span>}
        </div>
        <button type="button" className="reader-recipients" onClick={() => setDetails(!details)} aria-expanded={details}>
          {recipientsSummary(message, props.myAddress ?? services.account.address)}
        </button>
        <div className="reader-date">
          {formatDate(message.receivedAt)}
          {verbLine && (
            <span className="reader-verb">
              {' '}
              <span aria-hidden="true">{verbLine[0]} </span>
              {verbLine[1]}
            </span>
          )}
          {props.receipt}
        </div>
        {details && (
          <dl className="reader-details">
            <dt>{t('Von')}</dt>
            <dd>{message.from.name ? `${message.from.name} <${message.from.address}>` : message.from.address}</dd>
            <dt>{t('An')}</dt>
            <dd>{message.to.map((p) => p.name || p.address).join(', ') || '–'}</dd>
            {message.cc.length > 0 && (
              <>
                <dt>{t('Cc')}</dt>
                <dd>{message.cc.map((p) => p.name || p.address).join(', ')}</dd>
              </>
            )}
            {body?.replyTo && body.replyTo.some((a) => a.toLowerCase() !== senderAddress) && (
              <>
                <dt>{t('Antwort an')}</dt>
                <dd>{body.replyTo.join(', ')}</dd>
              </>
            )}
            <dt>{t('Datum')}</dt>
            <dd>{formatDate(message.receivedAt, true)}</dd>
            <dd className="reader-detail-actions">
              {props.onOpenContact && (
                <button
                  type="button"
                  title={known ? t('Kontakt öffnen') : t('Absender in den eigenen Kontakten speichern')}
                  onClick={() => props.onOpenContact!(senderAddress)}
                >
                  {known ? t('Kontakt') : t('Kontakt speichern')}
                </button>
              )}
              <button
                type="button"
                aria-pressed={vip}
                title={
                  vip
                    ? t('Absender nicht mehr als wichtig markieren')
                    : t('Absender als wichtig markieren – Mails erscheinen in „Heute“ oben und melden sich sofort')
                }
                onClick={() => setSenderImportance(senderAddress, vip ? null : true)}
              >
                <span aria-hidden="true">{vip ? '★ ' : '☆ '}</span>
                {t('Wichtig')}
              </button>
            </dd>
          </dl>
        )}
        <div className="reader-actions">
          <button type="button" title={t('Antworten (R)')} onClick={() => props.onReply(message)}>
            {t('Antworten')}
          </button>
          <button type="button" onClick={() => props.onReplyAll(message)}>
            <span className="long">{t('Allen antworten')}</span>
            <span className="short">{t('Allen')}</span>
          </button>
          <button type="button" onClick={() => props.onForward(message)}>
            {t('Weiterleiten')}
          </button>
          <button type="button" aria-pressed={more} title={t('Weitere Aktionen für diese Mail')} onClick={toggleMore}>
            {t('Mehr')}
          </button>
          {hidden > 0 && (
            <button type="button" className="notices-toggle" onClick={() => setNoticesOpen(!noticesOpen)}>
              {noticesOpen
                ? t('Weniger Hinweise') + ' ▴'
                : (hidden === 1 ? t('+1 Hinweis') : t('+{n} Hinweise', { n: hidden })) + ' ▾'}
            </button>
          )}
        </div>
        {more && (
          <ReaderMore
            message={message}
            muted={props.muted}
            mailDrops={props.mailDrops}
            onForwardTo={props.onForwardTo}
            onReplyWithMeeting={props.onReplyWithMeeting}
            onAddTask={props.onAddTask}
            onSaveToNotion={props.onSaveToNotion}
            onMute={props.onMute}
            noteLabel={privateNoteActionLabel(message)}
            onNote={() => setNoteEditing(true)}
            unsubscribe={canUnsubscribe ? { done: unsubscribed, run: () => void unsubscribe() } : undefined}
            onPrint={print}
            scheme={
              darkTheme && body?.contentType === 'html'
                ? {
                    current: currentScheme,
                    toggle: () => {
                      setSenderSchemeChoice(senderAddress, toggledSchemeChoice(currentScheme, layout));
                      setSchemeTick((n) => n + 1);
                    },
                  }
                : undefined
            }
            zoom={zoom}
            onZoom={setZoom}
            onArchive={props.onArchive}
            onDelete={props.onDelete}
            readAloud={<ReadAloudButton message={message} body={body} state={translation} notify={props.onNotice} />}
            extraActions={props.extraActions}
          />
        )}
        {slots.length > 0 && (
          <div className="notice-line">
            {(noticesOpen ? slots : slots.slice(0, warned ? 0 : 1)).map((slot, index) => (
              <div key={index} className="notice-slot">
                {slot}
              </div>
            ))}
          </div>
        )}
      </header>

      <PrivateNote message={message} engine={engine} editing={noteEditing} onEditingChange={setNoteEditing} onNotice={props.onNotice} />

      {older.length > 0 && (
        <ul className="conversation older">
          {older.length >= 2 && !olderOpen ? (
            <li className="conv-collapsed">
              <button type="button" onClick={() => setOlderOpen(true)}>
                {t('⋯ {n} ältere Mails', { n: older.length })}
              </button>
              <button type="button" onClick={openAll}>
                {t('Alle aufklappen')}
              </button>
            </li>
          ) : (
            older.map(entry)
          )}
        </ul>
      )}

      <TeamSection
        services={services}
        message={message}
        online={online}
        onNotice={props.onNotice}
        {...(props.onArchive ? { onArchive: props.onArchive } : {})}
      />

      <SmimeStatus state={smime} messageId={message.id} showInnerAttachments={message.hasAttachments} onNotice={props.onNotice} />
      {/* A signed mail's parts are listed too: the list behind the signature check. */}
      {(message.hasAttachments || body?.signed === true) && (
        <AttachmentBar
          services={services}
          message={message}
          online={online}
          onNotice={props.onNotice}
          {...(props.onForwardFile ? { onForwardFile: props.onForwardFile } : {})}
          inlineCids={inlineCids}
          onList={(list) => setAttachmentList({ id: message.id, list })}
          hideSmime={smime.phase !== 'none'}
          unsignedNames={unsignedFileNames(smime)}
          {...(props.onEditInPellumo ? { onEditInPellumo: props.onEditInPellumo } : {})}
          {...(editInOffice ? { onEditInOffice: editInOffice } : {})}
          {...(officeChoice === 'onlyoffice' ? { officeLabel: t('In ONLYOFFICE bearbeiten') } : props.officeLabel ? { officeLabel: props.officeLabel } : {})}
          {...(props.onForwardTo && props.mailDrops ? { accounting: accountingDrops(props.mailDrops), onForwardTo: props.onForwardTo } : {})}
        />
      )}
      {localEdit.dialog}
      {onlyoffice.dialog}

      <ReaderAi
        key={message.id}
        services={services}
        message={message}
        body={body}
        smime={smime}
        attachmentNames={attachmentList?.id === message.id ? attachmentList.list.map((a) => a.name) : undefined}
        myName={props.myName ?? ''}
        myAddresses={[props.myAddress ?? services.account.address]}
        draftFolderIds={drafts}
        onReplyWithText={props.onReplyWithText}
        onNotice={props.onNotice}
      />

      <FindInMail searchText={props.searchText}>
        <div className="reader-body">
          <TranslationBar state={translation} ai={aiTranslatePort} />
          {translation.translated !== null ? (
            <PlainMailText messageId={message.id + ':translated'} text={translation.translated} zoom={zoom} />
          ) : (
          <BodyView
            services={services}
            message={message}
            body={signedContentBody(smime, body)}
            online={online}
            showImages={showImages}
            zoom={zoom}
            onZoom={setZoom}
            onRendered={onRendered}
            schemeFor={schemeFor}
            onMenu={(element, selected, point) => openBodyMenu(element, selected, point, textActions(message), undefined, bodyExtras(message))}
          />
          )}
        </div>
      </FindInMail>

      {newer.length > 0 && (
        <section className="conversation newer">
          <h3>
            {newer.length === 1 ? t('1 neuere Mail') : t('{n} neuere Mails', { n: newer.length })}
            {others > 1 && (
              <button type="button" onClick={openAll}>
                {t('Alle aufklappen')}
              </button>
            )}
          </h3>
          <ul>{newer.map(entry)}</ul>
        </section>
      )}
    </section>
  );
  if (!services.crm) return pane;
  // The customer side panel stands beside the mail; the frame keeps the pane's place in the layout.
  return (
    <div className="reading-pane with-crm">
      {pane}
      <CrmSidePanel
        services={services}
        message={message}
        body={body ?? undefined}
        online={online}
        onNotice={props.onNotice}
        onPlanMeeting={() => (props.onReplyWithMeeting ?? props.onReply)(message)}
      />
    </div>
  );
}
