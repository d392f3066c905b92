/**
 * The chat hub: every connected chat service behind one room list, one id
 * scheme and one own person "me". Rooms of further services carry
 * "<service>:" before the provider's id (so do their message, parent and
 * person ids), Teams chats "teams:", Teams channels "teamsch:<team>|<channel>";
 * Webex ids stay as they are. Every call is routed by that prefix and the
 * prefix is stripped again on the way in, so no provider ever sees the
 * hub's scheme. A failing service never hides the others.
 */
import { getPref } from '../core/prefs.ts';
import { markText, withText } from '../core/errors.ts';
import type {
  ChatAvatar,
  ChatCapabilities,
  ChatDownload,
  ChatFile,
  ChatFileInfo,
  ChatMember,
  ChatMessage,
  ChatPerson,
  ChatPin,
  ChatProvider,
  ChatRoom,
  HubLiveHandlers,
  TeamsChatClient,
  WebexChatClient,
} from './types.ts';

export const TEXT_NO_FILES_HERE = markText('Dateien bitte direkt im jeweiligen Dienst senden.');
export const TEXT_CHANNEL_FILES = markText('In Kanälen bitte Dateien direkt in Microsoft Teams teilen.');
export const TEXT_PIN_ELSEWHERE = markText('Anheften geht in diesem Dienst nur dort selbst.');
export const TEXT_EDIT_ELSEWHERE = markText('Bearbeiten geht in diesem Dienst nur dort selbst.');
export const TEXT_DELETE_ELSEWHERE = markText('Löschen geht in diesem Dienst nur dort selbst.');
export const TEXT_TEAMS_MISSING = markText('Microsoft Teams ist nicht verbunden.');

/** The largest file each kind of room takes, and the text when a file is larger. */
export const CHAT_SEND_LIMITS = Object.freeze({
  teams: { bytes: 262_144_000, text: markText('Die Datei ist zu groß (höchstens 250 MB).') },
  extra: { bytes: 26_214_400, text: markText('Die Datei ist zu groß (höchstens 25 MB).') },
  webex: { bytes: 104_857_600, text: markText('Die Datei ist zu groß für Webex (höchstens 100 MB).') },
});

const TEAMS_INLINE_MAX = 4_194_304;
const INLINE_IMAGES = ['image/png', 'image/jpeg', 'image/gif'];
const SCAN_ROOMS = 15;
const SCAN_FRESH_MS = 120_000;
const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const NO_RECEIPTS_WHEN_OFF = ['telegram', 'rocketchat', 'nextcloud', 'googlechat'];
const WEBEX_REACTIONS = ['👍', '❤️', '😆', '🎉', '😢'];

const newestFirst = (a: { lastActivity?: string }, b: { lastActivity?: string }) => {
  if (a.lastActivity === b.lastActivity) return 0;
  if (a.lastActivity === undefined) return 1;
  if (b.lastActivity === undefined) return -1;
  return a.lastActivity < b.lastActivity ? 1 : -1;
};
const byCreatedDesc = (a: ChatMessage, b: ChatMessage) => (a.created < b.created ? 1 : a.created > b.created ? -1 : 0);

export interface ChatHubParts {
  webex?: WebexChatClient;
  teams?: TeamsChatClient;
  extras?: ChatProvider[];
  /** A Teams listing failure that asks for consent (its error's name). */
  isTeamsAuthError?: (err: unknown) => boolean;
  now?: () => number;
}

type Route =
  | { kind: 'extra'; provider: ChatProvider; id: string }
  | { kind: 'teams'; id: string }
  | { kind: 'channel'; team: string; channel: string }
  | { kind: 'mailto'; address: string }
  | { kind: 'webex'; id: string };

export class ChatHub {
  readonly webex: WebexChatClient | undefined;
  readonly teams: TeamsChatClient | undefined;
  readonly extras: readonly ChatProvider[];
  readonly extraErrors = new Map<string, string>();
  teamsNeedsConsent = false;
  private readonly ownIds = new Map<string, string>();
  private readonly scanCache = new Map<string, { at: number; messages: ChatMessage[] }>();
  private readonly photos = new Map<string, Promise<string | undefined>>();
  private readonly isTeamsAuthError: (err: unknown) => boolean;
  private readonly now: () => number;

