/**
 * A tolerant XML reader for settings files of other programs: no validation,
 * no namespaces, no entities beyond the five predefined ones and character
 * references. End tags close the current element whatever their name, so an
 * unclosed element or a stray end tag still leaves the elements before and
 * after it; damaged input gives fewer elements, never an error. Hand-written
 * because the page's DOMParser stops at the first error of such a file.
 */

export interface XmlElement {
  name: string;
  attrs: Record<string, string>;
  children: XmlElement[];
  text: string;
}

const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

/** The entities and character references of `text` decoded; unknown named ones become empty. */
export function decodeEntities(text: string): string {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[A-Za-z][A-Za-z0-9]*);/g, (_, ref: string) => {
    if (ref[0] !== '#') return NAMED[ref.toLowerCase()] ?? '';
    const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
    // Past U+10FFFF, a surrogate or zero names no character.
    if (!(code > 0 && code <= 0x10ffff) || (code >= 0xd800 && code <= 0xdfff)) return '\ufffd';
    return String.fromCodePoint(code);
  });
}

const START_TAG = /<([A-Za-z_:][-\w.:]*)((?:\s+[^\s=/>]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>/y;
const ATTRIBUTE = /([^\s=/>]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
const END_TAG = /<\/[^>]*>/y;

export function parseXmlLoose(text: string): XmlElement {
  const root: XmlElement = { name: '#root', attrs: {}, children: [], text: '' };
  const stack: XmlElement[] = [root];
  const current = () => stack[stack.length - 1]!;
  let at = 0;
  // The end of a construct that opens at `at`, or the end of the text when it is not closed.
  const skipTo = (close: string): number => {
    const end = text.indexOf(close, at);
    return end < 0 ? text.length : end + close.length;
  };
  while (at < text.length) {
    if (text[at] !== '<') {
      const next = text.indexOf('<', at + 1);
      const end = next < 0 ? text.length : next;
      current().text += decodeEntities(text.slice(at, end));
      at = end;
      continue;
    }
    if (text.startsWith('<![CDATA[', at)) {
      const end = text.indexOf(']]>', at + 9);
      current().text += text.slice(at + 9, end < 0 ? text.length : end);
      at = end < 0 ? text.length : end + 3;
    } else if (text.startsWith('<!--', at)) {
      at = skipTo('-->');
    } else if (text.startsWith('<?', at)) {
      at = skipTo('?>');
    } else if (/^<!DOCTYPE/i.test(text.slice(at, at + 9))) {
      const bracket = text.indexOf('[', at);
      const close = text.indexOf('>', at);
      if (bracket >= 0 && (close < 0 || bracket < close)) {
        at = bracket;
        at = skipTo(']');
      }
      at = skipTo('>');
    } else if (text[at + 1] === '/') {
      END_TAG.lastIndex = at;
      const end = END_TAG.exec(text);
      if (stack.length > 1) stack.pop();
      at = end ? END_TAG.lastIndex : text.length;
    } else {
      START_TAG.lastIndex = at;
      const tag = START_TAG.exec(text);
      if (!tag) {
        current().text += '<';
        at += 1;
        continue;
      }
      const attrs: Record<string, string> = {};
      for (const a of tag[2]!.matchAll(ATTRIBUTE)) attrs[a[1]!] = decodeEntities(a[2] ?? a[3] ?? '');
      const element: XmlElement = { name: tag[1]!, attrs, children: [], text: '' };
      current().children.push(element);
      if (tag[3] !== '/') stack.push(element);
      at = START_TAG.lastIndex;
    }
  }
  return root;
}

/** The first child named `name`. */
export function xmlChild(element: XmlElement | undefined, name: string): XmlElement | undefined {
  return element?.children.find((c) => c.name === name);
}

/** The trimmed text of the first child named `name`; empty when there is none. */
export function xmlChildText(element: XmlElement | undefined, name: string): string {
  return xmlChild(element, name)?.text.trim() ?? '';
}

/** The "value" children of the "settings" child, by their "key" attribute. */
export function xmlSettings(element: XmlElement | undefined): Map<string, string> {
  const out = new Map<string, string>();
  for (const value of xmlChild(element, 'settings')?.children ?? [])
    if (value.name === 'value' && value.attrs.key !== undefined && !out.has(value.attrs.key)) out.set(value.attrs.key, value.text);
  return out;
}
