/**
 * Text helpers of the composer: HTML to plain text and back, escaping, and
 * the recipient lists as the user types them ("Name <address>, …").
 */
import type { MailAddress } from '../store/types.ts';

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** Escaped, every line break written as br. */
export function textToHtml(text: string): string {
  return escapeHtml(text.replace(/\r\n?/g, '\n')).replace(/\n/g, '<br>');
}

export { htmlToText } from '../core/htmlText.ts';

/** No blank or at sign, an at sign, no blank or at sign, a dot, no blank or at sign. */
export function isEmailAddress(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
}

/** Splits at commas and semicolons outside double quotes. */
function splitList(text: string): string[] {
  const parts: string[] = [];
  let current = '';
  let quoted = false;
  for (const char of text) {
    if (char === '"') quoted = !quoted;
    if (!quoted && (char === ',' || char === ';')) {
      parts.push(current);
      current = '';
    } else current += char;
  }
  parts.push(current);
  return parts.map((part) => part.trim()).filter((part) => part !== '');
}

export function parseAddressList(text: string): MailAddress[] {
  return splitList(text).map((part) => {
    const match = /^(.*)<([^<>]*)>\s*$/.exec(part);
    if (!match) return { name: '', address: part };
    const address = match[2]!.trim();
    const name = match[1]!.trim().replace(/^"(.*)"$/, '$1').trim();
    return { name: name === '' ? address : name, address };
  });
}

/** "Name <address>", or the bare address when the name is empty or the address itself. */
export function formatAddress(person: MailAddress): string {
  const name = person.name.trim();
  if (name === '' || name.toLowerCase() === person.address.toLowerCase()) return person.address;
  // A comma or semicolon in a name ("Müller, Anna") would split the field into two recipients: quote it.
  if (/[,;"]/.test(name)) return `"${name.replace(/"/g, '')}" <${person.address}>`;
  return `${name} <${person.address}>`;
}

/** A recipient list as the fields show it. */
export function formatAddressList(list: readonly MailAddress[] | undefined): string {
  return (list ?? []).map(formatAddress).join(', ');
}
