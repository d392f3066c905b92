/**
 * The address lists of mail headers (From, To, Cc, Reply-To) read by their
 * structure first, as the mail servers and other mail programs read them:
 * quoted strings, comments, angle addresses and groups are recognised on the
 * raw header text, and only then are encoded words decoded, inside display
 * names alone. Decoding first would let an encoded comma split one address
 * into two, or an encoded word that spells an address become the sender.
 * Comments are dropped ("addr (Name)" gives no name), text around an angle
 * address does not join it, and a group ("Team: a@x, b@y;") stands for its
 * members. What cannot be read is skipped, never guessed into an address.
 */

export interface ListAddress {
  name: string;
  address: string;
}

type Token =
  | { kind: 'word'; text: string; quoted: boolean }
  | { kind: 'special'; text: ',' | ':' | ';' | '@' | '.' }
  | { kind: 'angle'; text: string }
  | { kind: 'literal'; text: string };

/** An RFC 2047 encoded word is one word of a phrase, whatever it holds inside. */
const ENCODED_WORD = /^=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=/;
const SPECIALS = new Set([',', ':', ';', '@', '.', '<', '>', '(', ')', '"', '[', ']']);

/** Raw 8-bit header text read as UTF-8 where it is valid UTF-8. */
function utf8(value: string): string {
  if (!/[\x80-\xff]/.test(value) || /[^\x00-\xff]/.test(value)) return value;
  try {
    const bytes = new Uint8Array(value.length);
    for (let i = 0; i < value.length; i++) bytes[i] = value.charCodeAt(i);
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return value;
  }
}

/** The text of a quoted string starting at `start` (the quote); `end` just after its closing quote. */
function quoted(text: string, start: number): { text: string; end: number } {
  let out = '';
  let i = start + 1;
  for (; i < text.length; i++) {
    const ch = text[i]!;
    if (ch === '\\' && i + 1 < text.length) out += text[++i];
    else if (ch === '"') return { text: out, end: i + 1 };
    else if (ch !== '\r' && ch !== '\n') out += ch;
  }
  return { text: out, end: i };
}

/** The index just after a comment starting at `start`; nested comments and escapes count. */
function skipComment(text: string, start: number): number {
  let depth = 0;
  for (let i = start; i < text.length; i++) {
    const ch = text[i];
    if (ch === '\\') i++;
    else if (ch === '(') depth++;
    else if (ch === ')' && --depth === 0) return i + 1;
  }
  return text.length;
}

