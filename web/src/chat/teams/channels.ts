/**
 * Microsoft Teams beyond the chats: the user's joined teams, their
 * channels, channel messages and posts, and the OneDrive upload a chat file
 * too large or not fit for inline sending goes through. These run with
 * their own Graph scopes, each asked for only when the function runs, so a
 * missing consent surfaces as the sign-in's `ConsentRequiredError` with the
 * scopes and the chat view can offer exactly that consent. The scope lists
 * and the one error kind of the chat client live here too, since both files
 * speak the same Graph.
 */
import { markText, withText } from '../../core/errors.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import { graphRoot } from '../../backends/graph/request.ts';
import type { ChatFile, ChatMessage } from '../types.ts';
import { teamsHtmlToPlain } from './markup.ts';

export const TEAMS_CHAT_SCOPES: readonly string[] = ['Chat.ReadWrite'];
export const TEAMS_PRESENCE_SCOPES: readonly string[] = ['Presence.Read.All'];
export const TEAMS_PHOTO_SCOPES: readonly string[] = ['User.ReadBasic.All'];
export const TEAMS_TEAM_SCOPES: readonly string[] = ['Team.ReadBasic.All'];
export const TEAMS_CHANNEL_SCOPES: readonly string[] = ['Channel.ReadBasic.All', 'ChannelMessage.Read.All', 'ChannelMessage.Send'];
export const TEAMS_FILE_SCOPES: readonly string[] = ['Files.ReadWrite'];

export const TEXT_TEAMS_CONSENT = markText('Microsoft Teams: Zustimmung erforderlich');
const TEXT_TEAMS_STATUS = markText('Microsoft Teams: {status}');
const TEXT_TEAMS_STATUS_BODY = markText('Microsoft Teams: {status} {details}');
const TEXT_ONEDRIVE_STATUS = markText('OneDrive: {status}');

/** Teams needs consent (or a new sign-in): the hub hides Teams until it is given. */
export class TeamsChatAuthError extends Error {
  constructor() {
    super(TEXT_TEAMS_CONSENT);
    this.name = 'TeamsChatAuthError';
    withText(this, TEXT_TEAMS_CONSENT);
  }
}

export type TeamsFetch = (url: string, init?: RequestInit) => Promise<Response>;

/** How the module-level functions reach Graph: the page's fetch and the sign-in's tokens. */
export interface TeamsAccess {
  fetch: TeamsFetch;
  token(scopes: readonly string[]): Promise<string>;
}

/** Graph as the mail modules reach it: the native fetch on the desktop, the page's own on the web. */
export const graphFetch: TeamsFetch = (url, init) => (isDesktop() ? desktopFetch(url, init) : fetch(url, init));

/** The sign-in's token for further scopes; the sign-in module loads with the first Teams request, not with the hub. */
export const teamsToken = (scopes: readonly string[]): Promise<string> =>
  import('../../backends/graph/msSignIn.ts').then((signIn) => signIn.getExtraToken(scopes));

const defaultAccess = (): TeamsAccess => ({ fetch: graphFetch, token: teamsToken });

export interface JoinedTeam {
  id: string;
  name: string;
  archived: boolean;
  description?: string;
  webUrl?: string;
}

export interface TeamsChannel {
  id: string;
  teamId: string;
  name: string;
  description?: string;
}

export interface UploadedChatFile {
  id: string;
  name: string;
  webUrl: string;
}

/** The hub's room id of a channel. */
export function channelRoomId(teamId: string, channelId: string): string {
  return 'teamsch:' + teamId + '|' + channelId;
}

/** Team and channel of a channel room id (split at the first "|"). */
export function parseChannelRoomId(roomId: string): { team: string; channel: string } {
  const rest = roomId.startsWith('teamsch:') ? roomId.slice(8) : roomId;
  const bar = rest.indexOf('|');
  return bar < 0 ? { team: rest, channel: '' } : { team: rest.slice(0, bar), channel: rest.slice(bar + 1) };
}

const enc = encodeURIComponent;

