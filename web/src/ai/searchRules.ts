/**
 * The fixed rules that turn an everyday search question ("Rechnungen von
 * Meier letzte Woche") into filters of the search language, and the writing
 * of filters as a query line. They run before any model is asked: a
 * question they explain well enough never leaves the device.
 *
 * One left-to-right pass over the tokens; each rule marks the tokens it
 * used, and what no rule used becomes a free word at the end. Words look
 * back at the token before them (seit, vor, bis) without consuming it.
 */
import { localDateString, parseSearchDate, parseSearchQuery } from '../store/searchQuery.ts';

export type SearchPeriod = 'heute' | 'gestern' | 'woche' | 'letzte-woche' | 'monat' | 'letzter-monat' | 'jahr';
export const SEARCH_PERIODS: readonly SearchPeriod[] = ['heute', 'gestern', 'woche', 'letzte-woche', 'monat', 'letzter-monat', 'jahr'];

export interface SearchFilters {
  from: string[];
  to: string[];
  subject: string[];
  words: string[];
  folder?: string;
  hasAttachment?: boolean;
  fileType?: string;
  unread?: boolean;
  flagged?: boolean;
  period?: SearchPeriod;
  /** YYYY-MM-DD, on or after. */
  after?: string;
  /** YYYY-MM-DD, before. */
  before?: string;
}

export const SEARCH_QUESTION_MAX = 300;

export const FILE_TYPES: readonly string[] = [
  'pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'csv', 'txt', 'zip', 'jpg', 'jpeg', 'png', 'gif', 'xml', 'ics', 'eml', 'odt', 'ods', 'mp3', 'mp4', 'msg',
];
const FILE_SYNONYMS: Readonly<Record<string, string>> = {
  pdfs: 'pdf',
  word: 'docx',
  'word-datei': 'docx',
  'word-dokument': 'docx',
  excel: 'xlsx',
  'excel-datei': 'xlsx',
  'excel-tabelle': 'xlsx',
  powerpoint: 'pptx',
  präsentation: 'pptx',
  'zip-datei': 'zip',
  bild: 'jpg',
  bilder: 'jpg',
  foto: 'jpg',
  fotos: 'jpg',
  'e-rechnung': 'xml',
  xrechnung: 'xml',
  zugferd: 'pdf',
  kalendereinladung: 'ics',
};

/** A known file type or its synonym, as the type; nothing otherwise. */
export function fileTypeOf(word: string): string | undefined {
  const w = word.toLowerCase().replace(/^\./, '');
  if (FILE_TYPES.includes(w)) return w;
  return FILE_SYNONYMS[w];
}

export const ROLE_FOLDER_WORDS: readonly string[] = ['posteingang', 'gesendet', 'entwürfe', 'papierkorb', 'archiv', 'spam'];

const STOP_WORDS = new Set(
  (
    'alle allen die der das den dem des ein eine einen einer mails mail e-mails e-mail emails email nachrichten nachricht aus zeig zeige ' +
    'zeigen mir finde finden such suche suchen bitte und oder wo welche welcher gibt es ich habe hatte über zum zur zu im in ist sind ' +
    'waren war wurde wurden auch noch meine mein meinen meiner nur bekommen erhalten geschickt geschrieben gesendet kam kamen vom seit ' +
    'ab bis herr herrn frau firma kollege kollegin dann wann was wer wie denen dieser diese dieses diesem diesen letzte letzten letzter ' +
    'letztes letztem vorige vorigen voriger vergangene vergangenen vergangener tag tage tagen woche wochen monat monate monaten jahr ' +
    'jahre jahren heute gestern mit ohne an von nach vor betreff ordner anhang anhängen anhänge anhaengen datei dateien ungelesen ' +
    'ungelesene ungelesenen markiert markierte markierten gekennzeichnet gekennzeichnete gekennzeichneten show me all from to with für ' +
    'fuer thema betreffend bezüglich wegen gesagt etwas irgendwas irgendwann neulich kürzlich neue neuen neuer neues hat haben mich uns ' +
    'unser unsere als auf bei beim sich'
  ).split(' '),
);

