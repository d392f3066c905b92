/**
 * The small shared pieces of the connectors: the text of a filed mail, the
 * header block in front of it, money and date texts, the task summary,
 * LinkedIn addresses, the provider lists of a combination and the context
 * menu of a CRM record. Plain functions without state, so that every
 * connector files a mail and counts a task the same way.
 */
import { t } from '../../core/i18n.ts';
import { MENU_SEPARATOR, type MenuItem } from '../../ui/menuEntries.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import type { ContactDraft, CrmConnector, CrmTask, CrmTaskList } from './types.ts';

export const ACCOUNTING_KINDS: ReadonlySet<string> = new Set([
  'lexware', 'meinbuero', 'orgamax', 'businesscentral', 'bexio', 'zohobooks', 'sevdesk', 'xero',
]);

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function decodeEntities(text: string): string {
  return text.replace(/&nbsp;/g, ' ').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
}

/** The content of a mail to file: HTML kept, with a plain text beside it; the preview without a body. */
export function mailAsCrmText(message: Pick<MailMessage, 'preview'>, body?: Pick<MailBody, 'contentType' | 'content'>): { html: string; text: string } {
  if (!body) {
    const text = message.preview ?? '';
    return { html: escapeHtml(text).replace(/\r?\n/g, '<br>'), text };
  }
  if (body.contentType === 'html') {
    const text = decodeEntities(
      body.content
        .replace(/<style[\s\S]*?<\/style>/gi, '')
        .replace(/<br\s*\/?>/gi, '\n')
        .replace(/<\/p>/gi, '\n\n')
        .replace(/<[^>]*>/g, ''),
    )
      .replace(/\n{3,}/g, '\n\n')
      .trim();
    return { html: body.content, text };
  }
  return { html: escapeHtml(body.content).replace(/\r?\n/g, '<br>'), text: body.content };
}

/** A time in German local format (the filed mail's date line). */
export function germanTime(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? iso : date.toLocaleString('de-DE');
}

/** The block put in front of a filed mail: subject, sender, recipients, date and Message-ID. */
export function mailHeaderHtml(message: Pick<MailMessage, 'subject' | 'from' | 'to' | 'receivedAt' | 'internetMessageId'>): string {
  const lines = [`Von: ${escapeHtml(`${message.from?.name ?? ''} <${message.from?.address ?? ''}>`.trim())}`];
  const to = (message.to ?? []).map((a) => a.address).filter(Boolean);
  if (to.length > 0) lines.push(`An: ${escapeHtml(to.join(', '))}`);
  lines.push(`Datum: ${escapeHtml(germanTime(message.receivedAt))}`);
  if (message.internetMessageId) lines.push(`<small>Message-ID: ${escapeHtml(message.internetMessageId)}</small>`);
  return `<p><b>${escapeHtml(message.subject ?? '')}</b><br>${lines.join('<br>')}</p>`;
}

/** A money text in the user's locale; an unknown currency code as "<amount> <code>". */
export function formatCurrency(amount: number, currency = 'EUR'): string {
  try {
    return new Intl.NumberFormat(undefined, { style: 'currency', currency }).format(amount);
  } catch {
    return `${amount.toFixed(2)} ${currency}`;
  }
}

export interface MultipartPart {
  name: string;
  filename?: string;
  contentType?: string;
  value: string | Uint8Array;
}

