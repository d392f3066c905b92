/**
 * The open room's messages: grouped by day, replies under their parent, the
 * "Neue Nachrichten" line at the reading boundary, each message with its
 * sender, quote, cleaned HTML or linked text, translation, files,
 * reactions, ticks and the action menu; below them the outbox items of the
 * room with their state and, for failed ones, "Erneut senden" and "Verwerfen".
 * Actions are the caller's (`messageActions.ts`); this file only draws.
 */
import { Fragment, useEffect, useState, type ReactNode } from 'react';
import { t } from '../../core/i18n.ts';
import { getPref } from '../../core/prefs.ts';
import { openContextMenu, type MenuItem } from '../../ui/contextMenu.tsx';
import type { ChatOutboxItem } from '../cache.ts';
import type { ChatMessage, ChatRoom } from '../types.ts';
import { sanitizeChatHtml } from './chatHtml.ts';
import { findLinks } from './composerText.ts';
import { linkPreview, previewSite, showable, type LinkPreview } from './linkPreview.ts';
import { MessageFiles, type ChatFileSource, type ViewChatFile } from './MessageFiles.tsx';
import { dayLabel } from './roomState.ts';
import { CHAT_SERVICE_LABELS } from './serviceIcons.tsx';

export interface MessageListProps {
  room: ChatRoom;
  messages: readonly ChatMessage[];
  outbox: readonly ChatOutboxItem[];
  online: boolean;
  boundary: string | undefined;
  saved: ReadonlySet<string>;
  translations: ReadonlyMap<string, string>;
  reactions: readonly string[] | null;
  editing: string | null;
  menuFor(message: ChatMessage): MenuItem[];
  onReact(message: ChatMessage, emoji: string): void;
  onSaveEdit(message: ChatMessage, text: string): void;
  onCancelEdit(): void;
  onRetry(localId: string): void;
  onDiscard(localId: string): void;
  /** Where message files are read from (the hub), and where their failures go. */
  fileSource: ChatFileSource;
  viewFile: ViewChatFile;
  onError(text: string): void;
}

/** A message text with its links clickable (they leave for the system's browser). */
export function LinkedText({ text }: { text: string }) {
  const parts: ReactNode[] = [];
  let at = 0;
  for (const link of findLinks(text)) {
    if (link.start > at) parts.push(text.slice(at, link.start));
    parts.push(
      <a key={link.start} href={link.url} target="_blank" rel="noopener noreferrer">
        {text.slice(link.start, link.end)}
      </a>,
    );
    at = link.end;
  }
  parts.push(text.slice(at));
  return <>{parts}</>;
}

/** The preview tile of a message's first link; its picture only where outside images are allowed, without referrer. */
function PreviewTile({ url }: { url: string }) {
  const [preview, setPreview] = useState<LinkPreview | null>(null);
  const [imageOk, setImageOk] = useState(true);
  useEffect(() => {
    let live = true;
    void linkPreview(url).then((found) => live && setPreview(found));
    return () => {
      live = false;
    };
  }, [url]);
  if (!showable(preview)) return null;
  const image = preview.image && imageOk && getPref('externalImages') !== 'never' ? preview.image : undefined;
  return (
    <a className="chat-preview" href={preview.url} target="_blank" rel="noopener noreferrer">
      {image ? <img src={image} alt="" referrerPolicy="no-referrer" onError={() => setImageOk(false)} /> : null}
      <span className="chat-muted">{previewSite(preview)}</span>
      {preview.title ? <strong>{preview.title}</strong> : null}
      {preview.description ? <span>{preview.description}</span> : null}
    </a>
  );
}

const timeOf = (iso: string) => new Date(iso).toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit' });
const fullTime = (iso: string) => new Date(iso).toLocaleString('de-DE', { dateStyle: 'full', timeStyle: 'short' });

