/**
 * The Notion API as far as filing a mail needs it: who the integration is,
 * which pages and databases are shared with it, and one new page per mail
 * (a sub-page of a page, or a row of a database whose properties are matched
 * by name). Notion takes at most 2000 characters per rich-text piece, 100
 * pieces per block and 100 blocks per request, so long mails are cut into
 * pieces and the blocks after the first 100 are appended in batches.
 * Requests go through the connectors' transport; the failures carry the
 * shared texts, a 429 as a transient error with Notion's Retry-After.
 */
import { markText } from '../../core/errors.ts';
import { endpoint } from '../../core/endpoints.ts';
import { uiLocale } from '../../core/i18n.ts';
import {
  TEXT_STATUS,
  TEXT_STATUS_DETAILS,
  TEXT_THROTTLED,
  TEXT_UNREACHABLE,
  retryAfterMs,
  serviceError,
  transientError,
} from '../model/crmFetch.ts';
import type { ConnectorFetch, ConnectorResponse } from '../model/types.ts';

export const NOTION_VERSION = '2022-06-28';
export const NOTION_INTEGRATIONS_PAGE = 'https://www.notion.so/my-integrations';
export const PIECE_CHARS = 2000;
export const PIECES_PER_BLOCK = 100;
export const BLOCKS_PER_CALL = 100;
const SEARCH_ROUNDS = 5;
const PROVIDER = 'Notion';

export const TEXT_KEY_REFUSED = markText('Notion lehnt den Integrations-Schlüssel ab – bitte den Schlüssel der Integration prüfen ({page}).');
export const TEXT_NOT_SHARED = markText('Seite/Datenbank nicht für die Integration freigegeben – in Notion unter „Verbindungen“ hinzufügen.');

export interface NotionTarget {
  id: string;
  title: string;
  kind: 'page' | 'database';
  url: string;
}

export interface NotionMail {
  subject: string;
  from: string;
  /** ISO time. */
  date?: string;
  text: string;
  url?: string;
}

type Json = Record<string, unknown>;
type RichText = { type: 'text'; text: { content: string; link?: { url: string } } };
type Block = { object: 'block'; type: 'paragraph'; paragraph: { rich_text: RichText[] } };

function plain(value: unknown): string {
  return Array.isArray(value) ? value.map((piece) => (typeof (piece as Json)?.plain_text === 'string' ? (piece as Json).plain_text : '')).join('') : '';
}

/** The text cut into pieces of at most 2000 characters (code points kept whole). */
export function pieces(text: string): string[] {
  const chars = Array.from(text);
  const out: string[] = [];
  for (let i = 0; i < chars.length; i += PIECE_CHARS) out.push(chars.slice(i, i + PIECE_CHARS).join(''));
  return out;
}

function cut(text: string): string {
  return Array.from(text).slice(0, PIECE_CHARS).join('');
}

function paragraph(pieceList: RichText[]): Block {
  return { object: 'block', type: 'paragraph', paragraph: { rich_text: pieceList } };
}

const textPiece = (content: string, link?: string): RichText => ({ type: 'text', text: { content, ...(link ? { link: { url: link } } : {}) } });

/** The body as paragraph blocks: split at blank lines, each paragraph in pieces, at most 100 pieces a block. */
export function bodyBlocks(text: string): Block[] {
  const blocks: Block[] = [];
  for (const part of text.replace(/\r\n?/g, '\n').split(/\n[ \t]*\n/)) {
    const trimmed = part.trim();
    if (trimmed === '') continue;
    const list = pieces(trimmed).map((content) => textPiece(content));
    for (let i = 0; i < list.length; i += PIECES_PER_BLOCK) blocks.push(paragraph(list.slice(i, i + PIECES_PER_BLOCK)));
  }
  return blocks;
}

function isWebAddress(url: string | undefined): url is string {
  return typeof url === 'string' && /^https?:\/\/\S+$/i.test(url);
}

function validDate(iso: string | undefined): Date | null {
  if (!iso) return null;
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? null : date;
}

function headerBlocks(mail: NotionMail, link: string | undefined): Block[] {
  const blocks = [paragraph([textPiece(cut('Von: ' + mail.from))])];
  const date = validDate(mail.date);
  if (date) blocks.push(paragraph([textPiece(cut('Datum: ' + date.toLocaleString(uiLocale || 'de-DE', { dateStyle: 'medium', timeStyle: 'short' })))]));
  if (link) blocks.push(paragraph([textPiece(cut(link), link)]));
  return blocks;
}

const DATE_NAMES = ['datum', 'date', 'empfangen', 'received', 'gesendet', 'sent'];
const FROM_NAMES = ['von', 'from', 'absender', 'sender'];
const LINK_NAMES = ['link', 'url', 'mail'];

export class NotionClient {
  constructor(
    private readonly token: string,
    private readonly fetcher: ConnectorFetch,
  ) {}