  constructor(parts: ChatHubParts = {}) {
    this.webex = parts.webex;
    this.teams = parts.teams;
    this.extras = parts.extras ?? [];
    this.isTeamsAuthError = parts.isTeamsAuthError ?? ((err) => err instanceof Error && err.name === 'TeamsChatAuthError');
    this.now = parts.now ?? Date.now;
  }

  get services(): string[] {
    const out: string[] = [];
    if (this.webex) out.push('webex');
    if (this.teams && !this.teamsNeedsConsent) out.push('msteams');
    return [...out, ...this.extras.map((p) => p.service)];
  }

  get liveServices(): string[] {
    return [...(this.webex ? ['webex'] : []), ...this.extras.filter((p) => p.live).map((p) => p.service)];
  }

  private extraFor(roomId: string): ChatProvider | undefined {
    const colon = roomId.indexOf(':');
    if (colon <= 0) return undefined;
    const service = roomId.slice(0, colon);
    return this.extras.find((p) => p.service === service);
  }

  private route(roomId: string): Route {
    const provider = this.extraFor(roomId);
    if (provider) return { kind: 'extra', provider, id: roomId.slice(provider.service.length + 1) };
    if (roomId.startsWith('teamsch:')) {
      const [team = '', channel = ''] = roomId.slice(8).split('|');
      return { kind: 'channel', team, channel };
    }
    if (roomId.startsWith('teams:')) return { kind: 'teams', id: roomId.slice(6) };
    if (roomId.startsWith('mailto:')) return { kind: 'mailto', address: roomId.slice(7) };
    return { kind: 'webex', id: roomId };
  }

  private requireWebex(): WebexChatClient {
    if (!this.webex) throw withText(new Error(''), 'Webex ist nicht verbunden.');
    return this.webex;
  }

  private requireTeams(): TeamsChatClient {
    if (!this.teams) throw withText(new Error(''), TEXT_TEAMS_MISSING);
    return this.teams;
  }

  // --- mapping into the hub's scheme ---------------------------------------

  private person(service: string, id: string | undefined): string | undefined {
    if (id === undefined) return undefined;
    return id === this.ownIds.get(service) ? 'me' : id;
  }

  private fromExtra(provider: ChatProvider, message: ChatMessage): ChatMessage {
    const prefix = provider.service + ':';
    const out: ChatMessage = { ...message, id: prefix + message.id, roomId: prefix + message.roomId };
    if (message.personId !== undefined) out.personId = message.personId === this.ownIds.get(provider.service) ? 'me' : prefix + message.personId;
    if (message.parentId !== undefined) out.parentId = prefix + message.parentId;
    return out;
  }

  private fromTeams(message: ChatMessage, roomId: string): ChatMessage {
    const out: ChatMessage = { ...message, roomId };
    const person = this.person('teams', message.personId);
    if (person !== undefined) out.personId = person;
    return out;
  }

  private fromWebex(message: ChatMessage): ChatMessage {
    const out = { ...message };
    const person = this.person('webex', message.personId);
    if (person !== undefined) out.personId = person;
    return out;
  }

  private stripExtra(provider: ChatProvider, id: string): string {
    const prefix = provider.service + ':';
    return id.startsWith(prefix) ? id.slice(prefix.length) : id;
  }

  // --- operations -----------------------------------------------------------

  async me(): Promise<ChatPerson> {
    const settle = <T>(work: Promise<T> | undefined) => (work ? work.then((v) => v, () => undefined) : Promise.resolve(undefined));
    const [webex, teams, ...extras] = await Promise.all([settle(this.webex?.me()), settle(this.teams?.me()), ...this.extras.map((p) => settle(p.me()))]);
    if (webex) this.ownIds.set('webex', webex.id);
    if (teams) this.ownIds.set('teams', teams.id);
    this.extras.forEach((provider, index) => {
      const answer = extras[index];
      if (answer) this.ownIds.set(provider.service, answer.id);
    });
    const answers = [webex, teams, ...extras].filter((a): a is ChatPerson => a !== undefined);
    const firstExtra = extras.find((a): a is ChatPerson => a !== undefined);
    const emails = [...new Set(answers.flatMap((a) => a.emails))];
    const person: ChatPerson = { id: 'me', displayName: webex?.displayName || teams?.displayName || firstExtra?.displayName || '', emails };
    if (webex?.avatar) person.avatar = webex.avatar;
    if (webex?.status) person.status = webex.status;
    return person;
  }

