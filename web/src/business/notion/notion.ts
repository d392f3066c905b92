/**
 * The Notion connection: the integration token in the secrets store, the
 * chosen target (a page or database, not secret) in local storage, and
 * filing one mail as a new page there. Every change fires the window event
 * "tarvik-mail.notion", on which the settings tile and the menus follow.
 */
import { withText, markText } from '../../core/errors.ts';
import { htmlToText } from '../../core/htmlText.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import { createCrmFetch } from '../model/crmFetch.ts';
import type { ConnectorFetch } from '../model/types.ts';
import { NotionClient, type NotionTarget } from './notionClient.ts';

export const NOTION_SECRET = 'notion-token';
export const NOTION_TARGET_KEY = 'tarvik-mail.notion.target';
export const NOTION_EVENT = 'tarvik-mail.notion';
export const TEXT_NO_NOTION_TARGET = markText('Notion: bitte in Einstellungen › Cloud-Speicher ein Ablageziel wählen.');
const TEXT_NOT_SAVED = markText('Die Zugangsdaten ließen sich nicht speichern.');

let fetchOverride: ConnectorFetch | null = null;

/**
 * Replaces the transport for tests (null restores it).
 * @internal test seam
 */
export function setNotionFetch(fn: ConnectorFetch | null): void {
  fetchOverride = fn;
}

function client(token: string): NotionClient {
  return new NotionClient(token, fetchOverride ?? createCrmFetch());
}

function fire(): void {
  window.dispatchEvent(new Event(NOTION_EVENT));
}

export function notionConnected(): boolean {
  return getSecret(NOTION_SECRET) !== '';
}

export function notionTarget(): NotionTarget | null {
  try {
    const value = JSON.parse(localStorage.getItem(NOTION_TARGET_KEY) ?? 'null') as Partial<NotionTarget> | null;
    if (!value || typeof value.id !== 'string' || (value.kind !== 'page' && value.kind !== 'database')) return null;
    return { id: value.id, title: typeof value.title === 'string' ? value.title : 'Ohne Titel', kind: value.kind, url: typeof value.url === 'string' ? value.url : '' };
  } catch {
    return null;
  }
}

export function setNotionTarget(target: NotionTarget | null): void {
  try {
    if (target) localStorage.setItem(NOTION_TARGET_KEY, JSON.stringify(target));
    else localStorage.removeItem(NOTION_TARGET_KEY);
  } catch {
    // storage blocked: the choice holds until the page closes
  }
  fire();
}

/** Checks the token (who it is, what is shared with it), then stores it. */
export async function connectNotion(token: string): Promise<{ workspace: string; targets: NotionTarget[] }> {
  const trimmed = token.trim();
  const notion = client(trimmed);
  const { workspace } = await notion.whoAmI();
  const targets = await notion.targets();
  if (!(await setSecret(NOTION_SECRET, trimmed))) throw withText(new Error(), TEXT_NOT_SAVED);
  fire();
  return { workspace, targets };
}

/** The shared pages and databases for the target choice. */
export function notionTargets(): Promise<NotionTarget[]> {
  return client(getSecret(NOTION_SECRET)).targets();
}

export async function notionWorkspace(): Promise<string> {
  return (await client(getSecret(NOTION_SECRET)).whoAmI()).workspace;
}

export async function disconnectNotion(): Promise<void> {
  await setSecret(NOTION_SECRET, '');
  setNotionTarget(null);
}

/** Files the mail as a new page in the chosen target; answers the page's address. */
export async function saveMailToNotion(message: MailMessage, body?: MailBody): Promise<string> {
  const target = notionTarget();
  if (!target || !notionConnected()) throw withText(new Error(), TEXT_NO_NOTION_TARGET);
  const text = body ? (body.contentType === 'html' ? htmlToText(body.content) : body.content) : message.preview;
  const name = message.from?.name?.trim() ?? '';
  const address = message.from?.address ?? '';
  const from = name && name !== address ? `${name} <${address}>` : address;
  const page = await client(getSecret(NOTION_SECRET)).saveMail(target, { subject: message.subject, from, date: message.receivedAt, text });
  return page.url;
}