const MONTHS: Readonly<Record<string, number>> = {
  januar: 1, jan: 1, jänner: 1, februar: 2, feb: 2, märz: 3, maerz: 3, april: 4, apr: 4, mai: 5, juni: 6, jun: 6, juli: 7, jul: 7,
  august: 8, aug: 8, september: 9, sep: 9, sept: 9, oktober: 10, okt: 10, november: 11, nov: 11, dezember: 12, dez: 12,
};

const STEMS: Readonly<Record<string, string>> = {
  verträge: 'vertrag', vertraege: 'vertrag', angebote: 'angebot', termine: 'termin', rechnungen: 'rechnung', mahnungen: 'mahnung',
  bestellungen: 'bestellung', lieferscheine: 'lieferschein', gutschriften: 'gutschrift', bewerbungen: 'bewerbung', einladungen: 'einladung',
  protokolle: 'protokoll', belege: 'beleg', quittungen: 'quittung', newsletter: 'newsletter', anfragen: 'anfrage', aufträge: 'auftrag',
  auftraege: 'auftrag', kündigungen: 'kündigung', tickets: 'ticket', reisen: 'reise', flüge: 'flug', fluege: 'flug', buchungen: 'buchung',
  berichte: 'bericht', präsentationen: 'präsentation',
};

/** The base form of a plural search word. */
export function searchStem(word: string): string {
  const known = STEMS[word];
  if (known) return known;
  if (word.length > 7 && /(ungen|heiten|keiten|schaften|tionen)$/.test(word)) return word.slice(0, -2);
  return word;
}

/** NFC, lower case, only letters, digits and @ . - _ + & ' kept, blanks folded, cut to max. */
export function normaliseSearchValue(value: string, max: number): string {
  return String(value ?? '')
    .normalize('NFC')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}@.\-_+&' ]/gu, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, max)
    .trim();
}

/** A YYYY-MM-DD day whose year lies between 1990 and next year. */
export function plausibleDay(day: string | undefined, now: Date): string | undefined {
  if (day === undefined) return undefined;
  const year = Number(day.slice(0, 4));
  return year >= 1990 && year <= now.getFullYear() + 1 ? day : undefined;
}

function dayOf(year: number, month: number, date: number): string {
  return localDateString(new Date(year, month, date));
}

