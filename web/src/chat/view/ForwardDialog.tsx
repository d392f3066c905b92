/**
 * „Nachricht weiterleiten“: the start of the message and the rooms it can go
 * to (not the open one, none that is read-only, at most 40 by the search).
 * Sending is the caller's: forwards go out directly, not through the outbox.
 */
import { useState } from 'react';
import { t } from '../../core/i18n.ts';
import { Modal } from '../../ui/Modal.tsx';
import type { ChatMessage, ChatRoom } from '../types.ts';

export function ForwardDialog({ message, rooms, onClose, onChoose }: { message: ChatMessage; rooms: readonly ChatRoom[]; onClose(): void; onChoose(room: ChatRoom): void }) {
  const [text, setText] = useState('');
  const needle = text.trim().toLowerCase();
  const list = rooms.filter((r) => r.title.toLowerCase().includes(needle)).slice(0, 40);
  return (
    <Modal title={t('Nachricht weiterleiten')} onClose={onClose}>
      <blockquote className="chat-quote">{message.text === '' ? t('Datei') : message.text.slice(0, 160)}</blockquote>
      <input type="search" aria-label={t('Chat suchen')} placeholder={t('Chat suchen')} value={text} onChange={(event) => setText(event.target.value)} autoFocus />
      <ul className="chat-forward-list">
        {list.map((r) => (
          <li key={r.id}>
            <button type="button" onClick={() => onChoose(r)}>
              {r.title}
            </button>
          </li>
        ))}
      </ul>
    </Modal>
  );
}