/** A multipart/form-data body; quotes, CR and LF inside the quoted names become "_". */
export function multipartBody(parts: readonly MultipartPart[]): { bytes: Uint8Array; contentType: string } {
  const boundary = '----quorvel' + Math.random().toString(36).slice(2) + Date.now().toString(36);
  const quoted = (text: string) => '"' + text.replace(/["\r\n]/g, '_') + '"';
  const encoder = new TextEncoder();
  const chunks: Uint8Array[] = [];
  for (const part of parts) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name=${quoted(part.name)}`;
    if (part.filename !== undefined) head += `; filename=${quoted(part.filename)}`;
    head += '\r\n';
    if (part.contentType) head += `Content-Type: ${part.contentType}\r\n`;
    chunks.push(encoder.encode(head + '\r\n'), typeof part.value === 'string' ? encoder.encode(part.value) : part.value, encoder.encode('\r\n'));
  }
  chunks.push(encoder.encode(`--${boundary}--\r\n`));
  const bytes = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return { bytes, contentType: `multipart/form-data; boundary=${boundary}` };
}

/** The local date `offset` days from today, year-month-day. */
export function crmDay(offset = 0, now: Date = new Date()): string {
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset);
  return `${day.getFullYear()}-${String(day.getMonth() + 1).padStart(2, '0')}-${String(day.getDate()).padStart(2, '0')}`;
}

/** Milliseconds of the last moment of a local day written year-month-day (as `crmDay` writes it). */
export function crmDayEnd(day: string): number {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y!, m! - 1, d!, 23, 59, 59, 999).getTime();
}

/** A task note as one plain line of at most 300 characters; null when empty. */
export function crmNoteText(value: string | null | undefined): string | null {
  const text = decodeEntities(
    String(value ?? '')
      .replace(/<br\s*\/?>/gi, ' ')
      .replace(/<\/p>/gi, ' ')
      .replace(/<[^>]*>/g, ''),
  )
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 300);
  return text === '' ? null : text;
}

/** The tasks sorted by date and subject, marked overdue, with the summary line. */
export function dueTaskSummary(tasks: readonly CrmTask[], now: Date = new Date()): CrmTaskList {
  const today = crmDay(0, now);
  const data = tasks
    .map((task) => ({ ...task, overdue: task.due_on < today }))
    .sort((a, b) => (a.due_on === b.due_on ? (a.subject < b.subject ? -1 : a.subject > b.subject ? 1 : 0) : a.due_on < b.due_on ? -1 : 1));
  const overdue = data.filter((task) => task.overdue).length;
  const dueToday = data.filter((task) => task.due_on === today).length;
  const later = data.length - overdue - dueToday;
  const parts: string[] = [];
  if (overdue > 0) parts.push(t('{n} überfällig', { n: overdue }));
  if (dueToday > 0) parts.push(t('{n} heute', { n: dueToday }));
  if (later > 0) parts.push(t('{n} demnächst', { n: later }));
  return { summary: parts.length > 0 ? parts.join(', ') + '.' : t('Nichts steht an.'), data };
}

const LINKEDIN = /^(?:https?:\/\/)?(?:(?:www|[a-z]{2,3})\.)?linkedin\.com\/(in|company)\/([^/?#\s]+)\/?(?:[?#].*)?$/i;

/** The canonical address of a LinkedIn person or company profile, or null. */
export function linkedInProfileUrl(text: string): string | null {
  const match = LINKEDIN.exec(String(text ?? '').trim());
  if (!match) return null;
  return `https://www.linkedin.com/${match[1]!.toLowerCase()}/${match[2]}`;
}

/** LinkedIn's people search for a name and a company. */
export function linkedInSearchUrl(name: string, company?: string): string {
  const keywords = [name, company ?? ''].map((part) => part.trim()).filter(Boolean).join(' ');
  return 'https://www.linkedin.com/search/results/people/?keywords=' + encodeURIComponent(keywords);
}

/** Single quotes around an OData string, each inner quote doubled. */
export function odataQuote(text: string): string {
  return `'${String(text).replace(/'/g, "''")}'`;
}

/** A value for a LIKE comparison that matches itself only: backslash, "_" and "%" escaped. */
export function escapeLike(text: string): string {
  return String(text).replace(/[\\_%]/g, (c) => '\\' + c);
}

/** Whether an address may leave the program as a link: http or https only. */
export function isWebLink(url: string | undefined): url is string {
  return typeof url === 'string' && /^https?:\/\/[^\s]+$/i.test(url.trim());
}

function providersOf(crm: CrmConnector | null | undefined): readonly CrmConnector[] {
  if (!crm) return [];
  return crm.providers ?? [crm];
}

/** The systems that can store an address-book contact. */
export function saveContactTargets(crm: CrmConnector | null | undefined): CrmConnector[] {
  return providersOf(crm).filter((provider) => typeof provider.saveContact === 'function');
}

/** The systems that take a receipt. */
export function receiptTargets(crm: CrmConnector | null | undefined): CrmConnector[] {
  return providersOf(crm).filter((provider) => typeof provider.uploadReceipt === 'function');
}

export interface CrmMenuRecord {
  title: string;
  url?: string;
  email?: string;
  phone?: string;
  number?: string;
  source?: string;
}

export interface CrmMenuHandlers {
  open?: (url: string) => void;
  openBrowser?: (url: string) => void;
  done?: () => void;
  advance?: () => void;
  won?: () => void;
  compose?: (email: string, title: string) => void;
  call?: (phone: string, title: string) => void;
  addTask?: (title: string) => void;
  planEvent?: (title: string) => void;
  copy?: (value: string, toast?: string) => void;
  lost?: () => void;
}

/** The context-menu entries of a CRM record; an entry shows only with its handler and its data. */
export function crmRecordMenu(record: CrmMenuRecord, handlers: CrmMenuHandlers): MenuItem[] {
  const { title } = record;
  const url = isWebLink(record.url) ? record.url : undefined;
  const copy = handlers.copy;
  const copies: MenuItem[] = copy
    ? [
        title ? { id: 'copy-title', label: title, detail: t('Name/Titel'), run: () => copy(title) } : null,
        record.email ? { id: 'copy-email', label: record.email, detail: t('E-Mail'), run: () => copy(record.email!, t('Adresse kopiert')) } : null,
        record.phone ? { id: 'copy-phone', label: record.phone, detail: t('Telefon'), run: () => copy(record.phone!, t('Nummer kopiert')) } : null,
        record.number ? { id: 'copy-number', label: record.number, detail: t('Nummer'), run: () => copy(record.number!, t('Nummer kopiert')) } : null,
        url ? { id: 'copy-link', label: t('Link zum Datensatz'), run: () => copy(url, t('Link kopiert')) } : null,
      ]
    : [];
  return [
    url && handlers.open ? { id: 'open', label: t('In {system} öffnen', { system: record.source || 'CRM' }), run: () => handlers.open!(url) } : null,
    url && handlers.openBrowser ? { id: 'open-browser', label: t('Im Browser öffnen'), run: () => handlers.openBrowser!(url) } : null,
    MENU_SEPARATOR,
    handlers.done ? { id: 'done', label: t('Im CRM als erledigt markieren'), run: handlers.done } : null,
    handlers.advance ? { id: 'advance', label: t('Eine Stufe weiter'), run: handlers.advance } : null,
    handlers.won ? { id: 'won', label: t('Als gewonnen markieren'), run: handlers.won } : null,
    MENU_SEPARATOR,
    record.email && handlers.compose ? { id: 'mail', label: t('Mail schreiben'), detail: record.email, run: () => handlers.compose!(record.email!, title) } : null,
    record.phone && handlers.call ? { id: 'call', label: t('Anrufen'), detail: record.phone, run: () => handlers.call!(record.phone!, title) } : null,
    handlers.addTask ? { id: 'task', label: t('Als eigene Aufgabe übernehmen'), run: () => handlers.addTask!(title) } : null,
    handlers.planEvent ? { id: 'event', label: t('Im Kalender planen'), run: () => handlers.planEvent!(title) } : null,
    MENU_SEPARATOR,
    copies.some(Boolean) ? { id: 'copy', label: t('Kopieren'), submenu: copies } : null,
    handlers.lost ? { id: 'lost', label: t('Als verloren markieren …'), danger: true, run: handlers.lost } : null,
  ];
}

/** A draft with every text trimmed and empty fields dropped; names default to "", empty addresses go. */
export function normalizeContactDraft(draft: ContactDraft): ContactDraft {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(draft)) {
    if (typeof value === 'string' && value.trim() !== '') out[key] = value.trim();
  }
  return {
    ...(out as Partial<ContactDraft>),
    firstName: (out.firstName as string | undefined) ?? '',
    lastName: (out.lastName as string | undefined) ?? '',
    emails: (draft.emails ?? []).map((address) => address.trim()).filter(Boolean),
  };
}

/** The name fields of a record: the last name is never empty (first name, company, address or "—" stand in). */
export function contactNameParts(draft: ContactDraft): { firstName?: string; lastName: string } {
  const first = draft.firstName.trim();
  const last = draft.lastName.trim();
  if (last !== '') return first !== '' ? { firstName: first, lastName: last } : { lastName: last };
  return { lastName: first || draft.company?.trim() || draft.emails[0] || '—' };
}

/** The fields that are not null, absent or the empty text. */
export function dropEmpty<T extends Record<string, unknown>>(fields: T): Partial<T> {
  return Object.fromEntries(Object.entries(fields).filter(([, value]) => value !== null && value !== undefined && value !== '')) as Partial<T>;
}

/** The title of a record made from a mail: its subject, else the sender's name or address. */
export function mailSubject(message: Pick<MailMessage, 'subject' | 'from'>): string {
  return message.subject?.trim() || message.from?.name?.trim() || message.from?.address || '';
}

const HOUSE_NUMBER = /^(.*?\D)\s*(\d+\s*[a-z]?(?:\s*[-/]\s*\d+\s*[a-z]?)?)\s*$/i;

/** A street with its trailing house number split off ("Hauptstr. 12 a" → "Hauptstr.", "12a"). */
export function splitStreet(street: string): { street: string; houseNumber?: string } {
  const match = HOUSE_NUMBER.exec(street.trim());
  if (!match || match[1]!.trim() === '') return { street: street.trim() };
  return { street: match[1]!.trim(), houseNumber: match[2]!.replace(/\s+/g, '') };
}

/** Country names in German, English, French and Italian, lower case, to their two-letter codes. */
const COUNTRIES: Record<string, readonly string[]> = {
  DE: ['deutschland', 'germany', 'allemagne', 'germania', 'brd'],
  AT: ['österreich', 'oesterreich', 'austria', 'autriche'],
  CH: ['schweiz', 'switzerland', 'suisse', 'svizzera'],
  LI: ['liechtenstein'],
  LU: ['luxemburg', 'luxembourg', 'lussemburgo'],
  NL: ['niederlande', 'netherlands', 'pays-bas', 'paesi bassi', 'holland'],
  BE: ['belgien', 'belgium', 'belgique', 'belgio'],
  FR: ['frankreich', 'france', 'francia'],
  IT: ['italien', 'italy', 'italie', 'italia'],
  ES: ['spanien', 'spain', 'espagne', 'spagna'],
  PL: ['polen', 'poland', 'pologne', 'polonia'],
  DK: ['dänemark', 'daenemark', 'denmark', 'danemark', 'danimarca'],
  CZ: ['tschechien', 'tschechische republik', 'czechia', 'czech republic', 'tchéquie', 'cechia', 'repubblica ceca'],
  GB: ['vereinigtes königreich', 'großbritannien', 'united kingdom', 'great britain', 'royaume-uni', 'regno unito', 'england'],
  US: ['vereinigte staaten', 'usa', 'united states', 'united states of america', 'états-unis', 'stati uniti'],
  SE: ['schweden', 'sweden', 'suède', 'svezia'],
  NO: ['norwegen', 'norway', 'norvège', 'norvegia'],
  FI: ['finnland', 'finland', 'finlande', 'finlandia'],
  PT: ['portugal', 'portogallo'],
  IE: ['irland', 'ireland', 'irlande', 'irlanda'],
  HU: ['ungarn', 'hungary', 'hongrie', 'ungheria'],
};
const COUNTRY_CODES = new Map(Object.entries(COUNTRIES).flatMap(([code, names]) => names.map((name) => [name, code] as const)));

/** A two-letter code upper-cased, a known country name as its code; nothing for anything else. */
export function countryCode(country: string | undefined): string | undefined {
  const text = (country ?? '').trim();
  if (/^[a-z]{2}$/i.test(text)) return text.toUpperCase();
  return COUNTRY_CODES.get(text.toLowerCase());
}
