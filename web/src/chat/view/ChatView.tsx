/**
 * The messenger screen: the merged room list of every connected chat
 * service beside the open room. It attaches to the live coordinator while
 * shown, keeps the seen map (nothing counts as unread on a first start, the
 * open room is seen up to its newest message while the page is visible),
 * reloads the open room on its poll, on catch-ups and on live activity, and
 * shows a just-delivered message even before the service lists it. The room
 * pane, composer and message actions are split into their own files; this
 * one holds the state that ties them together.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { appActions } from '../../core/appActions.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { readSessionState, writeSessionState } from '../../core/sessionState.ts';
import { Modal } from '../../ui/Modal.tsx';
import { openContextMenu } from '../../ui/contextMenu.tsx';
import { useBackButtonClose } from '../../ui/narrowScreen.ts';
import { channelRoomId } from '../teams/channels.ts';
import { groupRoomsByTeam } from '../webex/teamRooms.ts';
import { chatCache } from '../cache.ts';
import { loadOlderUntil, mergeHistory } from '../history.ts';
import { useChatHub, useChatOutbox } from '../hooks.ts';
import { CHAT_CATCHUP_EVENT, chatLive, openRoomPollInterval } from '../live.ts';
import type { ChatOpenTarget } from '../openRequest.ts';
import { chatSeen, countRoomUnread, roomSeenUntil, saveChatSeen } from '../seen.ts';
import type { ChatMember, ChatMessage, ChatPin, ChatRoom } from '../types.ts';
import { seenWithBaseline, unreadRooms } from '../unread.ts';
import { webexUuid } from '../webex/client.ts';
import { ChatSearch } from './ChatSearch.tsx';
import { markSeen, useSeenMap } from './seenMap.ts';
import { Composer, type ComposerHandle } from './Composer.tsx';
import { ForwardDialog } from './ForwardDialog.tsx';
import { useFileSendConsent } from './fileConsent.ts';
import { DEFAULT_REACTIONS } from './composerText.ts';
import { meetingRequest, messageMenu, reactTo, saveEdit, type ActionContext } from './messageActions.ts';
import { MessageList } from './MessageList.tsx';
import type { ViewChatFile } from './MessageFiles.tsx';
import { MessengerConnections } from './MessengerConnections.tsx';
import { externalMembers, ownDomains, useRoomPeople } from './people.ts';
import { unseenLabel, useReadingPosition } from './readingPosition.ts';
import { useOlderMessages } from './olderMessages.ts';
import { avatarCacheOf } from './roomAvatars.ts';
import { RoomRow, roomName } from './RoomRow.tsx';
import { CHAT_SERVICE_LABELS } from './serviceIcons.tsx';
import { oldestRoom, TeamsArea, TeamsChatsConsent } from './TeamsArea.tsx';
import { RoomHeader } from './RoomHeader.tsx';
import { FAVORITES_KEY, filterRooms, mergeRooms, readFavorites, readSaved, readSearchScope, SAVED_KEY, SEARCH_SCOPE_KEY, toggleStored, type RoomFilter, type SearchScope } from './roomState.ts';
import { writeStorage } from '../../core/syncedKeys.ts';
import './chat.css';

export interface ChatViewProps {
  services: { account: { kind: string; address: string }; sharedAccounts: readonly { address: string }[] };
  online: boolean;
  onNotice(text: string): void;
  openWith?: ChatOpenTarget | null;
  onOpenedWith?: () => void;
  onShareMail?: (subject: string, body: string) => void;
  /** Translates a text into the interface language (the browser's translator or the AI). */
  translate?: (text: string) => Promise<string>;
  /** Shows a message's file in the main screen's file viewer. */
  viewFile: ViewChatFile;
}

const JUST_SENT_MS = 120_000;
const justSent = new Map<string, { at: number; message: ChatMessage }[]>();
const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const serviceName = (id: string) => CHAT_SERVICE_LABELS[id] ?? id;