  private async ownIdOf(provider: ChatProvider): Promise<void> {
    if (this.ownIds.has(provider.service)) return;
    try {
      this.ownIds.set(provider.service, (await provider.me()).id);
    } catch {
      // own messages then keep the prefixed id
    }
  }

  async listRooms(max = 100): Promise<ChatRoom[]> {
    const webexWork = this.webex
      ? Promise.all([this.webex.listRooms(max), this.webex.ownReadStates(max).catch(() => null)])
      : undefined;
    const teamsWork = this.teams?.listRooms();
    const extraWork = this.extras.map((p) => p.listRooms());
    const [webex, teams, ...extras] = await Promise.allSettled([webexWork ?? Promise.resolve(undefined), teamsWork ?? Promise.resolve(undefined), ...extraWork]);
    const further: ChatRoom[] = [];
    this.extras.forEach((provider, index) => {
      const result = extras[index]!;
      if (result.status === 'fulfilled') {
        this.extraErrors.delete(provider.service);
        for (const room of result.value as ChatRoom[]) further.push({ ...room, id: provider.service + ':' + room.id, service: provider.service });
      } else {
        this.extraErrors.set(provider.service, result.reason instanceof Error ? result.reason.message : String(result.reason));
      }
    });
    if (!this.webex && !this.teams) {
      // When no service answered at all the listing fails, so the last known rooms stay in view.
      const failures = extras.filter((result): result is PromiseRejectedResult => result.status === 'rejected');
      if (this.extras.length > 0 && failures.length === this.extras.length) throw failures[0]!.reason;
      return further.sort(newestFirst);
    }
    if (this.teams) {
      if (teams.status === 'rejected') {
        if (this.isTeamsAuthError(teams.reason)) this.teamsNeedsConsent = true;
      } else this.teamsNeedsConsent = false;
    }
    const teamsFailed = !this.teams || teams.status === 'rejected';
    if (this.webex && webex.status === 'rejected' && teamsFailed && further.length === 0) throw webex.reason;
    const rooms: ChatRoom[] = [...further];
    if (this.webex && webex.status === 'fulfilled' && webex.value) {
      const [list, readStates] = webex.value;
      for (const room of list) {
        const out: ChatRoom = { ...room, service: 'webex' };
        const until = readStates && readStates.size > 0 ? readStates.get(this.webex.conversationOf(room.id)) : undefined;
        if (until !== undefined) out.readUntil = until;
        rooms.push(out);
      }
    }
    if (this.teams && teams.status === 'fulfilled' && teams.value) {
      for (const room of teams.value as ChatRoom[]) rooms.push({ ...room, id: 'teams:' + room.id, service: 'msteams' });
    }
    return rooms.sort(newestFirst);
  }

  async listMessages(roomId: string, limit = 50): Promise<ChatMessage[]> {
    const route = this.route(roomId);
    switch (route.kind) {
      case 'extra':
        await this.ownIdOf(route.provider);
        return (await route.provider.listMessages(route.id, limit)).map((m) => this.fromExtra(route.provider, m));
      case 'channel':
        return (await this.requireTeams().listChannelMessages(route.team, route.channel, limit)).map((m) => this.fromTeams(m, roomId));
      case 'teams':
        return (await this.requireTeams().listMessages(route.id, limit)).map((m) => this.fromTeams(m, roomId));
      case 'mailto':
        return [];
      case 'webex':
        return (await this.requireWebex().listMessages(route.id, limit)).map((m) => this.fromWebex(m));
    }
  }

  async listOlder(roomId: string, before: string, limit = 50): Promise<ChatMessage[]> {
    const route = this.route(roomId);
    if (route.kind === 'teams') return (await this.requireTeams().listMessages(route.id, limit, before)).map((m) => this.fromTeams(m, roomId));
    if (route.kind === 'webex') return (await this.requireWebex().listMessages(route.id, limit, before)).map((m) => this.fromWebex(m));
    return [];
  }

  canListOlder(roomId: string): boolean {
    const kind = this.route(roomId).kind;
    return kind === 'teams' || kind === 'webex';
  }

