/**
 * Finds the user's signature in their sent mail: the newest mails of the
 * sender, new ones and replies apart, are tried with the marker method
 * (the containers mail programs put around a signature), the text method
 * ("-- " in plain mail) and, failing both, the common ending of several
 * mails. Sent HTML holds other people's quoted history, so it is read only
 * in an inert document (DOMParser), never in the live page, and the result
 * is cleaned like every signature. Inline pictures (cid:) of the mail the
 * signature came from become data: pictures.
 */
import { sanitizeSignatureHtml } from '../../../core/signatureHtml.ts';
import { escapeHtml } from '../../text.ts';

export interface SentMail {
  id: string;
  subject: string;
  /** ISO time. */
  date: string;
  from?: { address: string } | undefined;
}

export interface SentSource {
  /** The messages of all sent folders. */
  sentMessages(): Promise<SentMail[]>;
  body(mail: SentMail): Promise<{ contentType: 'html' | 'text'; content: string } | null>;
  /** The mail's inline pictures as data: addresses by content id (lower case, without brackets). */
  inlineImages(mail: SentMail): Promise<Record<string, string>>;
}

export interface FoundSignature {
  html: string;
  subject: string;
  date: string;
  how: 'marker' | 'common';
}

export interface DetectedSignatures {
  searched: number;
  newMail?: FoundSignature;
  reply?: FoundSignature;
}

const GROUP_SIZE = 6;
const REPLY_PREFIX = /^\s*(?:re|aw|wg|fw|fwd|tr|sv|vs|rv|r|antw|odp|ynt|vá|réf)\s*(?:\[\d+\])?\s*:/iu;
const HISTORY =
  /^\s*(?:-{3,}[\s-]*(?:Ursprüngliche Nachricht|Original Message|Message d'origine|Messaggio originale|Mensaje original|Oorspronkelijk bericht|Weitergeleitete Nachricht|Forwarded message)|(?:Am|On|Le|Il|El|Op)\s[\s\S]{4,160}?(?:schrieb|wrote|a écrit|ha scritto|escribió|schreef))/iu;
const QUOTE_SELECTORS = [
  '#divRplyFwdMsg', '#appendonsend', 'hr#stopSpelling', '#mail-editor-reference-message-container', '.gmail_quote', '.gmail_attr',
  '.moz-cite-prefix', 'blockquote[type="cite"]', '[data-qvl-quote]',
].join(', ');
const QUOTE_BORDER = /border-top\s*:\s*solid\s+#(?:E1E1E1|B5C4DF)/i;
const MARKER_SELECTORS = [
  '[data-qvl-signature]', '[id^="Signature"]', '#ms-outlook-mobile-signature', '.gmail_signature', '.moz-signature',
  '[data-smartmail="gmail_signature"]',
].join(', ');
const WRAPPERS = new Set(['DIV', 'SECTION', 'ARTICLE', 'MAIN', 'CENTER', 'SPAN', 'FONT']);

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

/** Removes the node and everything after it, up to the body. */
function cutFrom(node: Node, body: HTMLElement): void {
  let current: Node | null = node;
  while (current && current !== body) {
    const parent: Node | null = current.parentNode;
    while (current.nextSibling) current.nextSibling.remove();
    if (current === node) (current as ChildNode).remove();
    current = parent;
  }
}

/** The body of a sent mail without head parts and without the quoted history. */
export function cutHistory(doc: Document): HTMLElement {
  for (const el of doc.querySelectorAll('script, style, title, meta, link, head')) el.remove();
  const body = doc.body;
  const quote = [...body.querySelectorAll<HTMLElement>(`${QUOTE_SELECTORS}, div[style]`)].find(
    (el) => el.matches(QUOTE_SELECTORS) || (el.tagName === 'DIV' && QUOTE_BORDER.test(el.getAttribute('style') ?? '')),
  );
  if (quote) cutFrom(quote, body);
  const head = [...body.querySelectorAll('p, div, span, b, font')].find((el) => !el.querySelector('p, div') && HISTORY.test(el.textContent ?? ''));
  if (head) cutFrom(head, body);
  return body;
}

const hasContent = (el: Element) => (el.textContent ?? '').trim() !== '' || el.querySelector('img') !== null;
const isBlankText = (node: Node) => node.nodeType === Node.TEXT_NODE && (node.textContent ?? '').replace(/[\s\u00a0]/g, '') === '';
const isEmptyBlock = (node: Node, allowDashes: boolean) =>
  node instanceof Element &&
  (node.tagName === 'P' || node.tagName === 'DIV') &&
  !node.querySelector('img') &&
  (node.textContent ?? '').replace(/[\s\u00a0]/g, '').replace(allowDashes ? /^--$/ : /^$/, '') === '' &&
  [...node.querySelectorAll('*')].every((child) => child.tagName === 'BR' || child.tagName === 'O:P' || child.tagName === 'SPAN');

/** Trims leading and trailing blank lines, "--" lines and empty blocks, in up to 5 rounds. */
function trimSignature(holder: HTMLElement): void {
  for (let round = 0; round < 5; round++) {
    let changed = false;
    const first = holder.firstChild;
    if (first) {
      if ((first instanceof Element && first.tagName === 'BR') || isBlankText(first) || isEmptyBlock(first, true)) {
        first.remove();
        changed = true;
      } else if (first.nodeType === Node.TEXT_NODE && /^[\s\u00a0]*--[\s\u00a0]*/.test(first.textContent ?? '')) {
        first.textContent = (first.textContent ?? '').replace(/^[\s\u00a0]*--[\s\u00a0]*/, '');
        changed = true;
      }
    }
    const last = holder.lastChild;
    if (last && ((last instanceof Element && last.tagName === 'BR') || isBlankText(last) || isEmptyBlock(last, false))) {
      last.remove();
      changed = true;
    }
    if (!changed) break;
  }
}

function trimmedHtml(nodes: Node[], doc: Document): string {
  const holder = doc.createElement('div');
  holder.append(...nodes.map((node) => node.cloneNode(true)));
  trimSignature(holder);
  return holder.innerHTML.trim();
}

/** The marker method over one HTML body. */
export function markerSignature(html: string): string | undefined {
  const doc = parse(html);
  const body = cutHistory(doc);
  const marked = [...body.querySelectorAll(MARKER_SELECTORS)].find(hasContent);
  if (marked) return trimmedHtml([...marked.childNodes], doc) || undefined;
  const anchor = body.querySelector('a[name="_MailAutoSig"]');
  if (anchor) {
    let top: Element = anchor;
    while (top.parentElement && top.parentElement !== body && !/WordSection/.test(top.parentElement.className)) top = top.parentElement;
    const nodes: Node[] = [];
    for (let node: Node | null = top; node; node = node.nextSibling) nodes.push(node);
    return trimmedHtml(nodes, doc) || undefined;
  }
  const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT);
  let dashes: Text | undefined;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!/^[ \u00a0]?--[ \u00a0]?$/.test(node.textContent ?? '')) continue;
    let next: Node | null = node.nextSibling;
    while (next && isBlankText(next)) next = next.nextSibling;
    if (!next || (next instanceof Element && ['BR', 'DIV', 'P', 'TABLE'].includes(next.tagName))) dashes = node as Text;
  }
  if (!dashes) return undefined;
  const range = doc.createRange();
  range.setStartAfter(dashes);
  range.setEnd(body, body.childNodes.length);
  return trimmedHtml([range.cloneContents()], doc) || undefined;
}

