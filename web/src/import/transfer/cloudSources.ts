/**
 * A Microsoft 365 mailbox (Graph) and a Gmail mailbox as sources of a
 * transfer. The folders come from the mail back-ends' connectors; the
 * messages are listed and read here with the providers' REST APIs, since a
 * transfer needs what the sync does not: every message of a folder in a
 * stable order with its size, reply mark and item class, and the raw
 * message bytes. Their one request path sends the bearer token only to the
 * provider's own address (a next-page link to anywhere else is refused) and
 * maps the answers onto the engine's error kinds: network failures, 429,
 * 5xx and Google's rate-limit 403 pass (`TransientError`, with Retry-After),
 * 404 is `NotFoundError`.
 */
import { NotFoundError, TransientError, markText, scopedId, withText } from '../../core/errors.ts';
import { endpoint } from '../../core/endpoints.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import { parseRetryAfter, type FetchFn } from '../../store/planner.ts';
import type { MailFolder } from '../../store/types.ts';
import { folderNamePath } from './adapters.ts';
import type { SourceFolder, TransferItem, TransferRole, TransferSource } from './plan.ts';
import { mapPool } from './retry.ts';

export const TEXT_BAD_CURSOR = markText('Ungültige Seitenmarke');
const TEXT_STATUS = markText('{provider} antwortet mit {status}');
const TEXT_ERROR = markText('{provider}-Fehler {status}: {details}');
const TEXT_NETWORK = markText('Netzwerkfehler: {details}');

type TokenFn = (options?: { fresh?: boolean }) => Promise<string>;

function defaultFetch(): FetchFn {
  return isDesktop() ? (url, init) => desktopFetch(url, init) : (url, init) => fetch(url, init);
}

/** One GET with the bearer token; a refused token is renewed once. */
async function get(provider: string, fetchFn: FetchFn, getToken: TokenFn, url: string): Promise<Response> {
  let answer: Response | undefined;
  for (let attempt = 0; attempt < 2; attempt++) {
    const token = await getToken(attempt > 0 ? { fresh: true } : undefined);
    try {
      answer = await fetchFn(url, { method: 'GET', headers: { Authorization: 'Bearer ' + token } });
    } catch (err) {
      throw withText(new TransientError(''), TEXT_NETWORK, { details: err instanceof Error ? err.message : String(err) });
    }
    if (answer.status !== 401) break;
  }
  const response = answer!;
  if (response.ok) return response;
  const status = response.status;
  const body = await response.text().catch(() => '');
  const rateLimit = status === 403 && /\b(user)?rateLimitExceeded\b/.test(body);
  if (status === 429 || status >= 500 || rateLimit) {
    const retry = parseRetryAfter(response.headers.get('Retry-After'));
    throw Object.assign(withText(new TransientError('', retry && retry > 0 ? retry : undefined), TEXT_STATUS, { provider, status }), { status });
  }
  const vars = { provider, status, details: body.slice(0, 200) };
  throw Object.assign(withText(status === 404 ? new NotFoundError('') : new Error(''), TEXT_ERROR, vars), { status });
}

async function getJson<T>(provider: string, fetchFn: FetchFn, getToken: TokenFn, url: string): Promise<T> {
  const answer = await get(provider, fetchFn, getToken, url);
  return (await answer.json()) as T;
}

const ROLES = new Set<TransferRole>(['inbox', 'sent', 'drafts', 'archive', 'other', 'junk', 'trash']);
const roleOf = (role: string): TransferRole => (ROLES.has(role as TransferRole) ? (role as TransferRole) : 'other');

// --- Microsoft Graph -------------------------------------------------------------------

/** What the source needs of the Graph mail back-end. */
export interface GraphFolderSource {
  listFolders(): Promise<MailFolder[]>;
  folderSize?(folder: MailFolder): Promise<number | undefined>;
}

const GRAPH = 'Microsoft Graph';
const CLASS_PROP = 'String 0x001A';
const SIZE_PROP = 'Integer 0x0E08';
const ICON_PROP = 'Integer 0x1080';
const NON_MAIL: [string, TransferItem['nonMail']][] = [
  ['IPM.APPOINTMENT', 'calendar'],
  ['IPM.CONTACT', 'contact'],
  ['IPM.DISTLIST', 'contact'],
  ['IPM.TASK', 'task'],
  ['IPM.STICKYNOTE', 'note'],
  ['IPM.ACTIVITY', 'note'],
];