  private async scan(rooms: readonly ChatRoom[], needle: string): Promise<ChatMessage[]> {
    const newest = [...rooms].sort(newestFirst).slice(0, SCAN_ROOMS);
    const found = await Promise.all(
      newest.map(async (room) => {
        try {
          const cached = this.scanCache.get(room.id);
          let messages = cached && this.now() - cached.at < SCAN_FRESH_MS ? cached.messages : undefined;
          if (!messages) {
            messages = await this.listMessages(room.id, 50);
            this.scanCache.set(room.id, { at: this.now(), messages });
          }
          return messages.filter((m) => m.text.toLowerCase().includes(needle));
        } catch {
          return [];
        }
      }),
    );
    return found.flat();
  }

  async search(query: string, rooms: readonly ChatRoom[], limit = 40): Promise<ChatMessage[]> {
    const needle = query.trim().toLowerCase();
    if (needle.length < 2) return [];
    const sources: Promise<ChatMessage[]>[] = [];
    const teams = this.teams;
    if (teams && !this.teamsNeedsConsent) {
      sources.push(teams.searchMessages(query).then((list) => list.map((m) => this.fromTeams(m, 'teams:' + m.roomId))));
    }
    const scanned: ChatRoom[] = [];
    for (const provider of this.extras) {
      const own = rooms.filter((room) => room.service === provider.service);
      if (provider.searchMessages) {
        sources.push(
          this.ownIdOf(provider)
            .then(() => provider.searchMessages!(query))
            .then(
              (list) => list.map((m) => this.fromExtra(provider, m)),
              () => this.scan(own, needle),
            ),
        );
      } else scanned.push(...own);
    }
    scanned.push(...rooms.filter((room) => this.route(room.id).kind === 'webex' && this.webex));
    sources.push(this.scan(scanned, needle));
    const settled = await Promise.allSettled(sources);
    const seen = new Set<string>();
    const out: ChatMessage[] = [];
    for (const result of settled) {
      if (result.status !== 'fulfilled') continue;
      for (const message of result.value) {
        if (seen.has(message.id)) continue;
        seen.add(message.id);
        out.push(message);
      }
    }
    return out.sort(byCreatedDesc).slice(0, limit);
  }

  async markRead(roomId: string, messageId?: string): Promise<void> {
    const receipts = getPref('chatReadReceipts') !== 'off';
    const route = this.route(roomId);
    if (route.kind === 'extra') {
      if (!receipts && NO_RECEIPTS_WHEN_OFF.includes(route.provider.service)) return;
      await route.provider.markRead?.(route.id);
    } else if (route.kind === 'teams') {
      if (receipts) await this.requireTeams().markRead(route.id);
    } else if (route.kind === 'webex') {
      if (receipts && messageId && this.webex) await this.webex.acknowledge(route.id, messageId);
    }
  }

  async members(roomId: string): Promise<ChatMember[]> {
    const route = this.route(roomId);
    switch (route.kind) {
      case 'channel':
      case 'mailto':
        return [];
      case 'extra': {
        const provider = route.provider;
        if (!provider.members) return [];
        await this.ownIdOf(provider);
        return (await provider.members(route.id)).map((m) => ({ ...m, id: m.id === this.ownIds.get(provider.service) ? 'me' : provider.service + ':' + m.id }));
      }
      case 'teams':
        return (await this.requireTeams().members(route.id)).map((m) => ({ ...m, id: this.person('teams', m.id) ?? m.id }));
      case 'webex':
        return (await this.requireWebex().members(route.id)).map((m) => ({ ...m, id: this.person('webex', m.id) ?? m.id }));
    }
  }

  private photoUrl(id: string): Promise<string | undefined> {
    let known = this.photos.get(id);
    if (!known) {
      known = (this.teams?.photo(id) ?? Promise.resolve(null)).then(
        (photo) => (photo && typeof URL.createObjectURL === 'function' ? URL.createObjectURL(new Blob([photo.bytes as Uint8Array<ArrayBuffer>], { type: photo.contentType })) : undefined),
        () => undefined,
      );
      this.photos.set(id, known);
    }
    return known;
  }