function Tick({ message }: { message: ChatMessage }) {
  if (message.readByOthers === true) return <span className="chat-tick read" title={t('Übermittelt und gelesen')}>✓✓</span>;
  if (message.readByOthers === false) return <span className="chat-tick" title={t('Übermittelt – noch nicht gelesen')}>✓✓</span>;
  return <span className="chat-tick" title={t('Übermittelt – dieser Dienst meldet nicht, ob gelesen wurde')}>✓</span>;
}

function Editor({ message, onSave, onCancel }: { message: ChatMessage; onSave(text: string): void; onCancel(): void }) {
  const [text, setText] = useState(message.text);
  return (
    <div className="chat-edit">
      <textarea
        aria-label={t('Nachricht bearbeiten')}
        rows={Math.min(6, Math.max(1, text.split('\n').length))}
        value={text}
        autoFocus
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
            event.preventDefault();
            onSave(text);
          } else if (event.key === 'Escape') {
            event.preventDefault();
            onCancel();
          }
        }}
      />
      <button type="button" onClick={() => onSave(text)}>
        {t('Speichern')}
      </button>
      <button type="button" onClick={onCancel}>
        {t('Abbrechen')}
      </button>
    </div>
  );
}

function Body({ message, room, fileSource, viewFile, onError }: { message: ChatMessage; room: ChatRoom; fileSource: ChatFileSource; viewFile: ViewChatFile; onError(text: string): void }) {
  const service = CHAT_SERVICE_LABELS[room.service] ?? room.service;
  const shown: ReactNode[] = [];
  if (message.html) shown.push(<div key="html" className="chat-html" dangerouslySetInnerHTML={{ __html: sanitizeChatHtml(message.html) }} />);
  else if (message.text !== '') shown.push(<div key="text" className="chat-text"><LinkedText text={message.text} /></div>);
  const firstLink = findLinks(message.text)[0];
  if (firstLink) shown.push(<PreviewTile key="preview" url={firstLink.url} />);
  if (message.files && message.files.length > 0) {
    shown.push(<MessageFiles key="files" source={fileSource} files={message.files} view={viewFile} onError={onError} />);
  }
  if (message.hasCard) shown.push(<div key="card">🗂 {t('Interaktive Karte – nur in Webex sichtbar')}</div>);
  if (message.foreignImages) {
    const label = <>🖼 {t('Bild – in {service} ansehen', { service })}</>;
    // In a Teams chat the message's own link leads there: the chat in the Teams web client, at this message.
    const there = room.service === 'msteams' && message.webUrl?.startsWith('https://') ? message.webUrl : undefined;
    shown.push(
      <div key="img">
        {there ? (
          <a href={there} target="_blank" rel="noopener noreferrer">
            {label}
          </a>
        ) : (
          label
        )}
      </div>,
    );
  }
  if (shown.length === 0) shown.push(<div key="none" className="chat-muted">{t('(Inhalt nur in {service} sichtbar)', { service })}</div>);
  return <>{shown}</>;
}

