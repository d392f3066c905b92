/**
 * The chat view's „Teams“ area: the Microsoft Teams teams of a Microsoft 365
 * mailbox with their channels, and the Webex teams, which Webex has no list
 * of and are read off the rooms that carry a team. Teams and channels each
 * need a Microsoft consent of their own; a missing one shows as an offer to
 * give it instead of an error. Archived Microsoft teams only link to Teams.
 * Choosing a channel or a Webex team is the view's business (it opens a room).
 */
import { useEffect, useMemo, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import {
  listJoinedTeams,
  listTeamChannels,
  TEAMS_CHANNEL_SCOPES,
  TEAMS_CHAT_SCOPES,
  TEAMS_PHOTO_SCOPES,
  TEAMS_PRESENCE_SCOPES,
  TEAMS_TEAM_SCOPES,
  type JoinedTeam,
  type TeamsChannel,
} from '../teams/channels.ts';
import { groupRoomsByTeam, type WebexTeamGroup } from '../webex/teamRooms.ts';
import type { ChatRoom } from '../types.ts';
import { avatarColour, initials } from './roomState.ts';

const isConsent = (err: unknown) => err instanceof Error && err.name === 'ConsentRequiredError';
const askConsent = (scopes: readonly string[]) => import('../../backends/graph/msSignIn.ts').then((signIn) => signIn.requestConsent(scopes));

type Load<T> = { state: 'loading' } | { state: 'done'; value: T } | { state: 'consent' } | { state: 'failed'; error: string };

// The joined teams are read once per page: the area is opened and closed often, the teams change rarely.
let joined: Promise<JoinedTeam[]> | null = null;

/** A Webex team's unread count: each unread room counts with its count, at least 1. */
export function teamUnread(group: WebexTeamGroup, unread: ReadonlySet<string>, counts: Readonly<Record<string, number>>): number {
  return group.rooms.filter((room) => unread.has(room.id)).reduce((sum, room) => sum + Math.max(1, counts[room.id] ?? 0), 0);
}

/** The team's oldest room, the one its tile opens. */
export function oldestRoom(group: WebexTeamGroup): ChatRoom {
  return group.rooms.reduce((first, room) => ((room.created ?? '\uffff') < (first.created ?? '\uffff') ? room : first));
}

/** The room list's offer to show the Teams chats too, while Microsoft has not been asked for them. */
export function TeamsChatsConsent({ onError }: { onError(text: string): void }) {
  return (
    <div className="chat-hint">
      <p>{t('Auch Ihre Microsoft-Teams-Chats hier anzeigen?')}</p>
      <button type="button" onClick={() => void askConsent([...TEAMS_CHAT_SCOPES, ...TEAMS_PRESENCE_SCOPES, ...TEAMS_PHOTO_SCOPES]).catch((err: unknown) => onError(errorMessage(err)))}>
        {t('Verbinden')}
      </button>
    </div>
  );
}

export interface TeamsAreaProps {
  microsoft: boolean;
  rooms: readonly ChatRoom[];
  unread: ReadonlySet<string>;
  counts: Readonly<Record<string, number>>;
  onOpenWebexTeam(team: WebexTeamGroup): void;
  onOpenChannel(team: JoinedTeam, channel: TeamsChannel): void;
  onError(text: string): void;
}

function TeamTile({ name, sub, badge, onClick }: { name: string; sub: string; badge?: number; onClick(): void }) {
  return (
    <li>
      <button type="button" className="chat-room-main chat-team" onClick={onClick}>
        <span className="chat-avatar" style={{ background: avatarColour(name) }} aria-hidden="true">
          {initials(name)}
        </span>
        <span className="chat-room-title">{name}</span>
        {badge ? <span className="chat-unread">{badge}</span> : null}
        <span className="chat-room-sub">{sub}</span>
      </button>
    </li>
  );
}

function ChannelList({ team, onBack, onOpen }: { team: JoinedTeam; onBack(): void; onOpen(channel: TeamsChannel): void }) {
  const [channels, setChannels] = useState<Load<TeamsChannel[]>>({ state: 'loading' });
  useEffect(() => {
    let live = true;
    listTeamChannels(team.id).then(
      (value) => live && setChannels({ state: 'done', value }),
      (err: unknown) => live && setChannels(isConsent(err) ? { state: 'consent' } : { state: 'failed', error: errorMessage(err) }),
    );
    return () => {
      live = false;
    };
  }, [team.id]);
  return (
    <section className="chat-channels" aria-label={t('Kanäle in {team}', { team: team.name })}>
      <div className="chat-rooms-head">
        <button type="button" aria-label={t('Zurück')} onClick={onBack}>
          ←
        </button>
        <h3>{t('Kanäle in {team}', { team: team.name })}</h3>
      </div>
      {channels.state === 'loading' ? <p className="chat-muted">{t('Wird geladen …')}</p> : null}
      {channels.state === 'failed' ? <p className="chat-error" role="alert">{channels.error}</p> : null}
      {channels.state === 'consent' ? (
        <div className="chat-hint">
          <p>{t('Um Kanäle hier zu lesen und zu schreiben, muss Microsoft das einmalig freigeben (je nach Organisation durch die IT).')}</p>
          <button type="button" onClick={() => void askConsent(TEAMS_CHANNEL_SCOPES).catch(() => undefined)}>
            {t('Verbinden')}
          </button>
        </div>
      ) : null}
      {channels.state === 'done' ? (
        <ul className="chat-room-list">
          {channels.value.map((channel) => (
            <li key={channel.id}>
              <button type="button" className="chat-room-main chat-channel" onClick={() => onOpen(channel)}>
                <span className="chat-avatar" style={{ background: avatarColour(team.name) }} aria-hidden="true">
                  #
                </span>
                <span className="chat-room-title">{channel.name}</span>
                <span className="chat-room-sub">{channel.description ?? ''}</span>
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}

export function TeamsArea({ microsoft, rooms, unread, counts, onOpenWebexTeam, onOpenChannel, onError }: TeamsAreaProps) {
  const [teams, setTeams] = useState<Load<JoinedTeam[]> | null>(microsoft ? { state: 'loading' } : null);
  const [chosen, setChosen] = useState<JoinedTeam | null>(null);
  const [text, setText] = useState('');

  useEffect(() => {
    if (!microsoft) return;
    let live = true;
    joined ??= listJoinedTeams();
    joined.then(
      (value) => live && setTeams({ state: 'done', value }),
      (err: unknown) => {
        joined = null;
        if (!live) return;
        if (isConsent(err)) setTeams({ state: 'consent' });
        else {
          setTeams({ state: 'done', value: [] });
          onError(errorMessage(err));
        }
      },
    );
    return () => {
      live = false;
    };
  }, [microsoft]); // eslint-disable-line react-hooks/exhaustive-deps

  const webex = useMemo(() => groupRoomsByTeam(rooms.filter((room) => room.service === 'webex')), [rooms]);
  if (chosen) return <ChannelList team={chosen} onBack={() => setChosen(null)} onOpen={(channel) => onOpenChannel(chosen, channel)} />;

  const needle = text.trim().toLowerCase();
  const matches = (name: string) => needle === '' || name.toLowerCase().includes(needle);
  const microsoftTeams = teams?.state === 'done' ? teams.value.filter((team) => matches(team.name)) : [];
  const active = microsoftTeams.filter((team) => !team.archived);
  const archived = microsoftTeams.filter((team) => team.archived);
  const webexShown = webex.filter((group) => matches(group.name));
  const none = teams?.state !== 'loading' && teams?.state !== 'consent' && microsoftTeams.length === 0 && webex.length === 0;

  return (
    <section className="chat-teams" aria-label={t('Teams')}>
      <input type="search" className="chat-search" aria-label={t('Teams durchsuchen')} placeholder={t('Teams durchsuchen')} value={text} onChange={(event) => setText(event.target.value)} />
      {teams?.state === 'loading' ? <p className="chat-muted">{t('Wird geladen …')}</p> : null}
      {teams?.state === 'consent' ? (
        <div className="chat-hint">
          <p>{t('Auch Ihre Microsoft-Teams-Teams hier anzeigen?')}</p>
          <button type="button" onClick={() => void askConsent(TEAMS_TEAM_SCOPES).catch((err: unknown) => onError(errorMessage(err)))}>
            {t('Microsoft Teams verbinden')}
          </button>
        </div>
      ) : null}
      {none ? <p className="chat-muted">{t('Sie sind in keinem Team.')}</p> : null}
      <ul className="chat-room-list" aria-label={t('Microsoft Teams')}>
        {active.map((team) => (
          <TeamTile key={team.id} name={team.name} sub={team.description ?? t('Microsoft Teams')} onClick={() => setChosen(team)} />
        ))}
      </ul>
      {archived.length > 0 ? (
        <details className="chat-archived">
          <summary>{t('{n} archivierte Teams', { n: archived.length })}</summary>
          <ul className="chat-room-list">
            {archived.map((team) => (
              <li key={team.id}>
                {team.webUrl ? (
                  <a href={team.webUrl} target="_blank" rel="noopener noreferrer">
                    {team.name}
                  </a>
                ) : (
                  <span>{team.name}</span>
                )}
              </li>
            ))}
          </ul>
        </details>
      ) : null}
      <ul className="chat-room-list" aria-label={t('Webex-Teams')}>
        {webexShown.map((group) => (
          <TeamTile
            key={group.id}
            name={group.name}
            sub={group.rooms.length === 1 ? t('1 Raum') : t('{n} Räume', { n: group.rooms.length })}
            badge={teamUnread(group, unread, counts)}
            onClick={() => onOpenWebexTeam(group)}
          />
        ))}
      </ul>
    </section>
  );
}
