/**
 * Finding where the earlier conversation starts in a reply, so that the
 * reader can hide it behind one toggle. HTML bodies are looked at as a parsed
 * document (the quote markup of the common mail programs, attribution lines,
 * separator lines, header blocks); text bodies line by line. Folding happens
 * only when it is safe: there is own text above, nothing of weight below,
 * no answers written between the quoted paragraphs, and a forward keeps a
 * short note visible together with the forwarded mail.
 */

const REPLY_HEADER =
  /(?:^|[ ,])(?:schrieb|wrote|a écrit|escribió|ha scritto|schreef|napisał|skrev|kirjoitti)(?: [^\n]{0,200})?:\s*$/i;
const ATTRIBUTION_LEAD = /^\s*(?:am|on|le|el|il|op|w dniu|den)\b/i;
const SEPARATOR =
  /-{2,}\s*(?:original message|ursprüngliche nachricht|originalnachricht|weitergeleitete nachricht|forwarded message|message d'origine|messaggio originale)\s*-{2,}/i;
const FROM_LABEL = /^\s*\**\s*(?:von|from|de|da|van|od)\s*:/i;
const SENT_LABEL = /(?:gesendet|sent|datum|date|envoyé|inviato|verzonden|wysłano)\s*:/i;
const FORWARD_SUBJECT = /^\s*(?:wg|fw|fwd|tr|i|rv|doorst)\s*:/i;
const QUOTE_LINE = /^\s*>/;

export const FOLD_CLASS = 'qvl-quote';

/** The number of non-whitespace characters. */
export function weight(text: string): number {
  return text.replace(/\s+/g, '').length;
}

export function isForwardSubject(subject: string | undefined): boolean {
  return FORWARD_SUBJECT.test(subject ?? '');
}

/** How many earlier mails a history holds: header blocks plus "wrote:" lines, at least 1. */
export function countQuotedMails(text: string): number {
  const headers = text.match(/(?:Von|From|VON|FROM):[\s\S]{0,300}?(?:Gesendet|Sent|Datum|Date|GESENDET|SENT):/g)?.length ?? 0;
  const wrote = text.match(/\b(?:schrieb|wrote)\b[^\n:]{0,120}:|(?:^|[^\p{L}])a écrit[^\n:]{0,120}:/gu)?.length ?? 0;
  return Math.max(1, headers + wrote);
}

export interface HtmlFoldOptions {
  showLabel: (count: number) => string;
  hideLabel: string;
  open?: boolean;
  forward?: boolean;
}

export interface HtmlFoldResult {
  html: string;
  folded: boolean;
  count: number;
}

function normalised(node: Node): string {
  return (node.textContent ?? '').replace(/\s+/g, ' ').trim();
}

const WRAPPERS = new Set(['B', 'STRONG', 'FONT', 'SPAN', 'A']);

function climbWrappers(element: Element, body: Element): Element {
  let current = element;
  while (current.parentElement && current.parentElement !== body && WRAPPERS.has(current.tagName)) current = current.parentElement;
  return current;
}

function previousHr(element: Element): Element {
  const previous = element.previousElementSibling;
  return previous && previous.tagName === 'HR' ? previous : element;
}

function attribution(quote: Element): Element | null {
  let previous = quote.previousElementSibling;
  while (previous && previous.tagName === 'BR') previous = previous.previousElementSibling;
  if (!previous) return null;
  if (previous.classList.contains('moz-cite-prefix')) return previous;
  const text = normalised(previous);
  return text.length >= 1 && text.length <= 399 && REPLY_HEADER.test(text) ? previous : null;
}

function candidates(body: HTMLElement): Element[] {
  const found: Element[] = [];
  // a. quote containers of web mail
  let gmail = body.querySelector('.gmail_quote_container, div.gmail_quote, blockquote.gmail_quote');
  if (gmail) {
    while (gmail.parentElement && gmail.parentElement !== body && gmail.parentElement.classList.contains('gmail_quote')) gmail = gmail.parentElement;
    found.push(gmail);
  }
  // b. a cited blockquote
  const cite = body.querySelector('blockquote[type="cite"]');
  if (cite) found.push(attribution(cite) ?? cite);
  // c. the reply header blocks of desktop programs
  let header = body.querySelector('#appendonsend, #divRplyFwdMsg, [id^="divRplyFwdMsg"], .OutlookMessageHeader');
  if (header) {
    while (
      header.parentElement &&
      header.parentElement !== body &&
      !header.previousElementSibling &&
      weight(header.parentElement.textContent ?? '') === weight(header.textContent ?? '')
    )
      header = header.parentElement;
    found.push(previousHr(header));
  }
  // d. a "Von: … Gesendet:" block written as text
  for (const element of body.querySelectorAll('p, div, font, span, td, b, strong')) {
    const text = normalised(element);
    if (!FROM_LABEL.test(text) || !SENT_LABEL.test(text.slice(0, 400))) continue;
    let start = element;
    const lead = text.slice(0, 24);
    while (start.parentElement && start.parentElement !== body && normalised(start.parentElement).startsWith(lead)) start = start.parentElement;
    found.push(previousHr(climbWrappers(start, body)));
    break;
  }
  // e. a separator line
  const walker = body.ownerDocument.createTreeWalker(body, 4 /* NodeFilter.SHOW_TEXT */);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!SEPARATOR.test(node.textContent ?? '')) continue;
    const parent = node.parentElement;
    if (parent && parent !== body) found.push(climbWrappers(parent, body));
    break;
  }
  // f. the attribution of any blockquote
  for (const quote of body.querySelectorAll('blockquote')) {
    const lead = attribution(quote);
    if (lead) {
      found.push(lead);
      break;
    }
  }
  return found;
}