interface GraphListed {
  id: string;
  internetMessageId?: string;
  isRead?: boolean;
  isDraft?: boolean;
  receivedDateTime?: string;
  categories?: string[];
  flag?: { flagStatus?: string };
  singleValueExtendedProperties?: { id: string; value: string }[];
}

function prop(list: GraphListed['singleValueExtendedProperties'], id: string): string | undefined {
  const tag = id.split(' ')[1]!.toLowerCase();
  return list?.find((p) => typeof p.id === 'string' && p.id.toLowerCase().endsWith(tag))?.value;
}

export function graphTransferSource(options: {
  connector: GraphFolderSource;
  getToken: TokenFn;
  label: string;
  mailbox?: string;
  pageSize?: number;
  fetch?: FetchFn;
}): TransferSource {
  const fetchFn = options.fetch ?? defaultFetch();
  const root = () => endpoint('graphApi') + '/v1.0';
  const box = () => root() + (options.mailbox ? '/users/' + encodeURIComponent(options.mailbox) : '/me');
  const pageSize = options.pageSize ?? 100;
  let remote = new Map<string, string>();
  return {
    label: options.label,
    async listFolders() {
      const folders = await options.connector.listFolders();
      const byId = new Map(folders.map((f) => [f.id, f]));
      remote = new Map(folders.map((f) => [f.id, f.remoteId]));
      const sizes = await mapPool(folders, 3, async (f) => {
        try {
          return await options.connector.folderSize?.(f);
        } catch {
          return undefined;
        }
      });
      return folders.map((f, i): SourceFolder => {
        const out: SourceFolder = { id: f.id, path: folderNamePath(f, byId), role: roleOf(f.role), total: f.totalCount };
        if (sizes[i] !== undefined) out.sizeBytes = sizes[i];
        return out;
      });
    },
    async listItems(folder, cursor) {
      let url: string;
      if (cursor !== undefined) {
        if (!cursor.startsWith(root() + '/')) throw withText(new Error(TEXT_BAD_CURSOR), TEXT_BAD_CURSOR);
        url = cursor;
      } else {
        const expand = "singleValueExtendedProperties($filter=id eq '" + [CLASS_PROP, SIZE_PROP, ICON_PROP].join("' or id eq '") + "')";
        url =
          box() +
          '/mailFolders/' +
          encodeURIComponent(remote.get(folder.id) ?? folder.id) +
          '/messages?$select=id,internetMessageId,isRead,isDraft,receivedDateTime,categories,flag&$expand=' +
          encodeURIComponent(expand) +
          '&$top=' +
          pageSize +
          '&$orderby=receivedDateTime%20asc';
      }
      const answer = await getJson<{ value?: GraphListed[]; '@odata.nextLink'?: string }>(GRAPH, fetchFn, options.getToken, url);
      const items = (answer.value ?? []).map((m): TransferItem => {
        const props = m.singleValueExtendedProperties;
        const item: TransferItem = {
          id: m.id,
          isRead: m.isRead !== false,
          isFlagged: m.flag?.flagStatus === 'flagged',
          receivedAt: m.receivedDateTime ?? new Date(0).toISOString(),
        };
        if (m.internetMessageId) item.messageId = m.internetMessageId;
        if (m.isDraft) item.isDraft = true;
        if (prop(props, ICON_PROP) === '261') item.isAnswered = true;
        if (m.categories?.length) item.categories = [...m.categories];
        const size = Number(prop(props, SIZE_PROP));
        if (Number.isFinite(size) && size > 0) item.sizeBytes = size;
        const kind = (prop(props, CLASS_PROP) ?? '').toUpperCase();
        const nonMail = NON_MAIL.find(([prefix]) => kind.startsWith(prefix))?.[1];
        if (nonMail) item.nonMail = nonMail;
        return item;
      });
      const next = answer['@odata.nextLink'];
      if (next !== undefined && !next.startsWith(root() + '/')) throw withText(new Error(TEXT_BAD_CURSOR), TEXT_BAD_CURSOR);
      return next ? { items, cursor: next } : { items };
    },
    async getRaw(_folder, item) {
      const answer = await get(GRAPH, fetchFn, options.getToken, box() + '/messages/' + encodeURIComponent(item.id) + '/$value');
      return new Uint8Array(await answer.arrayBuffer());
    },
  };
}