/** The text method over one plain body: the lines after the last "-- " before the history. */
export function textSignature(text: string): string | undefined {
  const lines: string[] = [];
  for (const line of text.replace(/\r\n?/g, '\n').split('\n')) {
    if (line.startsWith('>') || HISTORY.test(line)) break;
    lines.push(line);
  }
  const at = lines.map((line) => line.trimEnd()).lastIndexOf('--');
  if (at < 0) return undefined;
  const rest = lines.slice(at + 1).map((line) => line.trim());
  while (rest.length > 0 && rest[0] === '') rest.shift();
  while (rest.length > 0 && rest[rest.length - 1] === '') rest.pop();
  return rest.length > 0 ? rest.map(escapeHtml).join('<br>') : undefined;
}

function significantChildren(el: Element): Node[] {
  return [...el.childNodes].filter((node) => node instanceof Element || (node.nodeType === Node.TEXT_NODE && (node.textContent ?? '').trim() !== ''));
}

function nodeKey(node: Node): string {
  const text = (node.textContent ?? '').toLowerCase().replace(/\s+/g, ' ').trim();
  const images = node instanceof Element ? [...(node.tagName === 'IMG' ? [node] : node.querySelectorAll('img'))] : [];
  return text + images.map((img) => `[${img.getAttribute('alt') ?? ''}|${img.getAttribute('width') ?? ''}]`).join('');
}