function textOutside(body: HTMLElement, from: Node | null, to: Node | null): string {
  const range = body.ownerDocument.createRange();
  if (from) range.setStartAfter(from);
  else range.setStart(body, 0);
  if (to) range.setEndBefore(to);
  else range.setEnd(body, body.childNodes.length);
  const fragment = range.cloneContents();
  for (const hidden of fragment.querySelectorAll('style, script, title')) hidden.remove();
  return fragment.textContent ?? '';
}

/** Folds the history of an HTML body into a details element. */
export function foldQuotes(html: string, options: HtmlFoldOptions): HtmlFoldResult {
  const unfolded = { html, folded: false, count: 0 };
  if (typeof DOMParser === 'undefined') return unfolded;
  if (!/quote|cite|divRplyFwdMsg|appendonsend|blockquote|:/i.test(html)) return unfolded;
  const doc = new DOMParser().parseFromString(`<!DOCTYPE html><html><body>${html}</body></html>`, 'text/html');
  const body = doc.body;
  const found = candidates(body);
  if (found.length === 0) return unfolded;
  let start = found[0]!;
  for (const candidate of found) {
    if (start.compareDocumentPosition(candidate) & 2 /* PRECEDING */) start = candidate;
  }
  const history: Node[] = [];
  for (let node: Node | null = start; node; node = node.nextSibling) history.push(node);

  // Answers written between quoted paragraphs: keep everything visible.
  let sawQuote = false;
  let between = 0;
  const visit = (node: Node): void => {
    if (node.nodeType === 1 && (node as Element).tagName === 'BLOCKQUOTE') {
      if (sawQuote) return;
      sawQuote = true;
      return;
    }
    if (sawQuote && node.nodeType === 3) {
      between += weight(node.textContent ?? '');
      return;
    }
    if (node.nodeType === 1 && !['STYLE', 'SCRIPT', 'TITLE'].includes((node as Element).tagName)) node.childNodes.forEach(visit);
  };
  history.forEach(visit);
  if (sawQuote && between > 40) return unfolded;

  const before = weight(textOutside(body, null, start));
  const after = weight(textOutside(body, history[history.length - 1]!, null));
  const historyText = history.map((node) => node.textContent ?? '').join(' ');
  if (before === 0 || (options.forward && before < 200) || after > 40 || weight(historyText) < 20) return unfolded;

  const details = doc.createElement('details');
  details.className = FOLD_CLASS;
  if (options.open) details.setAttribute('open', '');
  const summary = doc.createElement('summary');
  const count = countQuotedMails(historyText.replace(/[ \t]+/g, ' '));
  const show = doc.createElement('span');
  show.className = 'qvl-quote-show';
  show.textContent = options.showLabel(count);
  const hide = doc.createElement('span');
  hide.className = 'qvl-quote-hide';
  hide.textContent = options.hideLabel;
  summary.append(show, hide);
  const holder = doc.createElement('div');
  holder.className = 'qvl-quote-body';
  start.parentNode!.insertBefore(details, start);
  holder.append(...history);
  details.append(summary, holder);
  return { html: body.innerHTML, folded: true, count };
}

