/**
 * The chat composer under the open room: text with mentions, emoticons and a
 * formatting bar, emoji, attachments (chosen, pasted or dropped, checked
 * against the room's file support and size limit), the reply bar, the
 * typing signal, and the hand-over of every message to the chat outbox, so
 * that nothing is lost offline and nothing is sent twice.
 */
import { useEffect, useImperativeHandle, useRef, useState, type ClipboardEvent, type KeyboardEvent, type Ref } from 'react';
import { appActions } from '../../core/appActions.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { TEXT_CHANNEL_FILES, TEXT_NO_FILES_HERE, type ChatHub } from '../hub.ts';
import { chatLive } from '../live.ts';
import type { ChatMember, ChatMessage, ChatRoom } from '../types.ts';
import { isMobileDevice, SnipTool } from './SnipTool.tsx';
import { attachmentName, buildOutboxItem, EMOJI_PICKER, emoticonsWhileTyping, formatSize, mentionCandidates, mentionQuery } from './composerText.ts';

const TYPING_GAP_MS = 5000;

export interface ComposerHandle {
  /** Files dropped on the message pane. */
  attach(files: readonly File[]): void;
  focus(): void;
}

export interface ComposerProps {
  hub: ChatHub;
  room: ChatRoom;
  members: readonly ChatMember[];
  myIds: ReadonlySet<string>;
  replyTo: ChatMessage | null;
  onCancelReply(): void;
  onError(text: string): void;
  onSent(): void;
  onMeeting?: () => void;
  handle?: Ref<ComposerHandle>;
}

interface Pending {
  n: number;
  file: File;
  preview?: string;
}

/** The files a room takes, renamed where pasted pictures have no name, or the refusal. */
function acceptFiles(hub: ChatHub, roomId: string, files: readonly File[], now: Date): { files: File[]; error?: string } {
  if (files.length === 0) return { files: [] };
  if (roomId.startsWith('teamsch:')) return { files: [], error: t(TEXT_CHANNEL_FILES) };
  if (!hub.canSendFiles(roomId)) return { files: [], error: t(TEXT_NO_FILES_HERE) };
  const limit = hub.sendLimit(roomId);
  const fitting = files.filter((file) => file.size <= limit.bytes);
  const renamed = fitting.map((file) => {
    const name = attachmentName(file, now);
    return name === file.name ? file : new File([file], name, { type: file.type, lastModified: file.lastModified });
  });
  return fitting.length < files.length ? { files: renamed, error: t(limit.text) } : { files: renamed };
}

