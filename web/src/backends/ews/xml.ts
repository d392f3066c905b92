/**
 * A small XML reader and the writing helpers for EWS and Autodiscover
 * messages. The reader is our own rather than the browser's DOMParser:
 * the same code runs in tests without a DOM, a DOCTYPE (and with it any
 * entity expansion) is refused outright, and it gives exactly what the
 * back-ends read: local names without prefixes, attributes without
 * namespace declarations, and each element's own text. Errors are
 * `XmlError`s with German texts.
 */

export class XmlError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'XmlError';
  }
}

export interface XmlElement {
  name: string;
  attrs: Record<string, string>;
  children: XmlElement[];
  text: string;
}

const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

/** Decodes the five named entities and numeric references (1 to 0x10FFFF); other numbers go, other names stay. */
export function decodeEntities(text: string): string {
  if (!text.includes('&')) return text;
  return text.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[A-Za-z][A-Za-z0-9]*);/g, (whole, ref: string) => {
    if (ref.startsWith('#')) {
      const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      return code >= 1 && code <= 0x10ffff ? String.fromCodePoint(code) : '';
    }
    return NAMED[ref] ?? whole;
  });
}

function localName(name: string): string {
  const colon = name.indexOf(':');
  return colon >= 0 ? name.slice(colon + 1) : name;
}

const SPACE = /\s/;

export function parseXml(text: string): XmlElement {
  const stack: (XmlElement & { pieces: string[] })[] = [];
  let root: XmlElement | undefined;
  let at = 0;
  const open = () => stack[stack.length - 1];
  const closeElement = (element: XmlElement & { pieces: string[] }) => {
    element.text = element.pieces.join('');
    delete (element as Partial<typeof element>).pieces;
  };

  while (at < text.length) {
    const lt = text.indexOf('<', at);
    const end = lt < 0 ? text.length : lt;
    if (end > at) open()?.pieces.push(decodeEntities(text.slice(at, end)));
    if (lt < 0) break;
    at = lt;
    if (text.startsWith('<!--', at)) {
      const close = text.indexOf('-->', at + 4);
      if (close < 0) throw new XmlError('Kommentar nicht geschlossen');
      at = close + 3;
    } else if (text.startsWith('<![CDATA[', at)) {
      const close = text.indexOf(']]>', at + 9);
      if (close < 0) throw new XmlError('CDATA nicht geschlossen');
      open()?.pieces.push(text.slice(at + 9, close));
      at = close + 3;
    } else if (text.startsWith('<?', at)) {
      const close = text.indexOf('?>', at + 2);
      if (close < 0) throw new XmlError('Verarbeitungsanweisung nicht geschlossen');
      at = close + 2;
    } else if (text.startsWith('<!', at)) {
      throw new XmlError('DOCTYPE wird nicht unterstützt');
    } else if (text.startsWith('</', at)) {
      const close = text.indexOf('>', at + 2);
      if (close < 0) throw new XmlError('Endmarke nicht geschlossen');
      const name = text.slice(at + 2, close).trim();
      const current = open();
      if (!current || current.name !== localName(name)) throw new XmlError('Unerwartete Endmarke </' + name + '>');
      stack.pop();
      closeElement(current);
      at = close + 1;
    } else {
      at = readStartTag(text, at + 1, stack, (element) => {
        if (!root && stack.length === 0) root = element;
      });
    }
  }
  const unclosed = open();
  if (unclosed) throw new XmlError('Element <' + unclosed.name + '> nicht geschlossen');
  if (!root) throw new XmlError('Leeres Dokument');
  return root;

  function readStartTag(
    source: string,
    from: number,
    elements: (XmlElement & { pieces: string[] })[],
    onTop: (element: XmlElement) => void,
  ): number {
    let i = from;
    while (i < source.length && !SPACE.test(source[i]!) && source[i] !== '/' && source[i] !== '>') i++;
    const name = localName(source.slice(from, i));
    if (name === '') throw new XmlError('Leerer Elementname');
    const element: XmlElement & { pieces: string[] } = { name, attrs: {}, children: [], text: '', pieces: [] };
    for (;;) {
      while (i < source.length && SPACE.test(source[i]!)) i++;
      if (i >= source.length) throw new XmlError('Startmarke nicht geschlossen');
      if (source[i] === '>' || source.startsWith('/>', i)) break;
      const nameStart = i;
      while (i < source.length && !SPACE.test(source[i]!) && !'=/>'.includes(source[i]!)) i++;
      const attrName = source.slice(nameStart, i);
      while (i < source.length && SPACE.test(source[i]!)) i++;
      if (i >= source.length) throw new XmlError('Startmarke nicht geschlossen');
      if (source[i] !== '=') throw new XmlError('Attribut ohne Wert');
      i++;
      while (i < source.length && SPACE.test(source[i]!)) i++;
      if (i >= source.length) throw new XmlError('Startmarke nicht geschlossen');
      const quote = source[i];
      if (quote !== '"' && quote !== "'") throw new XmlError('Attributwert ohne Anführungszeichen');
      const close = source.indexOf(quote, i + 1);
      if (close < 0) throw new XmlError('Attributwert nicht geschlossen');
      if (attrName !== 'xmlns' && !attrName.startsWith('xmlns:')) {
        element.attrs[localName(attrName)] = decodeEntities(source.slice(i + 1, close));
      }
      i = close + 1;
    }
    const parent = elements[elements.length - 1];
    if (parent) parent.children.push(element);
    else onTop(element);
    if (source[i] === '/') {
      closeElement(element);
      return i + 2;
    }
    elements.push(element);
    return i + 1;
  }
}

// --- reading ---------------------------------------------------------------------

export function xmlChild(element: XmlElement | undefined, name: string): XmlElement | undefined {
  return element?.children.find((child) => child.name === name);
}

export function xmlChildren(element: XmlElement | undefined, name: string): XmlElement[] {
  return element ? element.children.filter((child) => child.name === name) : [];
}

/** The first descendant with that name, depth first in document order. */
export function xmlFind(element: XmlElement | undefined, name: string): XmlElement | undefined {
  if (!element) return undefined;
  for (const child of element.children) {
    if (child.name === name) return child;
    const below = xmlFind(child, name);
    if (below) return below;
  }
  return undefined;
}

/** The text of the element reached by following direct children by name. */
export function xmlText(element: XmlElement | undefined, ...path: string[]): string | undefined {
  let current = element;
  for (const name of path) current = xmlChild(current, name);
  return current?.text;
}

// --- writing ---------------------------------------------------------------------

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };

/** Drops characters XML cannot carry, then escapes the five special ones. */
export function xmlEscape(value: unknown): string {
  return String(value)
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, '')
    .replace(/[&<>"']/g, (c) => ESCAPES[c]!);
}