export function MessageList(props: MessageListProps) {
  const { room, messages, outbox, online, boundary, saved, translations, reactions, editing } = props;
  const now = new Date();
  const ids = new Set(messages.map((m) => m.id));
  const topLevel = messages.filter((m) => !(m.parentId && ids.has(m.parentId)));
  const repliesOf = new Map<string, ChatMessage[]>();
  for (const m of messages) if (m.parentId && ids.has(m.parentId)) repliesOf.set(m.parentId, [...(repliesOf.get(m.parentId) ?? []), m]);
  const firstNew = boundary === undefined ? undefined : messages.find((m) => m.created > boundary && m.personId !== 'me' && !m.parentId)?.id;

  const item = (message: ChatMessage, reply: boolean) => {
    const own = message.personId === 'me';
    const name = message.personName ?? message.personEmail ?? '';
    return (
      <li key={message.id} className={'chat-message' + (own ? ' own' : '') + (reply ? ' reply' : '')} data-message-id={message.id}>
        {!own && room.type === 'group' ? <div className="chat-sender">{name}</div> : null}
        {message.parentId && !ids.has(message.parentId) ? <div className="chat-muted">↳ {t('Antwort im Thread')}</div> : null}
        {message.quote ? (
          <blockquote className="chat-quote">
            <strong>{message.quote.name}</strong> {message.quote.preview || t('Nachricht')}
          </blockquote>
        ) : null}
        {editing === message.id ? (
          <Editor message={message} onSave={(text) => props.onSaveEdit(message, text)} onCancel={props.onCancelEdit} />
        ) : (
          <Body message={message} room={room} fileSource={props.fileSource} viewFile={props.viewFile} onError={props.onError} />
        )}
        {translations.has(message.id) ? (
          <div className="chat-translation">
            🌐 <span className="chat-muted">{t('Übersetzung')}</span> {translations.get(message.id)}
          </div>
        ) : null}
        <div className="chat-meta">
          {message.reactions?.map((reaction) => (
            <button
              key={reaction.emoji}
              type="button"
              className={'chat-reaction' + (reaction.mine ? ' mine' : '')}
              disabled={reactions === null}
              title={reaction.mine ? t('Reaktion entfernen') : t('Ebenfalls reagieren')}
              onClick={() => props.onReact(message, reaction.emoji)}
            >
              {reaction.emoji} {reaction.count}
            </button>
          ))}
          {saved.has(message.id) ? <span title={t('Gemerkt')}>🔖</span> : null}
          {message.edited ? <span className="chat-muted">{t('bearbeitet')}</span> : null}
          <time dateTime={message.created} title={fullTime(message.created)}>
            {timeOf(message.created)}
          </time>
          {own ? <Tick message={message} /> : null}
        </div>
        <div className="chat-actions">
          {reactions?.map((emoji) => (
            <button key={emoji} type="button" aria-label={t('Reagieren mit {emoji}', { emoji })} onClick={() => props.onReact(message, emoji)}>
              {emoji}
            </button>
          ))}
          <button type="button" aria-label={t('Weitere Aktionen')} title={t('Weitere Aktionen')} onClick={(event) => openContextMenu(props.menuFor(message), event.currentTarget)}>
            ⋯
          </button>
        </div>
        {reply ? null : repliesOf.get(message.id)?.length ? <ul className="chat-replies">{repliesOf.get(message.id)!.map((r) => item(r, true))}</ul> : null}
      </li>
    );
  };

  let lastDay = '';
  return (
    <ol className="chat-messages" aria-label={t('Nachrichten')}>
      {topLevel.map((message) => {
        const day = dayLabel(message.created, now);
        const separator = day !== lastDay;
        lastDay = day;
        return (
          <Fragment key={message.id}>
            {separator ? <li className="chat-day">{day}</li> : null}
            {message.id === firstNew ? <li className="chat-new-line">{t('Neue Nachrichten')}</li> : null}
            {item(message, false)}
          </Fragment>
        );
      })}
      {outbox.map((entry) => (
        <li key={entry.localId} className="chat-message own pending" data-outbox-state={entry.state}>
          {entry.text !== '' ? <div className="chat-text">{entry.text}</div> : null}
          {entry.files?.map((file) => <div key={file.name}>📎 {file.name}</div>)}
          {entry.parentId ? <div className="chat-muted">↳ {t('Antwort im Thread')}</div> : null}
          <div className="chat-meta">
            {entry.state === 'sending' ? (
              <span title={t('Wird gesendet …')}>🕓</span>
            ) : entry.state === 'queued' ? (
              <span title={t('Wartet auf Verbindung – wird automatisch gesendet')}>⏳ {online ? t('Wird gleich erneut versucht …') : t('Wartet auf Verbindung – wird automatisch gesendet')}</span>
            ) : (
              <>
                <span title={t('Nicht gesendet')}>⚠ {entry.error ?? t('Nicht gesendet')}</span>
                <button type="button" onClick={() => props.onRetry(entry.localId)}>
                  {t('Erneut senden')}
                </button>
                <button type="button" onClick={() => props.onDiscard(entry.localId)}>
                  {t('Verwerfen')}
                </button>
              </>
            )}
          </div>
        </li>
      ))}
    </ol>
  );
}