  private async call(method: string, path: string, body?: unknown): Promise<Json> {
    const headers: Record<string, string> = { Authorization: 'Bearer ' + this.token, 'Notion-Version': NOTION_VERSION, Accept: 'application/json' };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    let response: ConnectorResponse;
    try {
      response = await this.fetcher(endpoint('notionApi') + path, { method, headers, ...(body !== undefined ? { body: JSON.stringify(body) } : {}) });
    } catch (err) {
      throw transientError(TEXT_UNREACHABLE, { provider: PROVIDER, details: err instanceof Error ? err.message : String(err) });
    }
    const status = response.status;
    const text = await response.text().catch(() => '');
    if (status === 401) throw serviceError(TEXT_KEY_REFUSED, { page: NOTION_INTEGRATIONS_PAGE }, status);
    if (status === 404) throw serviceError(TEXT_NOT_SHARED, {}, status);
    if (status === 429) throw transientError(TEXT_THROTTLED, { provider: PROVIDER }, retryAfterMs(response.headers.get('Retry-After')));
    let json: Json = {};
    try {
      json = text.trim() === '' ? {} : (JSON.parse(text) as Json);
    } catch {
      // no JSON: no details
    }
    if (!response.ok) {
      const details = typeof json.message === 'string' ? json.message : '';
      throw details ? serviceError(TEXT_STATUS_DETAILS, { provider: PROVIDER, status, details }, status) : serviceError(TEXT_STATUS, { provider: PROVIDER, status }, status);
    }
    return json;
  }

  async whoAmI(): Promise<{ name: string; workspace: string }> {
    const me = await this.call('GET', '/users/me');
    const name = typeof me.name === 'string' && me.name !== '' ? me.name : 'Notion';
    const workspace = (me.bot as Json | undefined)?.workspace_name;
    return { name, workspace: typeof workspace === 'string' && workspace !== '' ? workspace : name };
  }

  async targets(query?: string): Promise<NotionTarget[]> {
    const out: NotionTarget[] = [];
    let cursor: string | undefined;
    for (let round = 0; round < SEARCH_ROUNDS; round++) {
      const answer = await this.call('POST', '/search', { ...(query ? { query } : {}), page_size: 100, ...(cursor ? { start_cursor: cursor } : {}) });
      for (const result of Array.isArray(answer.results) ? (answer.results as Json[]) : []) {
        const id = typeof result.id === 'string' ? result.id : '';
        if (!id) continue;
        const url = typeof result.url === 'string' ? result.url : '';
        if (result.object === 'database' || result.object === 'data_source') {
          out.push({ id, title: plain(result.title) || 'Ohne Titel', kind: 'database', url });
        } else if (result.object === 'page') {
          const properties = Object.values((result.properties as Record<string, Json> | undefined) ?? {});
          const title = properties.find((property) => property.type === 'title');
          out.push({ id, title: plain(title?.title) || 'Ohne Titel', kind: 'page', url });
        }
      }
      if (answer.has_more !== true || typeof answer.next_cursor !== 'string') break;
      cursor = answer.next_cursor;
    }
    return out;
  }

  async saveMail(target: NotionTarget, mail: NotionMail): Promise<{ id: string; url: string }> {
    const title = cut(mail.subject.trim() || '(ohne Betreff)');
    const link = isWebAddress(mail.url) ? mail.url : undefined;
    let parent: Json;
    let properties: Json;
    let head: Block[];
    if (target.kind === 'database') {
      const database = await this.call('GET', '/databases/' + encodeURIComponent(target.id));
      const schema = Object.entries((database.properties as Record<string, Json> | undefined) ?? {});
      const named = (names: string[], types?: string[]) =>
        schema.find(([name, property]) => names.includes(name.trim().toLowerCase()) && (!types || types.includes(String(property.type))));
      const titleName = schema.find(([, property]) => property.type === 'title')?.[0] ?? 'Name';
      properties = { [titleName]: { title: [textPiece(title)] } };
      const date = validDate(mail.date);
      const dateProperty = named(DATE_NAMES, ['date']);
      if (dateProperty && date) properties[dateProperty[0]] = { date: { start: mail.date } };
      const fromProperty = named(FROM_NAMES, ['email', 'rich_text']);
      if (fromProperty) {
        properties[fromProperty[0]] =
          fromProperty[1].type === 'email'
            ? { email: /<([^>]+)>/.exec(mail.from)?.[1] ?? mail.from }
            : { rich_text: [textPiece(cut(mail.from))] };
      }
      const urlProperty = named(LINK_NAMES, ['url']);
      if (urlProperty && link) properties[urlProperty[0]] = { url: link };
      head = !fromProperty || !dateProperty ? headerBlocks(mail, undefined) : [];
      if (link && !urlProperty) head.push(paragraph([textPiece(cut(link), link)]));
      parent = { database_id: target.id };
    } else {
      properties = { title: { title: [textPiece(title)] } };
      head = headerBlocks(mail, link);
      parent = { page_id: target.id };
    }
    const blocks = [...head, ...bodyBlocks(mail.text)];
    const page = await this.call('POST', '/pages', { parent, properties, children: blocks.slice(0, BLOCKS_PER_CALL) });
    const id = typeof page.id === 'string' ? page.id : '';
    for (let i = BLOCKS_PER_CALL; i < blocks.length; i += BLOCKS_PER_CALL) {
      await this.call('PATCH', '/blocks/' + encodeURIComponent(id) + '/children', { children: blocks.slice(i, i + BLOCKS_PER_CALL) });
    }
    return { id, url: typeof page.url === 'string' ? page.url : '' };
  }
}
