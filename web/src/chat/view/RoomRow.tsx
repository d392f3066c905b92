/**
 * One row of the room list and the avatars the view draws: a person's face
 * (picture, else initials on the name's colour) with the presence badge, a
 * group as up to four member faces once two are known, else "👥". The row's
 * second line says who or what the room is: the Webex team, a group chat,
 * the other person's presence with the status message, or a direct message.
 */
import { useRef, type MouseEvent } from 'react';
import { t } from '../../core/i18n.ts';
import type { ChatPerson, ChatRoom } from '../types.ts';
import { PresenceBadge, presence } from './presence.tsx';
import { useRoomAvatar, type RoomAvatarCache } from './roomAvatars.ts';
import { avatarColour, initials, rowTime } from './roomState.ts';
import { ChatServiceIcon } from './serviceIcons.tsx';

export function PersonFace({ name, person, size = 32 }: { name: string; person?: ChatPerson | undefined; size?: number }) {
  const shown = person?.displayName || name;
  return (
    <span className="chat-avatar" style={{ background: avatarColour(shown), width: size, height: size }} aria-hidden="true">
      {person?.avatar ? <img src={person.avatar} alt="" referrerPolicy="no-referrer" /> : initials(shown)}
      <PresenceBadge p={presence(person?.status, person?.lastActivity)} size={size} />
    </span>
  );
}

/** A group's avatar: the room's picture, else up to 4 member faces when at least 2 are known, else "👥". */
export function GroupFace({ faces, image }: { faces: readonly ChatPerson[]; image?: string | undefined }) {
  if (image) {
    return (
      <span className="chat-avatar" aria-hidden="true">
        <img src={image} alt="" />
      </span>
    );
  }
  if (faces.length < 2) {
    return (
      <span className="chat-avatar" style={{ background: '#868e96' }} aria-hidden="true">
        👥
      </span>
    );
  }
  return (
    <span className="chat-avatar chat-faces" aria-hidden="true">
      {faces.slice(0, 4).map((person) => (
        <span key={person.id} style={{ background: avatarColour(person.displayName) }}>
          {person.avatar ? <img src={person.avatar} alt="" referrerPolicy="no-referrer" /> : initials(person.displayName)}
        </span>
      ))}
    </span>
  );
}

/** The presence label of a person, with the status message in quotes; undefined when nothing is known. */
export function presenceLine(person: ChatPerson | undefined): string | undefined {
  const p = presence(person?.status, person?.lastActivity);
  if (!p) return undefined;
  return person?.statusMessage ? `${p.label} „${person.statusMessage}“` : p.label;
}

/** A direct room the service sent without a title ("—") is named after the person in it, once known. */
export function roomName(room: ChatRoom, person: ChatPerson | undefined): string {
  return room.type === 'direct' && room.title === '—' && person?.displayName ? person.displayName : room.title;
}

export interface RoomRowProps {
  room: ChatRoom;
  open: boolean;
  unread: boolean;
  count: number | undefined;
  person: ChatPerson | undefined;
  faces: readonly ChatPerson[];
  teamName: string | undefined;
  avatars: RoomAvatarCache | undefined;
  onOpen(): void;
  onMenu(anchor: Element): void;
}

export function RoomRow({ room, open, unread, count, person, faces, teamName, avatars, onOpen, onMenu }: RoomRowProps) {
  const element = useRef<HTMLLIElement>(null);
  const image = useRoomAvatar(room.type === 'group' ? avatars : undefined, room.id, element);
  const second = room.type === 'group' ? (teamName ? t('Team {name}', { name: teamName }) : t('Gruppenchat')) : (presenceLine(person) ?? t('Direktnachricht'));
  return (
    <li ref={element} className={'chat-room' + (open ? ' open' : '') + (unread ? ' unread' : '')} data-room-id={room.id}>
      <button
        type="button"
        className="chat-room-main"
        aria-current={open ? 'true' : undefined}
        onClick={onOpen}
        onContextMenu={(event: MouseEvent<HTMLButtonElement>) => {
          event.preventDefault();
          onMenu(event.currentTarget);
        }}
      >
        <span className="chat-avatar-box">
          {room.type === 'group' ? <GroupFace faces={faces} image={image} /> : <PersonFace name={roomName(room, person)} person={person} />}
          <ChatServiceIcon id={room.service} size={14} className="chat-avatar-service" />
        </span>
        <span className="chat-room-title">
          {roomName(room, person)}
          {room.isPublic ? ' 🌐' : room.isAnnouncementOnly ? ' 📢' : room.isLocked ? ' 🔒' : ''}
          {room.isReadOnly ? ' 🔏' : ''}
        </span>
        <span className="chat-room-time">{rowTime(room.lastActivity, new Date())}</span>
        <span className="chat-room-sub">{second}</span>
        {unread ? (
          <span className="chat-unread" aria-label={t('Ungelesen')}>
            {count ? (count >= 50 ? '50+' : String(count)) : '•'}
          </span>
        ) : null}
      </button>
      <button type="button" className="chat-room-menu" aria-label={t('Weitere Aktionen')} onClick={(event) => onMenu(event.currentTarget)}>
        ⋯
      </button>
    </li>
  );
}
