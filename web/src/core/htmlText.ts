/**
 * HTML to plain text for previews, quotes and imports: a fast pass with
 * regular expressions (the text is only read, never rendered), entities
 * decoded by an inert parsed document.
 */

function decodeEntities(text: string): string {
  if (!text.includes('&')) return text;
  const doc = new DOMParser().parseFromString('<!doctype html><body>' + text.replace(/</g, '&lt;'), 'text/html');
  return doc.body.textContent ?? '';
}

/**
 * The plain text of an HTML text: head, style and script removed; br and
 * list items become line breaks ("- " before each item); ends of paragraphs,
 * blocks, headings, quotes and tables become empty lines; at most one empty
 * line in a row.
 */
export function htmlToText(html: string): string {
  let text = String(html ?? '')
    .replace(/<(head|style|script|title)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, '')
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/<br\b[^>]*>/gi, '\n')
    .replace(/<li\b[^>]*>/gi, '\n- ')
    .replace(/<\/(p|div|h[1-6]|blockquote|table|section|article|ul|ol)\s*>/gi, '\n\n')
    .replace(/<[^>]*>/g, '');
  text = decodeEntities(text).replace(/\u00a0/g, ' ');
  return text
    .split('\n')
    .map((line) => line.replace(/[ \t]+$/, ''))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