// --- Gmail -------------------------------------------------------------------------

/** What the source needs of the Gmail mail back-end. */
export interface GmailFolderSource {
  readonly account: { id: string };
  listFolders(): Promise<MailFolder[]>;
}

const GMAIL = 'Gmail';
export const GMAIL_ARCHIVE_ID = '__archive__';
const ARCHIVE_QUERY = '-in:inbox -in:sent -in:drafts -in:spam -in:trash has:nouserlabels';
const HIDDEN_LABELS = /^(CATEGORY_.*|UNREAD|STARRED|IMPORTANT|CHAT)$/;

function fromUrlSafeBase64(text: string): Uint8Array {
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/').replace(/\s+/g, ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function gmailTransferSource(options: { connector: GmailFolderSource; getToken: TokenFn; label: string; pageSize?: number; fetch?: FetchFn }): TransferSource {
  const fetchFn = options.fetch ?? defaultFetch();
  const api = () => endpoint('gmailApi') + '/gmail/v1/users/me';
  const pageSize = options.pageSize ?? 100;
  let labels = new Map<string, string>();
  return {
    label: options.label,
    async listFolders() {
      const folders = (await options.connector.listFolders()).filter((f) => !HIDDEN_LABELS.test(f.remoteId));
      const byId = new Map(folders.map((f) => [f.id, f]));
      labels = new Map(folders.map((f) => [f.id, f.remoteId]));
      const out = folders.map((f): SourceFolder => ({ id: f.id, path: folderNamePath(f, byId), role: roleOf(f.role), total: f.totalCount }));
      const archiveId = scopedId(options.connector.account.id, GMAIL_ARCHIVE_ID);
      labels.set(archiveId, GMAIL_ARCHIVE_ID);
      out.push({ id: archiveId, path: ['Archiv'], role: 'archive' });
      return out;
    },
    async listItems(folder, cursor) {
      const label = labels.get(folder.id) ?? folder.id;
      const query = new URLSearchParams({ maxResults: String(pageSize) });
      if (label === GMAIL_ARCHIVE_ID) query.set('q', ARCHIVE_QUERY);
      else {
        query.set('labelIds', label);
        if (label === 'SPAM' || label === 'TRASH') query.set('includeSpamTrash', 'true');
      }
      if (cursor) query.set('pageToken', cursor);
      const list = await getJson<{ messages?: { id: string }[]; nextPageToken?: string }>(GMAIL, fetchFn, options.getToken, api() + '/messages?' + query);
      const items = await mapPool(list.messages ?? [], 8, async ({ id }) => {
        const m = await getJson<{ id: string; labelIds?: string[]; internalDate?: string; sizeEstimate?: number; payload?: { headers?: { name: string; value: string }[] } }>(
          GMAIL,
          fetchFn,
          options.getToken,
          api() + '/messages/' + encodeURIComponent(id) + '?format=metadata&metadataHeaders=Message-ID',
        );
        const ids = m.labelIds ?? [];
        const item: TransferItem = {
          id: m.id,
          isRead: !ids.includes('UNREAD'),
          isFlagged: ids.includes('STARRED'),
          receivedAt: new Date(Number(m.internalDate ?? 0) || 0).toISOString(),
        };
        if (ids.includes('DRAFT')) item.isDraft = true;
        const messageId = m.payload?.headers?.find((h) => h.name.toLowerCase() === 'message-id')?.value;
        if (messageId) item.messageId = messageId;
        if (typeof m.sizeEstimate === 'number' && m.sizeEstimate > 0) item.sizeBytes = m.sizeEstimate;
        return item;
      });
      return list.nextPageToken ? { items, cursor: list.nextPageToken } : { items };
    },
    async getRaw(_folder, item) {
      const m = await getJson<{ raw?: string }>(GMAIL, fetchFn, options.getToken, api() + '/messages/' + encodeURIComponent(item.id) + '?format=raw');
      if (typeof m.raw !== 'string') throw withText(new NotFoundError(''), TEXT_ERROR, { provider: GMAIL, status: 200, details: 'raw' });
      return fromUrlSafeBase64(m.raw);
    },
  };
}