function tokensOf(question: string): string[] {
  return question
    .toLowerCase()
    .replace(/[„“”"!?,;()]/g, ' ')
    .split(/\s+/)
    .map((token) => token.replace(/^[.:]+|[.:]+$/g, ''))
    .filter((token) => token !== '');
}

const PERSON_FILLERS = new Set(['herrn', 'herr', 'frau', 'der', 'dem', 'den', 'die', 'firma']);
const LAST = /^(letzte[nmrs]?|vorige[nmr]?|vergangene[nmr]?)$/;
const THIS = /^diese[nmrs]?$/;
const ATTACHMENT_WORDS = new Set(['anhang', 'anhängen', 'anhänge', 'anhaengen', 'dateien', 'datei', 'attachment', 'attachments']);

function emptyFilters(): SearchFilters {
  return { from: [], to: [], subject: [], words: [] };
}

function pushUnique(list: string[], value: string, max: number): void {
  if (value !== '' && !list.includes(value) && list.length < max) list.push(value);
}

export interface RuleSearch {
  query: string;
  filters: SearchFilters;
  complete: boolean;
}

export function ruleSearchParse(question: string, folders: readonly string[], now: Date = new Date()): RuleSearch {
  const tokens = tokensOf(question);
  const used = new Array<boolean>(tokens.length).fill(false);
  const filters = emptyFilters();
  const folderNames = new Set(folders.map((name) => name.toLowerCase()));
  const at = (i: number) => (i >= 0 && i < tokens.length && !used[i] ? tokens[i] : undefined);
  // The word before i, passing over a "dem" ("vor dem 1.3.").
  const before = (i: number) => {
    const prev = tokens[i - 1];
    return prev === 'dem' ? tokens[i - 2] : prev;
  };
  const take = (...indices: number[]) => indices.forEach((i) => (used[i] = true));
  const boundWord = (word: string | undefined) => word === 'vor' || word === 'bis' || word === 'seit' || word === 'ab' || word === 'nach';

  for (let i = 0; i < tokens.length; i++) {
    const token = at(i);
    if (token === undefined) continue;

    // Senders and recipients.
    if (['von', 'vom', 'from', 'an', 'to'].includes(token)) {
      let j = i + 1;
      while (at(j) !== undefined && PERSON_FILLERS.has(tokens[j]!)) j++;
      const next = at(j);
      if (next !== undefined && !STOP_WORDS.has(next) && MONTHS[next] === undefined && !/^\d/.test(next)) {
        const value = normaliseSearchValue(next, 60);
        if (value !== '') {
          pushUnique(token === 'an' || token === 'to' ? filters.to : filters.from, value, 3);
          for (let k = i; k <= j; k++) used[k] = true;
          continue;
        }
      }
    }

    // Folders.
    if (token === 'ordner' || token === 'im' || token === 'in') {
      let j = i + 1;
      if (token !== 'ordner' && at(j) === 'ordner') j++;
      const next = at(j);
      if (next !== undefined && (folderNames.has(next) || ROLE_FOLDER_WORDS.includes(next))) {
        filters.folder = normaliseSearchValue(next, 80);
        for (let k = i; k <= j; k++) used[k] = true;
        continue;
      }
    }

    if (token === 'betreff') {
      const next = at(i + 1);
      if (next !== undefined && !STOP_WORDS.has(next)) {
        pushUnique(filters.subject, normaliseSearchValue(next, 80), 3);
        take(i, i + 1);
        continue;
      }
    }

    if (ATTACHMENT_WORDS.has(token)) {
      filters.hasAttachment = true;
      take(i);
      continue;
    }

    const type = fileTypeOf(token);
    if (type !== undefined && !token.startsWith('.')) {
      filters.fileType ??= type;
      filters.hasAttachment = true;
      take(i);
      if (at(i + 1)?.startsWith('datei')) take(i + 1);
      continue;
    }

    if (token.startsWith('ungelesen') || token === 'unread') {
      filters.unread = true;
      take(i);
      continue;
    }
    if (token.startsWith('markiert') || token.startsWith('gekennzeichnet') || token.startsWith('flagged')) {
      filters.flagged = true;
      take(i);
      continue;
    }
    // A lone "heute" or "gestern" is a period; after vor, bis, seit, ab or nach it is a bound (below).
    if ((token === 'heute' || token === 'gestern') && !boundWord(before(i))) {
      filters.period = token as SearchPeriod;
      take(i);
      continue;
    }

    // "letzte Woche", "diesen Monat", "letztes Jahr".
    if (LAST.test(token) || THIS.test(token)) {
      const last = LAST.test(token);
      const unit = at(i + 1);
      if (unit === 'woche' || unit === 'monat' || unit === 'monats' || unit === 'jahr' || unit === 'jahres') {
        if (unit === 'woche') filters.period = last ? 'letzte-woche' : 'woche';
        else if (unit.startsWith('monat')) filters.period = last ? 'letzter-monat' : 'monat';
        else if (last) {
          filters.after = dayOf(now.getFullYear() - 1, 0, 1);
          filters.before = dayOf(now.getFullYear(), 0, 1);
        } else filters.period = 'jahr';
        take(i, i + 1);
        continue;
      }
      // "letzten 3 Tagen".
      const count = at(i + 1);
      const span = at(i + 2);
      if (last && count !== undefined && /^\d{1,3}$/.test(count) && span !== undefined) {
        const n = Number(count);
        let after: string | undefined;
        if (/^(tag|tage|tagen)$/.test(span)) after = dayOf(now.getFullYear(), now.getMonth(), now.getDate() - n);
        else if (/^(woche|wochen)$/.test(span)) after = dayOf(now.getFullYear(), now.getMonth(), now.getDate() - 7 * n);
        else if (/^(monat|monate|monaten)$/.test(span)) after = dayOf(now.getFullYear(), now.getMonth() - n, now.getDate());
        if (after !== undefined) {
          filters.after = after;
          take(i, i + 1, i + 2);
          continue;
        }
      }
    }

    // "März 2024", "seit Mai".
    const month = MONTHS[token];
    if (month !== undefined) {
      const yearToken = at(i + 1);
      let year = month > now.getMonth() + 1 ? now.getFullYear() - 1 : now.getFullYear();
      if (yearToken !== undefined && /^\d{4}$/.test(yearToken)) year = Number(yearToken);
      const after = plausibleDay(dayOf(year, month - 1, 1), now);
      take(i);
      if (yearToken !== undefined && /^\d{4}$/.test(yearToken)) take(i + 1);
      if (after !== undefined) {
        filters.after = after;
        const open = before(i);
        if (open !== 'seit' && open !== 'ab' && open !== 'nach') filters.before = dayOf(year, month, 1);
      }
      continue;
    }

    // Date words: "vor dem 1.3.2024", "bis gestern", "seit 2024-05-01", "am 3.4.".
    const anyDay = /\d/.test(token) || token === 'heute' || token === 'gestern' ? parseSearchDate(token, now) : undefined;
    const day = plausibleDay(anyDay, now);
    if (anyDay !== undefined && day === undefined) {
      take(i); // a day before 1990 or after next year is dropped
      continue;
    }
    if (day !== undefined) {
      const bound = before(i);
      const next = dayOf(Number(day.slice(0, 4)), Number(day.slice(5, 7)) - 1, Number(day.slice(8, 10)) + 1);
      if (bound === 'vor') filters.before = day;
      else if (bound === 'bis') filters.before = next;
      else if (bound === 'seit' || bound === 'ab' || bound === 'nach') filters.after = day;
      else {
        filters.after = day;
        filters.before = next;
      }
      take(i);
      continue;
    }
  }

  // What is left: the free words.
  let wordCount = 0;
  for (let i = 0; i < tokens.length; i++) {
    const token = at(i);
    if (token === undefined || STOP_WORDS.has(token) || token.length < 2 || /^\d{1,3}$/.test(token)) continue;
    const word = normaliseSearchValue(searchStem(token), 40);
    if (word.length < 2 || filters.words.includes(word)) continue;
    wordCount++;
    pushUnique(filters.words, word, 6);
  }

  const structured =
    filters.from.length > 0 ||
    filters.to.length > 0 ||
    filters.subject.length > 0 ||
    filters.folder !== undefined ||
    filters.hasAttachment === true ||
    filters.unread === true ||
    filters.flagged === true ||
    filters.period !== undefined ||
    filters.after !== undefined ||
    filters.before !== undefined;
  return { query: searchQueryText(filters), filters, complete: structured && wordCount <= 2 };
}

function quoted(value: string): string {
  return /\s/.test(value) ? `"${value.replace(/"/g, '')}"` : value;
}

/** The filters as a line of the search language. */
export function searchQueryText(filters: SearchFilters, options: { fileFilter?: boolean } = {}): string {
  const tokens: string[] = [];
  for (const v of filters.from) tokens.push('von:' + quoted(v));
  for (const v of filters.to) tokens.push('an:' + quoted(v));
  for (const v of filters.subject) tokens.push('betreff:' + quoted(v));
  if (filters.folder !== undefined) tokens.push('in:' + quoted(filters.folder));
  if (filters.hasAttachment) tokens.push('hat:anhang');
  if (filters.fileType !== undefined && options.fileFilter !== false) tokens.push('datei:' + quoted(filters.fileType));
  if (filters.unread) tokens.push('ist:ungelesen');
  if (filters.flagged) tokens.push('ist:gekennzeichnet');
  if (filters.period !== undefined) tokens.push('zeitraum:' + filters.period);
  if (filters.after !== undefined) tokens.push('nach:' + filters.after);
  if (filters.before !== undefined) tokens.push('vor:' + filters.before);
  for (const word of filters.words) tokens.push(quoted(word));
  return tokens.join(' ');
}

/** Whether a query line finds anything to search for in the search language. */
export function isUsableQuery(line: string, now: Date = new Date()): boolean {
  const q = parseSearchQuery(line, now);
  return (
    q.text.length > 0 ||
    q.from.length > 0 ||
    q.to.length > 0 ||
    q.with.length > 0 ||
    q.subject.length > 0 ||
    q.folders.length > 0 ||
    q.files.length > 0 ||
    q.hasAttachment === true ||
    q.unread === true ||
    q.flagged === true ||
    q.after !== undefined ||
    q.before !== undefined
  );
}