/** The common-ending method over several HTML bodies; the first body gives the nodes. */
export function commonEnding(bodies: readonly string[]): string | undefined {
  if (bodies.length < 2) return undefined;
  const lists = bodies.map((html) => {
    const doc = parse(html);
    let el: Element = cutHistory(doc);
    for (;;) {
      const children = significantChildren(el);
      if (children.length === 1 && children[0] instanceof Element && WRAPPERS.has(children[0].tagName)) el = children[0];
      else break;
    }
    const nodes = significantChildren(el);
    while (nodes.length > 0) {
      const last = nodes[nodes.length - 1]!;
      if ((last.textContent ?? '').trim() !== '' || (last instanceof Element && (last.tagName === 'IMG' || last.querySelector('img')))) break;
      nodes.pop();
    }
    return { doc, nodes, keys: nodes.map(nodeKey) };
  });
  const first = lists[0]!;
  const votes = new Map<number, number>();
  for (const other of lists.slice(1)) {
    if (JSON.stringify(other.keys) === JSON.stringify(first.keys)) continue;
    let count = 0;
    while (count < first.keys.length && count < other.keys.length && first.keys[first.keys.length - 1 - count] === other.keys[other.keys.length - 1 - count]) count++;
    if (count >= 1 && count <= first.keys.length - 1) votes.set(count, (votes.get(count) ?? 0) + 1);
  }
  let best = 0;
  let bestVotes = 0;
  for (const [count, n] of votes) if (n > bestVotes || (n === bestVotes && count > best)) [best, bestVotes] = [count, n];
  if (best === 0) return undefined;
  const nodes = first.nodes.slice(first.nodes.length - best);
  const text = nodes.map((node) => node.textContent ?? '').join('').replace(/\s+/g, ' ').trim();
  const image = nodes.some((node) => node instanceof Element && (node.tagName === 'IMG' || node.querySelector('img')));
  if (text.length < 8 && !image) return undefined;
  return trimmedHtml(nodes, first.doc) || undefined;
}

/** Cleans a found signature and embeds its cid: pictures from the mail; unresolved ones are removed. */
export async function embedSignature(html: string, images: () => Promise<Record<string, string>>): Promise<string> {
  const clean = sanitizeSignatureHtml(html);
  if (!/cid:/i.test(clean)) return clean;
  const map = await images().catch(() => ({}) as Record<string, string>);
  const doc = parse(clean);
  for (const img of doc.querySelectorAll('img')) {
    const src = img.getAttribute('src') ?? '';
    if (!/^cid:/i.test(src)) continue;
    const data = map[src.slice(4).trim().replace(/^<|>$/g, '').toLowerCase()];
    if (data && /^data:image\/(?:png|jpeg|gif|webp);base64,/i.test(data)) img.setAttribute('src', data);
    else img.remove();
  }
  return sanitizeSignatureHtml(doc.body.innerHTML);
}

async function detectInGroup(source: SentSource, mails: readonly SentMail[]): Promise<FoundSignature | undefined> {
  const loaded: { mail: SentMail; body: { contentType: 'html' | 'text'; content: string } }[] = [];
  for (const mail of mails) {
    try {
      const body = await source.body(mail);
      if (body) loaded.push({ mail, body });
    } catch {
      // an unreadable body is skipped
    }
  }
  const found = async (mail: SentMail, html: string, how: FoundSignature['how']): Promise<FoundSignature | undefined> => {
    const embedded = await embedSignature(html, () => source.inlineImages(mail));
    return embedded === '' ? undefined : { html: embedded, subject: mail.subject, date: mail.date, how };
  };
  for (const { mail, body } of loaded) {
    const html = body.contentType === 'html' ? markerSignature(body.content) : textSignature(body.content);
    if (html) {
      const result = await found(mail, html, 'marker');
      if (result) return result;
    }
  }
  const htmlBodies = loaded.filter((entry) => entry.body.contentType === 'html');
  const common = commonEnding(htmlBodies.map((entry) => entry.body.content));
  return common ? found(htmlBodies[0]!.mail, common, 'common') : undefined;
}

const plain = (html: string) => html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim().toLowerCase();

export async function detectSentSignature(source: SentSource, address: string): Promise<DetectedSignatures> {
  const wanted = address.trim().toLowerCase();
  const mails = (await source.sentMessages())
    .filter((mail) => (mail.from?.address ?? '').trim().toLowerCase() === wanted)
    .sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
  const fresh = mails.filter((mail) => !REPLY_PREFIX.test(mail.subject)).slice(0, GROUP_SIZE);
  const replies = mails.filter((mail) => REPLY_PREFIX.test(mail.subject)).slice(0, GROUP_SIZE);
  const first = await detectInGroup(source, fresh);
  const second = await detectInGroup(source, replies);
  const result: DetectedSignatures = { searched: fresh.length + replies.length };
  const newMail = first ?? second;
  if (newMail) result.newMail = newMail;
  if (first && second && plain(first.html) !== plain(second.html)) result.reply = second;
  return result;
}