  async people(ids: readonly string[]): Promise<ChatPerson[]> {
    const webexIds = ids.filter((id) => id !== 'me' && !GUID.test(id) && !this.extraFor(id));
    const teamsIds = ids.filter((id) => GUID.test(id));
    const [webex, presences] = await Promise.all([
      this.webex && webexIds.length > 0 ? this.webex.people(webexIds).catch(() => []) : Promise.resolve([]),
      this.teams && teamsIds.length > 0 ? this.teams.presences(teamsIds).catch(() => []) : Promise.resolve([]),
    ]);
    const teams: ChatPerson[] = [];
    if (this.teams) {
      for (const id of teamsIds) {
        const record: ChatPerson = { ...(presences.find((p) => p.id.toLowerCase() === id.toLowerCase()) ?? { id, displayName: '', emails: [] }) };
        const avatar = await this.photoUrl(id);
        if (avatar) record.avatar = avatar;
        if (record.status || record.avatar) teams.push(record);
      }
    }
    return [...webex, ...teams];
  }

  async sendMessage(roomId: string, text: string, file?: ChatFile, parentId?: string, markdown = false): Promise<ChatMessage> {
    const route = this.route(roomId);
    switch (route.kind) {
      case 'channel': {
        if (file) throw withText(new Error(''), TEXT_CHANNEL_FILES);
        const sent = await this.requireTeams().sendChannelMessage(route.team, route.channel, text, markdown, parentId);
        return this.fromTeams(sent, roomId);
      }
      case 'extra': {
        const provider = route.provider;
        await this.ownIdOf(provider);
        if (file) {
          if (!provider.sendFile) throw withText(new Error(''), TEXT_NO_FILES_HERE);
          return this.fromExtra(provider, await provider.sendFile(route.id, file, text));
        }
        return this.fromExtra(provider, await provider.sendMessage(route.id, text));
      }
      case 'teams': {
        const teams = this.requireTeams();
        if (file && (!INLINE_IMAGES.includes(file.contentType.toLowerCase()) || file.bytes.length > TEAMS_INLINE_MAX)) {
          const [members, me] = await Promise.all([teams.members(route.id).catch(() => []), teams.me().catch(() => undefined)]);
          const mine = new Set((me?.emails ?? []).map((e) => e.toLowerCase()));
          const shareWith = members.map((m) => m.email).filter((email) => email && !mine.has(email.toLowerCase()));
          const uploaded = await teams.uploadChatFile(file, shareWith);
          return this.fromTeams(await teams.sendFileReference(route.id, text, uploaded), roomId);
        }
        return this.fromTeams(await teams.sendMessage(route.id, text, file, parentId, markdown), roomId);
      }
      case 'mailto':
        return this.fromWebex(await this.requireWebex().sendMessage(roomId, text, file, parentId, markdown));
      case 'webex':
        return this.fromWebex(await this.requireWebex().sendMessage(route.id, text, file, parentId, markdown));
    }
  }

  canSendFiles(roomId: string): boolean {
    const route = this.route(roomId);
    if (route.kind === 'channel') return false;
    if (route.kind === 'extra') return typeof route.provider.sendFile === 'function';
    return true;
  }

  /** The largest file the room takes, and the text when a file is larger. */
  sendLimit(roomId: string): { bytes: number; text: string } {
    const kind = this.route(roomId).kind;
    return kind === 'teams' || kind === 'channel' ? CHAT_SEND_LIMITS.teams : kind === 'extra' ? CHAT_SEND_LIMITS.extra : CHAT_SEND_LIMITS.webex;
  }

  capabilities(roomId: string): ChatCapabilities {
    const route = this.route(roomId);
    if (route.kind === 'channel') return { edit: false, delete: false, react: false, pin: false, quote: 'thread' };
    if (route.kind === 'extra') return { edit: false, delete: false, react: typeof route.provider.react === 'function', pin: false, quote: 'text' };
    if (route.kind === 'teams') return { edit: true, delete: true, react: true, pin: true, quote: 'native' };
    return { edit: true, delete: true, react: true, pin: false, reactions: [...WEBEX_REACTIONS], quote: 'thread' };
  }

  async pinned(roomId: string): Promise<ChatPin[]> {
    const route = this.route(roomId);
    return route.kind === 'teams' ? this.requireTeams().pinned(route.id) : [];
  }