function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  while (i < text.length) {
    const ch = text[i]!;
    if (ch === ' ' || ch === '\t' || ch === '\r' || ch === '\n') {
      i++;
    } else if (ch === '(') {
      i = skipComment(text, i);
    } else if (ch === '"') {
      const q = quoted(text, i);
      tokens.push({ kind: 'word', text: q.text, quoted: true });
      i = q.end;
    } else if (ch === '<') {
      // The angle address, its comments and quoted local part included, up to its ">".
      let inner = '';
      let j = i + 1;
      while (j < text.length && text[j] !== '>') {
        if (text[j] === '(') j = skipComment(text, j);
        else if (text[j] === '"') {
          const q = quoted(text, j);
          inner += '"' + q.text.replace(/(["\\])/g, '\\$1') + '"';
          j = q.end;
        } else inner += text[j++];
      }
      tokens.push({ kind: 'angle', text: inner });
      i = j + 1;
    } else if (ch === '[') {
      const close = text.indexOf(']', i);
      const end = close < 0 ? text.length : close + 1;
      tokens.push({ kind: 'literal', text: text.slice(i, end) });
      i = end;
    } else if (ch === ',' || ch === ':' || ch === ';' || ch === '@' || ch === '.') {
      tokens.push({ kind: 'special', text: ch });
      i++;
    } else if (ch === '>' || ch === ')' || ch === ']') {
      i++; // a stray closer means nothing
    } else {
      const encoded = ENCODED_WORD.exec(text.slice(i, i + 256));
      let j = i + (encoded ? encoded[0].length : 0);
      if (!encoded) while (j < text.length && !SPECIALS.has(text[j]!) && !/\s/.test(text[j]!)) j++;
      tokens.push({ kind: 'word', text: text.slice(i, j), quoted: false });
      i = j;
    }
  }
  return tokens;
}

/** The address of an angle address: route and "mailto:" removed, blanks and comments gone. */
function angleAddress(inner: string): string {
  let address = inner.replace(/\s+/g, '');
  // An obsolete source route "@a,@b:" in front of the address.
  if (address.startsWith('@')) address = address.slice(address.indexOf(':') + 1);
  return address.replace(/^mailto:/i, '');
}

/** A word of an address as written: a quoted local part keeps its quotes. */
function written(token: Token): string {
  if (token.kind === 'word' && token.quoted) return '"' + token.text.replace(/(["\\])/g, '\\$1') + '"';
  return token.text;
}

/**
 * A bare addr-spec: the words before the one "@" form the local part (words
 * with only blanks between them become one quoted local part, which no mail
 * server delivers to), the words after it the domain.
 */
function bareAddress(tokens: Token[]): string | null {
  const at = tokens.findIndex((token) => token.kind === 'special' && token.text === '@');
  if (at <= 0 || tokens.slice(at + 1).some((token) => token.kind === 'special' && token.text === '@')) return null;
  let local = '';
  let blank = false;
  let previousWord = false;
  for (const token of tokens.slice(0, at)) {
    const word = token.kind !== 'special';
    if (word && previousWord) {
      local += ' ';
      blank = true;
    }
    local += token.text;
    previousWord = word;
  }
  const quotedLocal = tokens.slice(0, at).some((token) => token.kind === 'word' && token.quoted);
  const localPart = blank || quotedLocal ? '"' + local.replace(/(["\\])/g, '\\$1') + '"' : local;
  const domainTokens = tokens.slice(at + 1);
  if (domainTokens.length === 0) return null;
  for (let i = 1; i < domainTokens.length; i++) {
    if (domainTokens[i]!.kind !== 'special' && domainTokens[i - 1]!.kind !== 'special') return null;
  }
  const domain = domainTokens.map(written).join('');
  return (localPart + '@' + domain).replace(/^mailto:/i, '');
}

/** The shown text of a display name's tokens: words apart by blanks, dots and other specials kept. */
function phraseText(tokens: Token[]): string {
  let raw = '';
  let afterWord = false;
  for (const token of tokens) {
    if (token.kind === 'special') {
      raw += token.text;
      afterWord = token.text === '.';
    } else {
      raw += (afterWord ? ' ' : '') + token.text;
      afterWord = true;
    }
  }
  return raw;
}

/** One mailbox from the tokens between two separators; null when it holds no address. */
function mailbox(tokens: Token[], decodeName: (text: string) => string): ListAddress | null {
  const angle = tokens.findIndex((token) => token.kind === 'angle');
  if (angle >= 0) {
    const address = angleAddress(tokens[angle]!.text);
    const at = address.lastIndexOf('@');
    if (at <= 0 || at === address.length - 1) return null;
    // The display name is the phrase in front; text behind the address is no part of it.
    const name = decodeName(phraseText(tokens.slice(0, angle))).trim();
    return { name: name || address, address };
  }
  const address = bareAddress(tokens);
  return address ? { name: address, address } : null;
}

/**
 * The addresses of an address-list header value, groups expanded, in order.
 * `decodeName` turns a display name's raw text (encoded words and all) into
 * its shown text.
 */
export function parseAddressList(value: string, decodeName: (text: string) => string): ListAddress[] {
  const tokens = tokenize(utf8(String(value ?? '')));
  const out: ListAddress[] = [];
  let current: Token[] = [];
  const flush = () => {
    const found = current.length > 0 ? mailbox(current, decodeName) : null;
    if (found) out.push(found);
    current = [];
  };
  for (const token of tokens) {
    if (token.kind === 'special' && (token.text === ',' || token.text === ';')) {
      flush();
    } else if (token.kind === 'special' && token.text === ':' && !current.some((t) => t.kind === 'angle')) {
      // A group's display name ends here; its members follow up to ";".
      current = [];
    } else {
      current.push(token);
    }
  }
  flush();
  return out;
}
