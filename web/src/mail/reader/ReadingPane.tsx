/**
 * A small reading pane: subject, sender and the body as plain text, and the
 * message marked read on opening. HTML bodies are reduced to their text
 * through an inert parse; nothing of the mail runs or loads.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useState, type ReactNode } from 'react';
import { t, uiLocale } from '../../core/i18n.ts';
import type { Services } from '../../services/contracts.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';

export interface MailDrop {
  name: string;
  address: string;
}

export interface ReadingPaneProps {
  services: Services;
  messageId: string | undefined;
  online: boolean;
  notice: ReactNode;
  onNotice(text: string): void;
  onReply(message: MailMessage): void;
  onReplyAll(message: MailMessage): void;
  onForward(message: MailMessage): void;
  onReplyWithText?(message: MailMessage, text: string): void;
  onReplyWithMeeting(message: MailMessage): void;
  onArchive?(message: MailMessage): void;
  onDelete?(message: MailMessage): void;
  onBack(): void;
  onOpenContact?(address: string, name?: string): void;
  onAddTask?(message: MailMessage): void;
  onMute?(message: MailMessage): void;
  muted: boolean;
  onForwardTo?(message: MailMessage, mailDrop: MailDrop): void;
  mailDrops?: MailDrop[];
  onSaveToNotion?(message: MailMessage): void;
  onEditDraft?(message: MailMessage): void;
  draftFolderIds?: ReadonlySet<string>;
  team?: { name: string; addresses: string[] };
  trustedPeople?: { name: string; address: string }[];
  myAddress?: string;
  myName?: string;
  contactAddresses?: ReadonlySet<string>;
  categoryColor?(name: string): string;
  receipt?: unknown;
  extraActions?: ReactNode;
  onEditInPellumo?(message: MailMessage): void;
  onEditInOffice?(message: MailMessage): void;
  officeLabel?: string;
}

function bodyText(body: MailBody): string {
  if (body.contentType === 'text') return body.content;
  const doc = new DOMParser().parseFromString(body.content, 'text/html');
  for (const node of doc.querySelectorAll('script, style, head')) node.remove();
  return (doc.body.textContent ?? '').replace(/\n{3,}/g, '\n\n').trim();
}

export function ReadingPane(props: ReadingPaneProps) {
  const { services, messageId, online } = props;
  const message = useLiveQuery(() => (messageId ? services.db.getMessage(messageId) : Promise.resolve(undefined)), [services.db, messageId]);
  const [body, setBody] = useState<MailBody | null | undefined>(undefined);
  const loadedFor = message?.id;

  useEffect(() => {
    setBody(undefined);
  }, [messageId]);

  useEffect(() => {
    if (!message) return;
    let live = true;
    services.engine.loadBody(message).then(
      (loaded) => live && setBody(loaded ?? null),
      () => live && setBody(null),
    );
    if (!message.isRead) void services.engine.setRead(message, true).catch(() => undefined);
    return () => {
      live = false;
    };
    // The body is loaded once per opened message, not on every change of its row.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loadedFor, services.engine]);

  if (!messageId || !message) {
    return (
      <section className="reader reader-empty" aria-label={t('Lesebereich')}>
        <p>{t('Wählen Sie eine Nachricht aus, um sie zu lesen.')}</p>
      </section>
    );
  }
  const date = new Date(message.receivedAt);
  return (
    <section className="reader" aria-label={t('Lesebereich')}>
      <header className="reader-head">
        <h2 className="reader-subject">{message.subject || t('(kein Betreff)')}</h2>
        <div className="reader-from">
          <strong>{message.from.name || message.from.address}</strong>
          {message.from.name && <span className="reader-address"> &lt;{message.from.address}&gt;</span>}
        </div>
        <div className="reader-date">
          {date.toLocaleString(uiLocale, { dateStyle: 'full', timeStyle: 'short' })}
        </div>
        <div className="reader-actions">
          <button type="button" title={t('Antworten (R)')} onClick={() => props.onReply(message)}>
            {t('Antworten')}
          </button>
          <button type="button" onClick={() => props.onReplyAll(message)}>
            {t('Allen antworten')}
          </button>
          <button type="button" onClick={() => props.onForward(message)}>
            {t('Weiterleiten')}
          </button>
        </div>
        {props.notice ? <div className="reader-notice">{props.notice}</div> : null}
      </header>
      <div className="reader-body">
        {body === undefined && <p className="reader-muted">{t('Wird geladen …')}</p>}
        {body === null && (
          <>
            <p className="reader-muted">
              {online ? t('Inhalt konnte nicht geladen werden.') : t('Offline – der Inhalt wird beim nächsten Abgleich geladen.')}
            </p>
            <p>{message.preview}</p>
          </>
        )}
        {body && <div className="reader-text">{bodyText(body)}</div>}
      </div>
    </section>
  );
}
