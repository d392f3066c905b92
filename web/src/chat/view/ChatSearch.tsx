/**
 * The results under the room search field: messages of every connected
 * service that contain the text (from 2 characters) and, with Webex, people
 * of its directory (from 3). Both wait 450 ms after the last key, so typing
 * a word asks once, and an answer for an older text never replaces a newer
 * one. The scope chosen beside the field leaves one of the two out.
 */
import { useEffect, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import type { ChatMessage, ChatPerson, ChatRoom } from '../types.ts';
import type { SearchScope } from './roomState.ts';

const WAIT_MS = 450;

/** The part of a text shown for a hit: around the match when it starts late, else the start. */
export function searchSnippet(text: string, query: string): string {
  const at = text.toLowerCase().indexOf(query.trim().toLowerCase());
  if (at > 40) return '…' + text.slice(at - 30, at + 90);
  return text.slice(0, 120);
}

/** Which searches a text runs in a scope: messages from 2 characters, directory people from 3 (with Webex only). */
export function searchesFor(text: string, scope: SearchScope, webex: boolean): { messages: boolean; people: boolean } {
  const length = text.trim().length;
  return { messages: length >= 2 && scope !== 'people', people: webex && length >= 3 && scope !== 'content' };
}

interface SearchHub {
  search(query: string, rooms: readonly ChatRoom[]): Promise<ChatMessage[]>;
  readonly webex?: { searchPeople(query: string): Promise<ChatPerson[]> } | undefined;
}

type Found<T> = { text: string; list: T[] } | null;

export interface ChatSearchProps {
  hub: SearchHub;
  rooms: readonly ChatRoom[];
  text: string;
  scope: SearchScope;
  onOpenMessage(message: ChatMessage): void;
  onOpenPerson(person: ChatPerson): void;
  onError(text: string): void;
}

export function ChatSearch({ hub, rooms, text, scope, onOpenMessage, onOpenPerson, onError }: ChatSearchProps) {
  const [messages, setMessages] = useState<Found<ChatMessage>>(null);
  const [people, setPeople] = useState<Found<ChatPerson>>(null);
  const wanted = searchesFor(text, scope, hub.webex !== undefined);
  const query = text.trim();

  useEffect(() => {
    setMessages(null);
    setPeople(null);
    if (!wanted.messages && !wanted.people) return;
    let live = true;
    const timer = setTimeout(() => {
      if (wanted.messages) {
        void hub.search(query, rooms).then(
          (list) => live && setMessages({ text: query, list }),
          (err: unknown) => {
            if (!live) return;
            setMessages({ text: query, list: [] });
            onError(errorMessage(err));
          },
        );
      }
      if (wanted.people && hub.webex) {
        void hub.webex.searchPeople(query).then(
          (list) => live && setPeople({ text: query, list }),
          () => live && setPeople({ text: query, list: [] }),
        );
      }
    }, WAIT_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // The room list changes with every poll; the search follows the text and scope.
  }, [hub, query, wanted.messages, wanted.people]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!wanted.messages && !wanted.people) return null;
  const titleOf = (roomId: string) => rooms.find((room) => room.id === roomId)?.title ?? t('Unterhaltung');
  return (
    <div className="chat-search-results">
      {wanted.messages ? (
        <section aria-label={t('In Nachrichten')}>
          <h3 className="chat-group-head">{t('In Nachrichten')}</h3>
          {messages === null ? (
            <p className="chat-muted">{t('Suche läuft …')}</p>
          ) : messages.list.length === 0 ? (
            <p className="chat-muted">{t('Keine Nachrichten gefunden.')}</p>
          ) : (
            <ul className="chat-room-list">
              {messages.list.map((message) => (
                <li key={message.id}>
                  <button type="button" className="chat-hit" onClick={() => onOpenMessage(message)}>
                    <span className="chat-room-title">{titleOf(message.roomId)}</span>
                    <span className="chat-room-time">{new Date(message.created).toLocaleDateString('de-DE', { day: 'numeric', month: 'short' })}</span>
                    <span className="chat-room-sub">
                      {message.personName ?? message.personEmail ?? ''}: {searchSnippet(message.text, messages.text)}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      ) : null}
      {wanted.people ? (
        <section aria-label={t('Personen im Verzeichnis')}>
          <h3 className="chat-group-head">{t('Personen im Verzeichnis')}</h3>
          {people === null ? (
            <p className="chat-muted">{t('Suche läuft …')}</p>
          ) : people.list.length === 0 ? (
            <p className="chat-muted">{t('Keine Personen gefunden.')}</p>
          ) : (
            <ul className="chat-room-list">
              {people.list.map((person) => (
                <li key={person.id}>
                  <button type="button" className="chat-hit" onClick={() => onOpenPerson(person)}>
                    <span className="chat-room-title">{person.displayName}</span>
                    <span className="chat-room-sub">{person.emails[0] ?? ''}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      ) : null}
    </div>
  );
}