  async pin(roomId: string, messageId: string): Promise<void> {
    const route = this.route(roomId);
    if (route.kind !== 'teams') throw withText(new Error(''), TEXT_PIN_ELSEWHERE);
    await this.requireTeams().pin(route.id, messageId);
  }

  async unpin(roomId: string, pinId: string): Promise<void> {
    const route = this.route(roomId);
    if (route.kind === 'teams') await this.requireTeams().unpin(route.id, pinId);
  }

  async editMessage(roomId: string, messageId: string, text: string, markdown = false): Promise<void> {
    const route = this.route(roomId);
    if (route.kind === 'teams') return this.requireTeams().editMessage(route.id, messageId, text, markdown);
    if (route.kind === 'extra') throw withText(new Error(''), TEXT_EDIT_ELSEWHERE);
    return this.requireWebex().editMessage(roomId, messageId, text, markdown);
  }

  async deleteMessage(roomId: string, messageId: string): Promise<void> {
    const route = this.route(roomId);
    if (route.kind === 'teams') return this.requireTeams().deleteMessage(route.id, messageId);
    if (route.kind === 'extra') throw withText(new Error(''), TEXT_DELETE_ELSEWHERE);
    return this.requireWebex().deleteMessage(messageId);
  }

  async react(roomId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    const route = this.route(roomId);
    if (route.kind === 'extra' && route.provider.react) return route.provider.react(route.id, this.stripExtra(route.provider, messageId), emoji, on);
    if (route.kind === 'teams') return this.requireTeams().react(route.id, messageId, emoji, on);
    return this.requireWebex().react(roomId, messageId, emoji, on);
  }

  setTyping(roomId: string, on: boolean): void {
    const route = this.route(roomId);
    if (route.kind === 'extra' && route.provider.setTyping) void route.provider.setTyping(route.id, on).catch(() => undefined);
    else if (route.kind === 'webex' && this.webex && !this.webex.needsReadConsent) void this.webex.setTyping(route.id, on).catch(() => undefined);
  }

  live(handlers: HubLiveHandlers): () => void {
    const stops: (() => void)[] = [];
    if (this.webex) {
      stops.push(
        this.webex.live({ typing: handlers.typing, activity: handlers.activity, status: (connected) => handlers.status('webex', connected) }),
      );
    }
    for (const provider of this.extras) {
      if (!provider.live) continue;
      const prefix = provider.service + ':';
      stops.push(
        provider.live({
          typing: (room, person, on, name) => handlers.typing(prefix + room, prefix + person, on, name),
          activity: (room) => handlers.activity(prefix + room),
          status: (connected) => handlers.status(provider.service, connected),
        }),
      );
    }
    return () => stops.forEach((stop) => stop());
  }

  serviceOf(roomId: string): string {
    const route = this.route(roomId);
    if (route.kind === 'extra') return route.provider.service;
    return route.kind === 'teams' || route.kind === 'channel' ? 'msteams' : 'webex';
  }

  isWebexRoom(roomId: string): boolean {
    return this.webex !== undefined && this.route(roomId).kind === 'webex';
  }

  async startTeamsChat(userId: string): Promise<string> {
    const room = await this.requireTeams().createChat(userId);
    return 'teams:' + room.id;
  }

  private hosted(url: string): boolean {
    return this.teams !== undefined && url.startsWith(this.teams.graphBase);
  }

  async fileInfo(url: string): Promise<ChatFileInfo> {
    if (this.hosted(url)) {
      const file = await this.requireTeams().downloadHosted(url);
      return { name: file.name, contentType: file.contentType, size: file.bytes.length };
    }
    return this.requireWebex().fileInfo(url);
  }

  downloadFile(url: string): Promise<ChatDownload> {
    return this.hosted(url) ? this.requireTeams().downloadHosted(url) : this.requireWebex().downloadFile(url);
  }

  async roomAvatar(roomId: string): Promise<ChatAvatar | null> {
    const route = this.route(roomId);
    if (route.kind === 'extra') return (await route.provider.roomAvatar?.(route.id)) ?? null;
    if (route.kind === 'webex' && this.webex) return this.webex.roomAvatar(route.id);
    return null;
  }

  async findPersonByEmail(address: string): Promise<ChatPerson | null> {
    return this.webex ? this.webex.findPersonByEmail(address) : null;
  }
}