/** One channel-scope request: an error answer fails with its status and the start of its body; 204 gives nothing. */
async function channelCall<T>(access: TeamsAccess, scopes: readonly string[], path: string, init: RequestInit = {}): Promise<T> {
  const token = await access.token(scopes);
  const headers = { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' };
  const response = await access.fetch(graphRoot() + path, { ...init, headers });
  if (!response.ok) {
    const details = (await response.text().catch(() => '')).slice(0, 200);
    throw withText(new Error(''), TEXT_TEAMS_STATUS_BODY, { status: response.status, details });
  }
  if (response.status === 204) return undefined as T;
  const text = await response.text();
  return (text.trim() === '' ? undefined : JSON.parse(text)) as T;
}

const named = (value: unknown) => (typeof value === 'string' && value.trim() !== '' ? value : '—');

/** The user's teams, sorted by name, with the web address of the first 50. */
export async function listJoinedTeams(access: TeamsAccess = defaultAccess()): Promise<JoinedTeam[]> {
  const token = await access.token(TEAMS_TEAM_SCOPES);
  const headers = { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' };
  const response = await access.fetch(graphRoot() + '/me/joinedTeams?$select=id,displayName,description,isArchived', { headers });
  if (!response.ok) throw withText(new Error(''), TEXT_TEAMS_STATUS, { status: response.status });
  const raw = ((await response.json()) as { value?: Record<string, unknown>[] }).value ?? [];
  const teams = raw.map((t) => {
    const team: JoinedTeam = { id: String(t.id), name: named(t.displayName), archived: t.isArchived === true };
    if (typeof t.description === 'string' && t.description !== '') team.description = t.description;
    return team;
  });
  await Promise.all(
    teams.slice(0, 50).map(async (team) => {
      try {
        const answer = await access.fetch(graphRoot() + '/teams/' + enc(team.id) + '?$select=webUrl', { headers });
        const webUrl = answer.ok ? ((await answer.json()) as { webUrl?: unknown }).webUrl : undefined;
        if (typeof webUrl === 'string' && webUrl !== '') team.webUrl = webUrl;
      } catch {
        // the team opens without its link
      }
    }),
  );
  return teams.sort((a, b) => a.name.localeCompare(b.name, 'de'));
}

const GENERAL = ['general', 'allgemein'];

/** A team's channels: "General" or "Allgemein" first, then by name. */
export async function listTeamChannels(teamId: string, access: TeamsAccess = defaultAccess()): Promise<TeamsChannel[]> {
  const answer = await channelCall<{ value?: Record<string, unknown>[] }>(access, TEAMS_CHANNEL_SCOPES, '/teams/' + enc(teamId) + '/channels?$select=id,displayName,description');
  const channels = (answer?.value ?? []).map((c) => {
    const channel: TeamsChannel = { id: String(c.id), teamId, name: named(c.displayName) };
    if (typeof c.description === 'string' && c.description !== '') channel.description = c.description;
    return channel;
  });
  const rank = (c: TeamsChannel) => (GENERAL.includes(c.name.toLowerCase()) ? 0 : 1);
  return channels.sort((a, b) => rank(a) - rank(b) || a.name.localeCompare(b.name, 'de'));
}

interface RawChannelMessage {
  id: string;
  messageType?: string;
  deletedDateTime?: string | null;
  createdDateTime?: string;
  lastEditedDateTime?: string | null;
  subject?: string | null;
  body?: { contentType?: string; content?: string };
  from?: { user?: { id?: string; displayName?: string } | null } | null;
  webUrl?: string;
  replies?: RawChannelMessage[];
}

const shown = (raw: RawChannelMessage) => (raw.messageType === undefined || raw.messageType === 'message') && !raw.deletedDateTime;

function channelMessage(raw: RawChannelMessage, roomId: string, parentId?: string): ChatMessage {
  const content = raw.body?.content ?? '';
  const body = raw.body?.contentType === 'html' ? teamsHtmlToPlain(content) : content;
  const text = [raw.subject ? '**' + raw.subject + '**' : '', body].filter((part) => part !== '').join('\n');
  const message: ChatMessage = { id: raw.id, roomId, text, created: raw.createdDateTime ?? new Date().toISOString() };
  if (raw.from?.user?.id) message.personId = raw.from.user.id;
  if (raw.from?.user?.displayName) message.personName = raw.from.user.displayName;
  if (parentId) message.parentId = parentId;
  if (raw.lastEditedDateTime) message.edited = true;
  if (raw.webUrl) message.webUrl = raw.webUrl;
  return message;
}

/** A channel's messages, each followed by its replies. */
export async function listChannelMessages(roomId: string, top = 30, access: TeamsAccess = defaultAccess()): Promise<ChatMessage[]> {
  const { team, channel } = parseChannelRoomId(roomId);
  const path = `/teams/${enc(team)}/channels/${enc(channel)}/messages?$top=${Math.min(top, 50)}&$expand=replies`;
  const answer = await channelCall<{ value?: RawChannelMessage[] }>(access, TEAMS_CHANNEL_SCOPES, path);
  const out: ChatMessage[] = [];
  for (const raw of answer?.value ?? []) {
    if (!shown(raw)) continue;
    out.push(channelMessage(raw, roomId));
    for (const reply of raw.replies ?? []) if (shown(reply)) out.push(channelMessage(reply, roomId, raw.id));
  }
  return out;
}

/** Posts HTML to a channel, as a reply when a parent is given. */
export async function postChannelMessage(roomId: string, html: string, parentId?: string, access: TeamsAccess = defaultAccess()): Promise<ChatMessage> {
  const { team, channel } = parseChannelRoomId(roomId);
  const path = `/teams/${enc(team)}/channels/${enc(channel)}/messages` + (parentId ? `/${enc(parentId)}/replies` : '');
  const raw = await channelCall<RawChannelMessage>(access, TEAMS_CHANNEL_SCOPES, path, { method: 'POST', body: JSON.stringify({ body: { contentType: 'html', content: html } }) });
  return channelMessage(raw, roomId, parentId);
}

const INLINE_UPLOAD_MAX = 4_194_304;
/** Upload pieces: 20 × 320 KiB, as the upload sessions want multiples of 320 KiB. */
export const UPLOAD_PIECE = 6_553_600;
const CHAT_FILES_FOLDER = 'Microsoft Teams-Chatdateien';

const oneDriveFailure = (status: number) => withText(new Error(''), TEXT_ONEDRIVE_STATUS, { status });

/**
 * Puts a chat file into the user's OneDrive folder of Teams chat files
 * (a name taken already gets a new one) and shares it read-only with the
 * recipients. Up to 4 MiB in one PUT, larger files through an upload
 * session in pieces, each naming its byte range.
 */
export async function uploadTeamsChatFile(file: ChatFile, recipients: readonly string[], access: TeamsAccess = defaultAccess()): Promise<UploadedChatFile> {
  const token = await access.token(TEAMS_FILE_SCOPES);
  const auth = { Authorization: 'Bearer ' + token };
  const target = graphRoot() + '/me/drive/root:/' + enc(CHAT_FILES_FOLDER) + '/' + enc(file.name);
  const call = async (url: string, init: RequestInit) => {
    let response: Response;
    try {
      response = await access.fetch(url, init);
    } catch {
      throw oneDriveFailure(0);
    }
    if (!response.ok) throw oneDriveFailure(response.status);
    return response;
  };
  let item: Record<string, unknown>;
  const body = file.bytes as Uint8Array<ArrayBuffer>;
  if (file.bytes.length <= INLINE_UPLOAD_MAX) {
    const headers = { ...auth, 'Content-Type': file.contentType || 'application/octet-stream' };
    item = (await (await call(target + ':/content?@microsoft.graph.conflictBehavior=rename', { method: 'PUT', headers, body })).json()) as Record<string, unknown>;
  } else {
    const session = await call(target + ':/createUploadSession', {
      method: 'POST',
      headers: { ...auth, 'Content-Type': 'application/json' },
      body: JSON.stringify({ item: { '@microsoft.graph.conflictBehavior': 'rename' } }),
    });
    const uploadUrl = ((await session.json()) as { uploadUrl?: unknown }).uploadUrl;
    if (typeof uploadUrl !== 'string') throw oneDriveFailure(session.status);
    let last: Response | undefined;
    const total = file.bytes.length;
    for (let start = 0; start < total; start += UPLOAD_PIECE) {
      const end = Math.min(start + UPLOAD_PIECE, total);
      // The upload address carries its own authorization; the Graph token is not sent there.
      last = await call(uploadUrl, {
        method: 'PUT',
        headers: { 'Content-Range': `bytes ${start}-${end - 1}/${total}` },
        body: body.subarray(start, end),
      });
    }
    item = (await last!.json()) as Record<string, unknown>;
  }
  const uploaded: UploadedChatFile = { id: String(item.id ?? ''), name: String(item.name ?? file.name), webUrl: String(item.webUrl ?? '') };
  if (recipients.length > 0) {
    try {
      await access.fetch(graphRoot() + '/me/drive/items/' + enc(uploaded.id) + '/invite', {
        method: 'POST',
        headers: { ...auth, 'Content-Type': 'application/json' },
        body: JSON.stringify({ recipients: recipients.map((email) => ({ email })), roles: ['read'], requireSignIn: true, sendInvitation: false }),
      });
    } catch {
      // the file is sent; sharing it is left to the user then
    }
  }
  return uploaded;
}