/** The fold's own styles inside the body frame. */
export const FOLD_CSS =
  'details.qvl-quote{margin-top:12px}' +
  'details.qvl-quote>summary{list-style:none;display:inline-flex;align-items:center;box-sizing:border-box;' +
  'font:13px "Segoe UI",system-ui,sans-serif;color:#4a4f57;background:#f1f3f5;border:1px solid #d5d9df;' +
  'border-radius:999px;padding:4px 12px;min-height:28px;cursor:pointer;user-select:none}' +
  'details.qvl-quote>summary::-webkit-details-marker{display:none}' +
  'details.qvl-quote>summary:hover{background:#e7eaee}' +
  'details.qvl-quote>summary:focus-visible{outline:2px solid #f48600;outline-offset:2px}' +
  'details.qvl-quote[open] .qvl-quote-show{display:none}' +
  'details.qvl-quote:not([open]) .qvl-quote-hide{display:none}' +
  '.qvl-quote-body{margin-top:10px}';
export const FOLD_DARK_CSS =
  'details.qvl-quote>summary{background:#2a2e35;color:#c9cdd3;border-color:#3d424b}' +
  'details.qvl-quote>summary:hover{background:#343942}';

export interface PlainFoldResult {
  before: string;
  quote: string | null;
  after: string;
  count: number;
}

function headerStart(lines: string[], i: number): boolean {
  const line = lines[i]!;
  if (SEPARATOR.test(line)) return true;
  if (FROM_LABEL.test(line) && lines.slice(i + 1, i + 5).some((next) => SENT_LABEL.test(next))) return true;
  if (!ATTRIBUTION_LEAD.test(line)) return false;
  if (REPLY_HEADER.test(line)) return true;
  const next = lines[i + 1];
  return line.length < 200 && next !== undefined && next.length < 200 && REPLY_HEADER.test(line + ' ' + next);
}

/** Splits a text body into the part above the history, the history and what follows it. */
export function foldPlainQuotes(text: string, options: { forward?: boolean } = {}): PlainFoldResult {
  const unfolded: PlainFoldResult = { before: text, quote: null, after: '', count: 0 };
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  let start = -1;
  let quoteStart = false;
  for (let i = 0; i < lines.length; i++) {
    if (QUOTE_LINE.test(lines[i]!)) {
      start = i;
      quoteStart = true;
      break;
    }
    if (headerStart(lines, i)) {
      start = i;
      break;
    }
  }
  if (start < 0) return unfolded;
  let end = lines.length;
  const first = lines[start]!;
  let firstQuote = -1;
  for (let i = start; i < lines.length; i++) {
    if (QUOTE_LINE.test(lines[i]!)) {
      firstQuote = i;
      break;
    }
  }
  const bounded =
    quoteStart ||
    (firstQuote >= 0 && firstQuote - start <= 3 && !SEPARATOR.test(first) && !FROM_LABEL.test(first));
  if (bounded && firstQuote >= 0) {
    let last = firstQuote;
    for (let i = firstQuote; i < lines.length; i++) if (QUOTE_LINE.test(lines[i]!)) last = i;
    end = last + 1;
    let own = 0;
    for (let i = firstQuote; i < end; i++) if (!QUOTE_LINE.test(lines[i]!)) own += weight(lines[i]!);
    if (own > 40) return unfolded;
  }
  const before = lines.slice(0, start).join('\n').trimEnd();
  const quote = lines.slice(start, end).join('\n');
  const after = lines.slice(end).join('\n').trimStart();
  if (weight(before) === 0 || (options.forward && weight(before) < 200) || weight(quote) < 20) return unfolded;
  const count = countQuotedMails(
    lines
      .slice(start, end)
      .map((line) => line.replace(/^(?:\s*>)+ ?/, ''))
      .join('\n'),
  );
  return { before, quote, after, count };
}
