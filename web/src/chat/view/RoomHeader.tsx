/**
 * The open room's head: avatar, title and flags, the service, who the room
 * is (members of a group, the presence of the other person), the buttons for
 * saved messages, the in-room search and planning a meeting, the room's
 * pinned messages (up to three, each jumping to its message) and, for rooms
 * with people from outside the user's organisation, the warning about them.
 */
import { t } from '../../core/i18n.ts';
import type { ChatMember, ChatPerson, ChatPin, ChatRoom } from '../types.ts';
import { GroupFace, PersonFace, presenceLine, roomName } from './RoomRow.tsx';
import { CHAT_SERVICE_LABELS } from './serviceIcons.tsx';

export interface RoomHeaderProps {
  room: ChatRoom;
  members: readonly ChatMember[];
  person: ChatPerson | undefined;
  faces: readonly ChatPerson[];
  pins: readonly ChatPin[];
  external: readonly ChatMember[];
  hasSaved: boolean;
  savedOnly: boolean;
  searching: boolean;
  onBack(): void;
  onSavedOnly(): void;
  onSearch(): void;
  onMeeting?: (() => void) | undefined;
  onPin(pin: ChatPin): void;
}

/** The warning for members from outside: one by name, several by number; the tooltip lists their addresses. */
export function ExternalWarning({ external }: { external: readonly ChatMember[] }) {
  if (external.length === 0) return null;
  const text =
    external.length === 1
      ? t('Externer Teilnehmer: {name}', { name: external[0]!.name || external[0]!.email })
      : t('{n} externe Teilnehmende – bitte keine internen Informationen teilen', { n: external.length });
  return (
    <div className="chat-external" role="note" title={external.map((member) => member.email).join(', ')}>
      ⚠ {text}
    </div>
  );
}

export function RoomHeader(props: RoomHeaderProps) {
  const { room, members, person, faces, pins } = props;
  const who =
    room.type === 'group'
      ? members.length > 0
        ? t('Gruppe · {n} Mitglieder', { n: members.length })
        : t('Gruppenchat')
      : (presenceLine(person) ?? t('Direktnachricht'));
  const shownPins = pins.slice(0, 3);
  return (
    <>
      <header className="chat-room-head">
        <button type="button" className="chat-back" aria-label={t('Zurück')} onClick={props.onBack}>
          ←
        </button>
        {room.type === 'group' ? <GroupFace faces={faces} /> : <PersonFace name={roomName(room, person)} person={person} />}
        <h2>
          {roomName(room, person)}
          {room.isPublic ? ' 🌐' : room.isAnnouncementOnly ? ' 📢' : room.isLocked ? ' 🔒' : ''}
          {room.isReadOnly ? ' 🔏' : ''}
        </h2>
        <span className="chat-muted chat-room-who">
          {CHAT_SERVICE_LABELS[room.service] ?? room.service} · {who}
        </span>
        {props.hasSaved ? (
          <button type="button" aria-pressed={props.savedOnly} title={t('Nur gemerkte Nachrichten zeigen')} aria-label={t('Nur gemerkte Nachrichten zeigen')} onClick={props.onSavedOnly}>
            🔖
          </button>
        ) : null}
        <button type="button" aria-pressed={props.searching} title={t('In diesem Chat suchen')} aria-label={t('In diesem Chat suchen')} onClick={props.onSearch}>
          🔍
        </button>
        {props.onMeeting ? (
          <button type="button" title={t('Besprechung mit allen in diesem Chat planen – Link kommt danach in den Chat')} aria-label={t('Meeting vereinbaren')} onClick={props.onMeeting}>
            📅
          </button>
        ) : null}
      </header>
      {shownPins.length > 0 ? (
        <div className="chat-pins" aria-label={t('Angeheftet')}>
          <span>
            📌 {t('Angeheftet')}
            {pins.length > 1 ? ` (${pins.length})` : ''}
          </span>
          {shownPins.map((pin) => (
            <button key={pin.pinId} type="button" className="chat-pin" onClick={() => props.onPin(pin)}>
              {pin.name ? <strong>{pin.name}: </strong> : null}
              {pin.text.slice(0, 80) || t('Nachricht')}
            </button>
          ))}
        </div>
      ) : null}
      <ExternalWarning external={props.external} />
    </>
  );
}