export function ChatView({ services, online: screenOnline, onNotice, openWith, onOpenedWith, onShareMail, translate, viewFile }: ChatViewProps) {
  const { hub, snap } = useChatHub(services.account.kind, { chatOpen: true });
  // The main screen's state or the browser's, whichever noticed the lost network first.
  const online = screenOnline && snap.online;
  const outbox = useChatOutbox();
  const seen = useSeenMap();
  const [pseudo, setPseudo] = useState<ChatRoom[]>([]);
  const [openId, setOpenId] = useState<string | null>(() => {
    const stored = readSessionState<string>('chat-room');
    return typeof stored === 'string' && !stored.startsWith('mailto:') ? stored : null;
  });
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [members, setMembers] = useState<ChatMember[]>([]);
  const [myIds, setMyIds] = useState<ReadonlySet<string>>(new Set(['me']));
  const [myEmails, setMyEmails] = useState<readonly string[]>([]);
  const [meKnown, setMeKnown] = useState(false);
  const [filter, setFilter] = useState<RoomFilter>('all');
  const [team, setTeam] = useState<string | undefined>(undefined);
  const [area, setArea] = useState<'chats' | 'teams'>(() => (readSessionState<string>('chat-area') === 'teams' ? 'teams' : 'chats'));
  const [search, setSearch] = useState('');
  const [scope, setScope] = useState<SearchScope>(readSearchScope);
  const [pins, setPins] = useState<ChatPin[]>([]);
  const [error, setError] = useState('');
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [favorites, setFavorites] = useState(readFavorites);
  const [saved, setSaved] = useState(() => new Set(readSaved()));
  const [translations, setTranslations] = useState<Map<string, string>>(new Map());
  const [replyTo, setReplyTo] = useState<ChatMessage | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [forwarding, setForwarding] = useState<ChatMessage | null>(null);
  const [typing, setTyping] = useState<Record<string, Record<string, { until: number; name?: string }>>>({});
  const [newChat, setNewChat] = useState<string | null>(null);
  const [newChatService, setNewChatService] = useState<'msteams' | 'webex'>('msteams');
  const [busy, setBusy] = useState('');
  const [adding, setAdding] = useState(false);
  const [inRoom, setInRoom] = useState<string | null>(null);
  const [savedOnly, setSavedOnly] = useState(false);
  const boundary = useRef<string | undefined>(undefined);
  const loadSeq = useRef(0);
  const composer = useRef<ComposerHandle>(null);
  const pane = useRef<HTMLDivElement>(null);
  // On narrow screens the back button closes the room; the list then stays.
  const closed = useRef(false);

  const rooms = useMemo(() => mergeRooms(pseudo, snap.rooms), [pseudo, snap.rooms]);
  const room = rooms.find((r) => r.id === openId) ?? null;
  const unread = useMemo(() => new Set(unreadRooms(rooms, seen, openId ?? undefined).map((r) => r.id)), [rooms, seen, openId]);
  const visible = () => document.visibilityState !== 'hidden';
  const showError = useCallback((text: string) => setError(navigator.onLine === false ? '' : text), []);
  useFileSendConsent(showError);
  const roomRef = useRef(room);
  roomRef.current = room;
  const senders = useMemo(() => [...new Set(messages.map((m) => m.personId).filter((id): id is string => !!id))], [messages]);
  const { direct, faces, people, remember } = useRoomPeople(hub, rooms, myIds, meKnown, senders);
  const history = useOlderMessages(hub, room?.id ?? null, messages, inRoom !== null || savedOnly, pane, showError);
  const reading = useReadingPosition(pane, room?.id ?? null, history.listed);
  const avatars = useMemo(() => avatarCacheOf(hub, chatCache()), [hub]);
  const webexTeams = useMemo(() => groupRoomsByTeam(rooms.filter((r) => r.service === 'webex')), [rooms]);

  useEffect(() => writeSessionState('chat-area', area), [area]);
  const closeRoom = () => {
    closed.current = true;
    setOpenId(null);
  };
  // On narrow screens the open room covers the list; Back closes it.
  useBackButtonClose(room !== null, closeRoom, 'chat');

  useEffect(() => {
    setMeKnown(false);
    void hub.me().then(
      (me) => {
        setMyIds(new Set(['me', me.id]));
        setMyEmails(me.emails);
        setMeKnown(true);
      },
      () => setMeKnown(true),
    );
  }, [hub]);

  // The first list creates the seen map; the open room stays while it exists, else the first one opens.
  useEffect(() => {
    if (!snap.rooms) return;
    if (snap.rooms.length > 0) seenWithBaseline(snap.rooms);
    if (openId && (rooms.some((r) => r.id === openId) || openId.startsWith('mailto:') || openId.startsWith('teamsch:'))) return;
    if (openId === null && closed.current) return;
    const first = rooms[0];
    if (first) setOpenId(first.id);
  }, [snap.rooms, rooms, openId]);

  useEffect(() => {
    if (openId && !openId.startsWith('mailto:')) writeSessionState('chat-room', openId);
  }, [openId]);

  // Unread counts of up to 15 rooms; a room whose newer messages are all the user's own is seen.
  useEffect(() => {
    let cancelled = false;
    const list = unreadRooms(rooms, seen, openId ?? undefined).slice(0, 15);
    void Promise.all(
      list.map(async (r) => {
        const n = await countRoomUnread(hub, r, roomSeenUntil(r, seen), 'me').catch(() => 0);
        if (n === 0 && r.lastActivity) markSeen(hub, r, r.lastActivity);
        return [r.id, n] as const;
      }),
    ).then((entries) => {
      if (!cancelled) setCounts(Object.fromEntries(entries));
    });
    return () => {
      cancelled = true;
    };
  }, [hub, rooms, seen, openId]);

  const loadRoom = useCallback(
    async (target: ChatRoom) => {
      if (target.id.startsWith('mailto:')) return;
      loadSeq.current += 1;
      const seq = loadSeq.current;
      const current = () => seq === loadSeq.current;
      const cached = await chatCache().loadMessages(target.id).catch(() => [] as ChatMessage[]);
      try {
        const fresh = await hub.listMessages(target.id, 50);
        const newestCached = cached.at(-1)?.created;
        const older = await loadOlderUntil(fresh, newestCached, hub.canListOlder(target.id) ? (before) => hub.listOlder(target.id, before) : undefined);
        let list = mergeHistory(cached, older.list, 50);
        const newest = list.at(-1)?.created ?? '';
        const ids = new Set(list.map((m) => m.id));
        const recent = (justSent.get(target.id) ?? []).filter((entry) => Date.now() - entry.at < JUST_SENT_MS);
        justSent.set(target.id, recent);
        list = [...list, ...recent.map((entry) => entry.message).filter((m) => !ids.has(m.id) && m.created >= newest)];
        if (!current()) return;
        setMessages(list);
        void chatCache().saveMessages(target.id, list).catch(() => undefined);
        const last = list.at(-1);
        if (last && visible()) markSeen(hub, target, last.created > (target.lastActivity ?? '') ? last.created : (target.lastActivity ?? last.created), last.id);
        setError('');
      } catch (err) {
        if (!current()) return;
        setMessages((shown) => (shown.length > 0 ? shown : cached));
        showError(errorMessage(err));
      }
    },
    [hub, showError],
  );

  const loadPins = useCallback(
    (target: ChatRoom) => {
      if (target.id.startsWith('mailto:') || !hub.capabilities(target.id).pin) return;
      void hub.pinned(target.id).then(
        (list) => roomRef.current?.id === target.id && setPins(list),
        () => undefined,
      );
    },
    [hub],
  );

  // Opening a room: a clean pane, the reading boundary, members, then the messages.
  useEffect(() => {
    if (!room) return;
    setMessages([]);
    setReplyTo(null);
    setEditing(null);
    setInRoom(null);
    setSavedOnly(false);
    boundary.current = roomSeenUntil(room, chatSeen());
    setMembers([]);
    setPins([]);
    loadPins(room);
    if (!room.id.startsWith('mailto:')) {
      void hub.members(room.id).then(setMembers, () => undefined);
      void chatCache()
        .loadMessages(room.id)
        .then((cached) => setMessages((shown) => (shown.length > 0 ? shown : cached)), () => undefined);
    }
    void loadRoom(room);
    // Only a change of the open room reopens it.
  }, [room?.id, hub]); // eslint-disable-line react-hooks/exhaustive-deps

  // Reload triggers: the poll, catch-ups, and the room list showing newer activity.
  useEffect(() => {
    if (!room) return;
    const live = room.service !== 'msteams' && snap.live[room.service] === true;
    const every = openRoomPollInterval({ online, visible: visible(), live });
    const timer = every === undefined ? undefined : setInterval(() => roomRef.current && void loadRoom(roomRef.current), every);
    const catchUp = () => roomRef.current && void loadRoom(roomRef.current);
    window.addEventListener(CHAT_CATCHUP_EVENT, catchUp);
    return () => {
      if (timer !== undefined) clearInterval(timer);
      window.removeEventListener(CHAT_CATCHUP_EVENT, catchUp);
    };
  }, [room?.id, room?.service, online, snap.live, loadRoom]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (room && room.lastActivity && messages.length > 0 && room.lastActivity > messages.at(-1)!.created) void loadRoom(room);
  }, [room?.lastActivity]); // eslint-disable-line react-hooks/exhaustive-deps

  // Live events: typing lines, and activity reloading the open room after short delays.
  useEffect(() => {
    const delays: ReturnType<typeof setTimeout>[] = [];
    const stop = hub.live({
      typing: (roomId, person, on, name) =>
        setTyping((map) => {
          const entries = { ...(map[roomId] ?? {}) };
          if (on) entries[person] = { until: Date.now() + 10_000, ...(name ? { name } : {}) };
          else delete entries[person];
          return { ...map, [roomId]: entries };
        }),
      activity: (roomId, person) => {
        if (person) setTyping((map) => (map[roomId]?.[person] ? { ...map, [roomId]: Object.fromEntries(Object.entries(map[roomId]!).filter(([id]) => id !== person)) } : map));
        for (const timer of delays.splice(0)) clearTimeout(timer);
        for (const wait of [400, 2500, 8000]) {
          delays.push(
            setTimeout(() => {
              const open = roomRef.current;
              if (!open) return;
              // Webex live events name the conversation by its uuid.
              const matches = open.id === roomId || (open.service === 'webex' && webexUuid(open.id) === roomId) || (roomId.endsWith(':*') && open.id.startsWith(roomId.slice(0, -1)));
              if (matches) void loadRoom(open);
              void chatLive.refresh(true);
            }, wait),
          );
        }
      },
      status: (service, connected) => chatLive.setLive(service, connected),
    });
    const sweep = setInterval(() => {
      setTyping((map) => {
        const now = Date.now();
        let changed = false;
        const next: typeof map = {};
        for (const [roomId, entries] of Object.entries(map)) {
          next[roomId] = Object.fromEntries(Object.entries(entries).filter(([, entry]) => entry.until > now || !(changed = true)));
        }
        return changed ? next : map;
      });
    }, 2000);
    return () => {
      stop();
      clearInterval(sweep);
      for (const timer of delays) clearTimeout(timer);
    };
  }, [hub, loadRoom]);

  // A delivered message shows at once; a "mailto:" room becomes the real room.
  useEffect(
    () =>
      chatLive.outbox.onDelivered((item, sent) => {
        const entries = justSent.get(item.roomId) ?? [];
        for (const message of sent) entries.push({ at: Date.now(), message });
        justSent.set(item.roomId, entries);
        const open = roomRef.current;
        if (open && open.id === item.roomId) {
          const real = sent[0]?.roomId;
          if (item.roomId.startsWith('mailto:') && real && real !== item.roomId) {
            setOpenId(real);
            void chatLive.refresh(true);
          } else setMessages((list) => [...list, ...sent.filter((m) => !list.some((shown) => shown.id === m.id))]);
        }
      }),
    [],
  );

  // openWith: a room, or a person whose direct room (or a new "mailto:" room) opens.
  useEffect(() => {
    if (!openWith) return;
    if ('roomId' in openWith) {
      setFilter('all');
      setOpenId(openWith.roomId);
      onOpenedWith?.();
      return;
    }
    const address = openWith.email.trim().toLowerCase();
    void hub
      .findPersonByEmail(address)
      .catch(() => null)
      .then((person) => {
        const names = [person?.displayName, openWith.name, address].filter((n): n is string => !!n).map((n) => n.toLowerCase());
        const found = rooms.find((r) => r.type === 'direct' && ((person && direct[r.id] === person.id) || names.includes(r.title.toLowerCase())));
        if (found) setOpenId(found.id);
        else openMailto(address, person?.displayName || openWith.name || address, person?.id);
        onOpenedWith?.();
      });
  }, [openWith]); // eslint-disable-line react-hooks/exhaustive-deps

  const openMailto = (address: string, title: string, personId?: string) => {
    const id = 'mailto:' + address;
    setPseudo((list) => (list.some((r) => r.id === id) ? list : [{ id, title, type: 'direct', service: 'webex' }, ...list]));
    if (personId) remember(id, personId);
    setArea('chats');
    setOpenId(id);
  };

  /** A directory person: the direct room with them, else a new "mailto:" room. */
  const openPerson = (person: { id: string; displayName: string; emails: readonly string[] }) => {
    const found = rooms.find((r) => r.type === 'direct' && direct[r.id] === person.id);
    if (found) setOpenId(found.id);
    else if (person.emails[0]) openMailto(person.emails[0].toLowerCase(), person.displayName || person.emails[0], person.id);
    setSearch('');
  };

  const openChannel = (teamName: string, teamId: string, channel: { id: string; name: string }) => {
    const id = channelRoomId(teamId, channel.id);
    setPseudo((list) => (list.some((r) => r.id === id) ? list : [{ id, title: `${teamName} › ${channel.name}`, type: 'group', service: 'msteams' }, ...list]));
    setFilter('all');
    setArea('chats');
    setOpenId(id);
  };

  const startNewChat = async (value: string) => {
    const address = value.trim().toLowerCase();
    if (!ADDRESS.test(address)) {
      setError(t('Bitte eine gültige E-Mail-Adresse angeben.'));
      return;
    }
    setError('');
    if (hub.services.includes('msteams') && (newChatService === 'msteams' || !hub.services.includes('webex'))) {
      setBusy(t('Wird angelegt …'));
      try {
        const id = await hub.startTeamsChat(address);
        await chatLive.refresh(true);
        setOpenId(id);
        setNewChat(null);
      } catch (err) {
        showError(errorMessage(err));
      } finally {
        setBusy('');
      }
      return;
    }
    openMailto(address, address);
    setNewChat(null);
  };

  const rowMenu = (target: ChatRoom, anchor: Element) => {
    const isOpen = target.id === openId;
    const isUnread = unread.has(target.id);
    const reason = !target.lastActivity ? t('Noch keine Nachrichten') : isOpen ? t('Unterhaltung ist gerade geöffnet') : false;
    openContextMenu(
      [
        !isOpen && { id: 'open', label: t('Öffnen'), run: () => setOpenId(target.id) },
        {
          id: 'read',
          label: isUnread ? t('Als gelesen markieren') : t('Als ungelesen markieren'),
          disabled: reason,
          run: () => {
            const seenNow = chatSeen() ?? {};
            if (isUnread) markSeen(hub, target, target.lastActivity!);
            else {
              seenNow[target.id] = new Date(new Date(target.lastActivity!).getTime() - 1000).toISOString();
              saveChatSeen(seenNow);
            }
          },
        },
        {
          id: 'favorite',
          label: favorites.includes(target.id) ? t('Aus Favoriten entfernen') : t('Zu Favoriten hinzufügen'),
          run: () => setFavorites(toggleStored(FAVORITES_KEY, target.id)),
        },
      ],
      anchor,
    );
  };

  const shown = filterRooms(rooms, filter, search, unread, scope, team);
  const favRows = filter === 'teams' ? [] : shown.filter((r) => favorites.includes(r.id));
  const otherRows = filter === 'teams' ? shown : shown.filter((r) => !favorites.includes(r.id));
  const hasPublic = rooms.some((r) => r.isPublic);
  const extraErrors = [...hub.extraErrors.keys()].map(serviceName);
  const connected = hub.services;

  const facesOf = (roomId: string) => (faces[roomId]?.ids ?? []).map((id) => people.get(id)).filter((p): p is NonNullable<typeof p> => !!p && p.displayName !== '');
  const personOf = (roomId: string) => (direct[roomId] ? people.get(direct[roomId]!) : undefined);
  const row = (r: ChatRoom) => (
    <RoomRow
      key={r.id}
      room={r}
      open={r.id === openId}
      unread={unread.has(r.id)}
      count={counts[r.id]}
      person={personOf(r.id)}
      faces={facesOf(r.id)}
      teamName={r.teamId ? webexTeams.find((group) => group.id === r.teamId)?.name : undefined}
      avatars={avatars}
      onOpen={() => setOpenId(r.id)}
      onMenu={(anchor) => rowMenu(r, anchor)}
    />
  );

  const caps = room ? hub.capabilities(room.id) : null;
  const mayWrite = room !== null && !room.isReadOnly && (!room.isAnnouncementOnly || members.some((m) => myIds.has(m.id) && m.isModerator));
  const ctx: ActionContext | null = room
    ? {
        hub,
        room,
        mayWrite,
        saved,
        translated: new Set(translations.keys()),
        setMessages,
        reload: () => void loadRoom(room),
        onError: showError,
        onNotice,
        reply: (message) => {
          setReplyTo(message);
          composer.current?.focus();
        },
        edit: setEditing,
        toggleSaved: (id) => setSaved(new Set(toggleStored(SAVED_KEY, id))),
        toggleTranslation: (message) => {
          if (translations.has(message.id)) {
            setTranslations((map) => {
              const next = new Map(map);
              next.delete(message.id);
              return next;
            });
            return;
          }
          const failed = () => showError(t('Übersetzen geht nur mit dem Übersetzer des Browsers oder einem eingerichteten KI-Assistenten.'));
          if (!translate) return failed();
          void translate(message.text).then((text) => (text ? setTranslations((map) => new Map(map).set(message.id, text)) : failed()), failed);
        },
        forward: setForwarding,
        pins,
        reloadPins: () => loadPins(room),
        ...(onShareMail ? { onShareMail } : {}),
      }
    : null;
  const needle = (inRoom ?? '').trim().toLowerCase();
  const shownMessages = history.listed.filter((m) => (!savedOnly || saved.has(m.id)) && (needle === '' || m.text.toLowerCase().includes(needle)));
  const roomOutbox = room ? outbox.filter((item) => item.roomId === room.id) : [];
  const external = room ? externalMembers(members, myIds, ownDomains([...myEmails, services.account.address, ...services.sharedAccounts.map((a) => a.address)])) : [];
  const planMeeting = room ? () => appActions().newEvent?.(meetingRequest({ hub, room, members, myIds, onNotice, onError: showError, reload: () => void loadRoom(room) })) : undefined;
  const typingNames = room
    ? Object.entries(typing[room.id] ?? (room.service === 'webex' ? typing[webexUuid(room.id)] : undefined) ?? {})
        .filter(([person]) => !myIds.has(person))
        .map(([person, entry]) => entry.name ?? messages.find((m) => m.personId === person || (room.service === 'webex' && m.personId !== undefined && webexUuid(m.personId) === person))?.personName ?? t('Jemand'))
    : [];

  if (snap.rooms !== null && connected.length === 0 && pseudo.length === 0) {
    return (
      <div className="chat-view chat-empty">
        <MessengerConnections accountKind={services.account.kind} />
      </div>
    );
  }

  return (
    <div className={'chat-view' + (room ? ' has-room' : '')}>
      <section className="chat-rooms" aria-label={t('Chats')}>
        <header className="chat-rooms-head">
          <h2>{t('Chat')}</h2>
          <button type="button" title={t('Messenger hinzufügen')} aria-label={t('Messenger hinzufügen')} onClick={() => setAdding(true)}>
            +
          </button>
          {connected.includes('webex') || connected.includes('msteams') ? (
            <button type="button" onClick={() => setNewChat('')}>
              {t('Neuer Chat')}
            </button>
          ) : null}
        </header>
        {!online ? <div className="chat-offline" role="status">{t('Offline – Sie sehen den zuletzt geladenen Stand. Nachrichten gehen raus, sobald wieder Netz da ist.')}</div> : null}
        {online && extraErrors.length > 0 ? (
          <div className="chat-hint-error">{t('Nicht erreichbar oder Anmeldung abgelaufen: {services} – in den Einstellungen › Messenger neu verbinden.', { services: extraErrors.join(', ') })}</div>
        ) : null}
        {hub.teamsNeedsConsent ? <TeamsChatsConsent onError={showError} /> : null}
        {newChat !== null ? (
          <form
            className="chat-new"
            noValidate
            onSubmit={(event) => {
              event.preventDefault();
              void startNewChat(newChat);
            }}
          >
            <input type="email" aria-label={t('E-Mail-Adresse')} placeholder={t('E-Mail-Adresse')} value={newChat} onChange={(event) => setNewChat(event.target.value)} autoFocus />
            {connected.includes('webex') && connected.includes('msteams') ? (
              <select aria-label={t('Dienst')} value={newChatService} onChange={(event) => setNewChatService(event.target.value === 'webex' ? 'webex' : 'msteams')}>
                <option value="msteams">{serviceName('msteams')}</option>
                <option value="webex">{serviceName('webex')}</option>
              </select>
            ) : null}
            <button type="submit" disabled={busy !== ''}>
              {busy || t('Chat starten')}
            </button>
            <button type="button" onClick={() => setNewChat(null)}>
              {t('Abbrechen')}
            </button>
          </form>
        ) : null}
        <div className="chat-area-switch" role="tablist" aria-label={t('Bereich')}>
          {(
            [
              ['chats', t('Chats')],
              ['teams', t('Teams')],
            ] as const
          ).map(([id, label]) => (
            <button key={id} type="button" role="tab" aria-selected={area === id} onClick={() => setArea(id)}>
              {label}
            </button>
          ))}
        </div>
        {area === 'teams' ? (
          <TeamsArea
            microsoft={services.account.kind === 'graph'}
            rooms={rooms}
            unread={unread}
            counts={counts}
            onError={showError}
            onOpenChannel={(joined, channel) => openChannel(joined.name, joined.id, channel)}
            onOpenWebexTeam={(group) => {
              setTeam(group.id);
              setFilter('teams');
              setArea('chats');
              setOpenId(oldestRoom(group).id);
            }}
          />
        ) : (
          <>
            <div className="chat-search-row">
              <input type="search" className="chat-search" aria-label={t('Chats durchsuchen')} placeholder={t('Chats durchsuchen')} value={search} onChange={(event) => setSearch(event.target.value)} />
              {search.trim() !== '' ? (
                <select
                  aria-label={t('Suchen in')}
                  value={scope}
                  onChange={(event) => {
                    const next = event.target.value === 'people' || event.target.value === 'content' ? event.target.value : 'all';
                    writeStorage(SEARCH_SCOPE_KEY, next);
                    setScope(next);
                  }}
                >
                  <option value="all">{t('Alles')}</option>
                  <option value="people">{t('Personen & Gruppen')}</option>
                  <option value="content">{t('Inhalte')}</option>
                </select>
              ) : null}
            </div>
            <ChatSearch
              hub={hub}
              rooms={rooms}
              text={search}
              scope={scope}
              onError={showError}
              onOpenPerson={openPerson}
              onOpenMessage={(message) => {
                reading.flash(message.roomId, message.id);
                setFilter('all');
                setOpenId(message.roomId);
              }}
            />
            <div className="chat-filters" role="tablist">
              {(
                [
                  ['all', t('Alle')],
                  ['unread', unread.size > 0 ? `${t('Ungelesen')} (${unread.size})` : t('Ungelesen')],
                  ['direct', t('Direkt')],
                  ['group', t('Bereiche')],
                  ...(webexTeams.length > 0 ? [['teams', t('Teams')] as const] : []),
                  ...(hasPublic ? [['public', t('Öffentlich')] as const] : []),
                ] as const
              ).map(([id, label]) => (
                <button
                  key={id}
                  type="button"
                  role="tab"
                  aria-selected={filter === id}
                  onClick={() => {
                    if (id === 'teams' && !webexTeams.some((group) => group.id === team)) setTeam(webexTeams[0]?.id);
                    setFilter(id);
                  }}
                >
                  {label}
                </button>
              ))}
            </div>
            {snap.rooms === null && pseudo.length === 0 ? <p className="chat-muted">{t('Wird geladen …')}</p> : null}
            {favRows.length > 0 ? (
              <>
                <h3 className="chat-group-head">★ {t('Favoriten')}</h3>
                <ul className="chat-room-list">{favRows.map(row)}</ul>
                <h3 className="chat-group-head">{t('Weitere Chats')}</h3>
              </>
            ) : null}
            <ul className="chat-room-list" aria-label={t('Unterhaltungen')}>
              {otherRows.map(row)}
            </ul>
          </>
        )}
        <footer className="chat-marks">
          {connected.includes('webex') ? <p>{t('Webex ist eine Marke der Cisco Systems, Inc. und/oder ihrer Tochtergesellschaften.')}</p> : null}
          {connected.includes('msteams') ? <p>{t('Microsoft Teams ist eine Marke der Microsoft-Unternehmensgruppe.')}</p> : null}
        </footer>
      </section>
      <section
        className="chat-room-pane"
        aria-label={room?.title ?? t('Unterhaltung')}
        onDragOver={(event) => event.preventDefault()}
        onDrop={(event) => {
          event.preventDefault();
          composer.current?.attach([...event.dataTransfer.files]);
        }}
      >
        {room && ctx && caps ? (
          <>
            <RoomHeader
              room={room}
              members={members}
              person={personOf(room.id)}
              faces={facesOf(room.id)}
              pins={pins}
              external={external}
              hasSaved={history.listed.some((m) => saved.has(m.id))}
              savedOnly={savedOnly}
              searching={inRoom !== null}
              onBack={closeRoom}
              onSavedOnly={() => setSavedOnly((v) => !v)}
              onSearch={() => setInRoom((v) => (v === null ? '' : null))}
              onMeeting={appActions().newEvent ? planMeeting : undefined}
              onPin={(pin) => reading.flash(room.id, pin.messageId)}
            />
            {inRoom !== null ? (
              <div className="chat-in-room">
                <input type="search" aria-label={t('In diesem Chat suchen')} placeholder={t('In diesem Chat suchen')} value={inRoom} autoFocus onChange={(event) => setInRoom(event.target.value)} />
                {inRoom.trim() !== '' ? <span className="chat-muted">{shownMessages.length > 0 ? t('{n} Treffer', { n: shownMessages.length }) : t('Keine Treffer in den geladenen Nachrichten.')}</span> : null}
              </div>
            ) : null}
            {error !== '' ? (
              <div className="chat-error" role="alert">
                {error}
              </div>
            ) : null}
            <div
              className="chat-scroll"
              ref={pane}
              onScroll={() => {
                reading.onScroll();
                history.onScroll();
              }}
            >
              {history.state === 'loading' ? <p className="chat-muted chat-history">{t('Ältere Nachrichten werden geladen …')}</p> : null}
              {history.state === 'end' ? <p className="chat-muted chat-history">{t('Anfang der Unterhaltung')}</p> : null}
              <MessageList
                room={room}
                messages={shownMessages}
                outbox={roomOutbox}
                online={online}
                boundary={boundary.current}
                saved={saved}
                translations={translations}
                reactions={caps.react ? (caps.reactions ?? [...DEFAULT_REACTIONS]) : null}
                editing={editing}
                menuFor={(message) => messageMenu(ctx, message)}
                onReact={(message, emoji) => void reactTo(ctx, message, emoji)}
                onSaveEdit={(message, text) => {
                  setEditing(null);
                  void saveEdit(ctx, message, text);
                }}
                onCancelEdit={() => setEditing(null)}
                onRetry={(id) => void chatLive.outbox.retry(id)}
                onDiscard={(id) => void chatLive.outbox.discard(id)}
                fileSource={hub}
                viewFile={viewFile}
                onError={showError}
              />
            </div>
            {reading.unseen > 0 ? (
              <button type="button" className="chat-jump" title={t('Zur letzten Nachricht')} onClick={reading.toEnd}>
                ↓ {unseenLabel(reading.unseen)}
              </button>
            ) : null}
            {typingNames.length > 0 ? (
              <div className="chat-typing">{typingNames.length === 1 ? t('{name} schreibt …', { name: typingNames[0]! }) : t('{names} schreiben …', { names: typingNames.join(', ') })}</div>
            ) : null}
            {mayWrite ? (
              <Composer
                handle={composer}
                hub={hub}
                room={{ ...room, title: roomName(room, personOf(room.id)) }}
                members={members}
                myIds={myIds}
                replyTo={replyTo}
                onCancelReply={() => setReplyTo(null)}
                onError={showError}
                onSent={reading.toEnd}
                onMeeting={() => planMeeting?.()}
              />
            ) : (
              <div className="chat-readonly">
                {room.isAnnouncementOnly && !room.isReadOnly
                  ? '📢 ' + t('Ankündigungs-Bereich – nur Moderatoren können hier schreiben.')
                  : room.service === 'matrix'
                    ? '🔒 ' + t('Ende-zu-Ende verschlüsselt – lesen und antworten bitte in Element.')
                    : '🔏 ' + t('Dieser Bereich ist schreibgeschützt.')}
              </div>
            )}
          </>
        ) : (
          error !== '' && <div className="chat-error" role="alert">{error}</div>
        )}
      </section>
      {adding ? (
        <Modal title={t('Messenger verbinden')} onClose={() => setAdding(false)} wide>
          <MessengerConnections accountKind={services.account.kind} compact onClose={() => setAdding(false)} />
        </Modal>
      ) : null}
      {forwarding ? (
        <ForwardDialog
          message={forwarding}
          rooms={rooms.filter((r) => r.id !== openId && !r.isReadOnly)}
          onClose={() => setForwarding(null)}
          onChoose={async (target) => {
            setForwarding(null);
            const name = forwarding.personName ?? forwarding.personEmail ?? t('Unbekannt');
            try {
              await hub.sendMessage(target.id, `↪ ${t('Weitergeleitet von {name}', { name })}:\n${forwarding.text}`);
              onNotice(t('Weitergeleitet an {name}', { name: target.title }));
            } catch (err) {
              showError(errorMessage(err));
            }
          }}
        />
      ) : null}
    </div>
  );
}