export function Composer({ hub, room, members, myIds, replyTo, onCancelReply, onError, onSent, onMeeting, handle }: ComposerProps) {
  const [text, setText] = useState('');
  const [pending, setPending] = useState<Pending[]>([]);
  const [mentions, setMentions] = useState<Map<string, string>>(new Map());
  const [query, setQuery] = useState<string | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [formatting, setFormatting] = useState(false);
  const [emoji, setEmoji] = useState(false);
  const [sending, setSending] = useState(false);
  const [snipping, setSnipping] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const counter = useRef(0);
  const typed = useRef<{ room: string; at: number } | null>(null);

  const attach = (files: readonly File[]) => {
    const result = acceptFiles(hub, room.id, files, new Date());
    if (result.error) onError(result.error);
    if (result.files.length === 0) return;
    setPending((list) => [
      ...list,
      ...result.files.map((file) => {
        counter.current += 1;
        return { n: counter.current, file, ...(file.type.startsWith('image/') ? { preview: URL.createObjectURL(file) } : {}) };
      }),
    ]);
  };
  useImperativeHandle(handle, () => ({ attach, focus: () => area.current?.focus() }));

  // A room change leaves the draft's typing signal and previews behind.
  useEffect(() => {
    setText('');
    setMentions(new Map());
    setPending((list) => {
      for (const entry of list) if (entry.preview) URL.revokeObjectURL(entry.preview);
      return [];
    });
  }, [room.id]);

  const signalTyping = (next: string) => {
    const now = Date.now();
    if (next.trim() !== '') {
      if (!typed.current || typed.current.room !== room.id || now - typed.current.at >= TYPING_GAP_MS) {
        typed.current = { room: room.id, at: now };
        hub.setTyping(room.id, true);
      }
    } else if (typed.current) {
      hub.setTyping(typed.current.room, false);
      typed.current = null;
    }
  };

  const candidates = room.type === 'group' && query !== null ? mentionCandidates(members, query, myIds) : [];

  const change = (value: string, caret: number) => {
    const replaced = emoticonsWhileTyping(value, caret);
    setText(replaced.text);
    signalTyping(replaced.text);
    setQuery(mentionQuery(replaced.text.slice(0, replaced.caret)));
    setHighlight(0);
    if (replaced.text !== value) requestAnimationFrame(() => area.current?.setSelectionRange(replaced.caret, replaced.caret));
  };

  const takeMention = (member: ChatMember) => {
    const el = area.current;
    const caret = el?.selectionStart ?? text.length;
    const head = text.slice(0, caret).replace(/@[^\s@]{0,30}$/, '@' + member.name + ' ');
    const next = head + text.slice(caret);
    setText(next);
    setMentions((map) => new Map(map).set(member.name, member.email));
    setQuery(null);
    requestAnimationFrame(() => el?.setSelectionRange(head.length, head.length));
  };

  const insert = (value: string, wrap?: { before: string; after: string; placeholder: string }) => {
    const el = area.current;
    const start = el?.selectionStart ?? text.length;
    const end = el?.selectionEnd ?? text.length;
    const chosen = text.slice(start, end);
    const inner = wrap ? chosen || t(wrap.placeholder) : value;
    const piece = wrap ? wrap.before + inner + wrap.after : value;
    const next = text.slice(0, start) + piece + text.slice(end);
    setText(next);
    signalTyping(next);
    const from = start + (wrap ? wrap.before.length : piece.length);
    const to = wrap ? from + inner.length : from;
    requestAnimationFrame(() => {
      el?.focus();
      el?.setSelectionRange(from, to);
    });
  };

  const listLine = () => {
    const el = area.current;
    const caret = el?.selectionStart ?? text.length;
    const lineStart = text.lastIndexOf('\n', caret - 1) + 1;
    setText(text.slice(0, lineStart) + '- ' + text.slice(lineStart));
  };

  const send = async () => {
    const item = buildOutboxItem({ roomId: room.id, text, files: pending.map((entry) => entry.file), mentions, quote: hub.capabilities(room.id).quote, ...(replyTo ? { replyTo } : {}) });
    if (!item) return;
    if (typed.current) {
      hub.setTyping(typed.current.room, false);
      typed.current = null;
    }
    for (const entry of pending) if (entry.preview) URL.revokeObjectURL(entry.preview);
    setText('');
    setMentions(new Map());
    setPending([]);
    setQuery(null);
    onCancelReply();
    onSent();
    setSending(true);
    try {
      await chatLive.outbox.enqueue(item);
    } catch (err) {
      onError(errorMessage(err));
    } finally {
      setSending(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (candidates.length > 0) {
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        setHighlight((h) => (h + (event.key === 'ArrowDown' ? 1 : candidates.length - 1)) % candidates.length);
        return;
      }
      if (event.key === 'Enter' || event.key === 'Tab') {
        event.preventDefault();
        takeMention(candidates[Math.min(highlight, candidates.length - 1)]!);
        return;
      }
      if (event.key === 'Escape') {
        event.preventDefault();
        setQuery(null);
        return;
      }
    }
    const mod = event.ctrlKey || event.metaKey;
    if (mod && (event.key === 'b' || event.key === 'i')) {
      event.preventDefault();
      insert('', event.key === 'b' ? { before: '**', after: '**', placeholder: 'fett' } : { before: '_', after: '_', placeholder: 'kursiv' });
      return;
    }
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
      return;
    }
    if (event.key === 'Escape' && replyTo) {
      event.preventDefault();
      onCancelReply();
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = [...event.clipboardData.files];
    if (files.length === 0) return;
    event.preventDefault();
    attach(files);
  };

  const canFiles = hub.canSendFiles(room.id);
  const snipLabel = isMobileDevice() ? t('Bild einfügen') : t('Bildschirmausschnitt aufnehmen und anhängen');
  const apple = /Mac|iPhone|iPad/.test(navigator.platform);
  return (
    <div className="chat-composer">
      {snipping ? (
        <SnipTool
          onError={onError}
          onDone={(file) => {
            setSnipping(false);
            if (file) attach([file]);
          }}
        />
      ) : null}
      {replyTo ? (
        <div className="chat-reply-bar">
          <span aria-hidden="true">↩</span> {t('Antwort an {name}:', { name: replyTo.personName ?? replyTo.personEmail ?? '' })}{' '}
          <span className="chat-reply-preview">{replyTo.text === '' ? t('Datei') : replyTo.text.slice(0, 80)}</span>
          <button type="button" onClick={onCancelReply}>
            {t('Antwort abbrechen')}
          </button>
        </div>
      ) : null}
      {pending.length > 0 ? (
        <div className="chat-pending" role="group" aria-label={t('Wird mitgesendet')}>
          <span>{t('Wird mitgesendet')}</span>
          <ul>
            {pending.map((entry) => (
              <li key={entry.n}>
                {entry.preview ? <img src={entry.preview} alt="" /> : null}
                <span className="chat-pending-name">{entry.file.name}</span> <span>{formatSize(entry.file.size)}</span>
                <button type="button" disabled={sending} onClick={() => setPending((list) => list.filter((other) => other.n !== entry.n))}>
                  {t('Entfernen')}
                </button>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {formatting ? (
        <div className="chat-format-bar" role="toolbar" aria-label={t('Formatierung')}>
          <button type="button" onClick={() => insert('', { before: '**', after: '**', placeholder: 'fett' })} title={t('Fett')}>
            <b>B</b>
          </button>
          <button type="button" onClick={() => insert('', { before: '_', after: '_', placeholder: 'kursiv' })} title={t('Kursiv')}>
            <i>I</i>
          </button>
          <button type="button" onClick={() => insert('', { before: '`', after: '`', placeholder: 'Code' })} title={t('Code')}>
            {'</>'}
          </button>
          <button type="button" onClick={listLine} title={t('Liste')}>
            •
          </button>
          <button type="button" onClick={() => insert('', { before: '[', after: '](https://)', placeholder: 'Linktext' })} title={t('Link')}>
            🔗
          </button>
          <span className="chat-muted">{t('Wird in Webex formatiert angezeigt')}</span>
        </div>
      ) : null}
      {candidates.length > 0 ? (
        <ul className="chat-mentions" role="listbox" aria-label={t('Person erwähnen')}>
          {candidates.map((member, index) => (
            <li key={member.id} role="option" aria-selected={index === highlight} onMouseDown={(event) => (event.preventDefault(), takeMention(member))}>
              {member.name} <span className="chat-muted">{member.email}</span>
            </li>
          ))}
        </ul>
      ) : null}
      {emoji ? (
        <div className="chat-emoji-picker" role="group" aria-label={t('Emoji einfügen')}>
          {EMOJI_PICKER.map((entry) => (
            <button
              key={entry}
              type="button"
              onClick={() => {
                insert(entry);
                setEmoji(false);
              }}
            >
              {entry}
            </button>
          ))}
        </div>
      ) : null}
      <div className="chat-tool-row">
        {canFiles ? (
          <button type="button" title={t('Datei oder Bild anhängen')} aria-label={t('Datei oder Bild anhängen')} onClick={() => fileInput.current?.click()}>
            📎
          </button>
        ) : null}
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          onChange={(event) => {
            attach([...(event.target.files ?? [])]);
            event.target.value = '';
          }}
        />
        <button type="button" title={t('Emoji einfügen')} aria-label={t('Emoji einfügen')} aria-expanded={emoji} onClick={() => setEmoji((v) => !v)}>
          🙂
        </button>
        <button type="button" title={snipLabel} aria-label={snipLabel} onClick={() => setSnipping(true)}>
          {isMobileDevice() ? '🖼' : '📸'}
        </button>
        <button type="button" title={t('Formatierung')} aria-label={t('Formatierung')} aria-pressed={formatting} onClick={() => setFormatting((v) => !v)}>
          Aa
        </button>
        {room.type === 'group' ? (
          <button type="button" title={t('Person erwähnen') + ' (@)'} aria-label={t('Person erwähnen')} onClick={() => insert(/(^|\s)$/.test(text) ? '@' : ' @')}>
            @
          </button>
        ) : null}
        {onMeeting && appActions().newEvent ? (
          <button type="button" title={t('Besprechung mit allen in diesem Chat planen – Link kommt danach in den Chat')} aria-label={t('Meeting vereinbaren')} onClick={onMeeting}>
            📅
          </button>
        ) : null}
      </div>
      <div className="chat-input-row">
        <textarea
          ref={area}
          rows={Math.min(6, Math.max(1, text.split('\n').length))}
          value={text}
          aria-label={t('Nachricht')}
          placeholder={pending.length > 0 ? t('Text dazu (optional)') : t('Nachricht an {room}', { room: room.title })}
          onChange={(event) => change(event.target.value, event.target.selectionStart)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
        />
        <button type="button" className="chat-send" title={t('Senden (Eingabe)')} aria-label={t('Senden (Eingabe)')} disabled={text.trim() === '' && pending.length === 0} onClick={() => void send()}>
          ➤
        </button>
      </div>
      <div className="chat-hint">{apple ? t('⇧↩ für eine neue Zeile · Bilder mit ⌘V einfügen') : t('Umschalt+Eingabe für eine neue Zeile · Bilder mit Strg+V einfügen')}</div>
    </div>
  );
}
