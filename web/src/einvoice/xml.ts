/**
 * A small tolerant XML reader for invoice files: elements with their
 * attributes and text, namespace prefixes dropped, the five named entities
 * and numeric ones decoded, comments, processing instructions and the
 * doctype skipped, CDATA kept as text. It is one forward loop with an
 * explicit stack (at most 256 open elements), so a hostile file can neither
 * overflow the call stack nor make the page wait on a backtracking pattern;
 * an unknown closing tag is ignored, one that matches an outer element
 * closes back to it. It never throws for bad markup.
 */

export interface XmlElement {
  name: string;
  attrs: Record<string, string>;
  children: XmlElement[];
  text: string;
}

export const MAX_DEPTH = 256;

function localName(name: string): string {
  const colon = name.indexOf(':');
  return colon >= 0 ? name.slice(colon + 1) : name;
}

const NAMED: Readonly<Record<string, string>> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

export function decodeEntities(text: string): string {
  if (!text.includes('&')) return text;
  return text.replace(/&(#x[0-9a-fA-F]{1,8}|#[0-9]{1,9}|[a-zA-Z]{2,4});/g, (whole, body: string) => {
    if (body[0] !== '#') return NAMED[body] ?? whole;
    const code = body[1] === 'x' || body[1] === 'X' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
    if (!Number.isFinite(code) || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) || code === 0) return whole;
    return String.fromCodePoint(code);
  });
}

function parseAttrs(text: string): Record<string, string> {
  const attrs: Record<string, string> = {};
  const pattern = /([^\s=/>]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) attrs[localName(m[1]!)] = decodeEntities(m[2] ?? m[3] ?? '');
  return attrs;
}

/** The root element, or undefined when there is none. */
export function parseXml(source: string): XmlElement | undefined {
  const text = source.charCodeAt(0) === 0xfeff ? source.slice(1) : source;
  const root: XmlElement = { name: '', attrs: {}, children: [], text: '' };
  const stack: XmlElement[] = [root];
  let at = 0;
  const top = () => stack[stack.length - 1]!;
  while (at < text.length) {
    const lt = text.indexOf('<', at);
    if (lt < 0) {
      top().text += decodeEntities(text.slice(at));
      break;
    }
    if (lt > at) top().text += decodeEntities(text.slice(at, lt));
    if (text.startsWith('<!--', lt)) {
      const end = text.indexOf('-->', lt + 4);
      at = end < 0 ? text.length : end + 3;
    } else if (text.startsWith('<![CDATA[', lt)) {
      const end = text.indexOf(']]>', lt + 9);
      top().text += text.slice(lt + 9, end < 0 ? text.length : end);
      at = end < 0 ? text.length : end + 3;
    } else if (text.startsWith('<?', lt)) {
      const end = text.indexOf('?>', lt + 2);
      at = end < 0 ? text.length : end + 2;
    } else if (text.startsWith('<!', lt)) {
      // The doctype, with an internal subset in brackets when there is one.
      let end = text.indexOf('>', lt);
      const bracket = text.indexOf('[', lt);
      if (bracket >= 0 && end >= 0 && bracket < end) {
        const close = text.indexOf(']', bracket);
        end = close < 0 ? -1 : text.indexOf('>', close);
      }
      at = end < 0 ? text.length : end + 1;
    } else {
      const end = text.indexOf('>', lt);
      if (end < 0) break;
      const tag = text.slice(lt + 1, end);
      at = end + 1;
      if (tag.startsWith('/')) {
        const name = localName(tag.slice(1).trim());
        for (let i = stack.length - 1; i > 0; i--) {
          if (stack[i]!.name === name) {
            stack.length = i;
            break;
          }
        }
        continue;
      }
      const selfClosing = tag.endsWith('/');
      const body = selfClosing ? tag.slice(0, -1) : tag;
      const nameEnd = body.search(/[\s]/);
      const rawName = nameEnd < 0 ? body : body.slice(0, nameEnd);
      if (rawName === '') continue;
      const element: XmlElement = { name: localName(rawName), attrs: nameEnd < 0 ? {} : parseAttrs(body.slice(nameEnd)), children: [], text: '' };
      if (stack.length > MAX_DEPTH) return undefined;
      top().children.push(element);
      if (!selfClosing) stack.push(element);
    }
  }
  return root.children[0];
}

/** The first child of that name. */
export function child(element: XmlElement | undefined, name: string): XmlElement | undefined {
  return element?.children.find((c) => c.name === name);
}

export function children(element: XmlElement | undefined, name: string): XmlElement[] {
  return element ? element.children.filter((c) => c.name === name) : [];
}

/** The element at a path of child names, e.g. "Party/PartyName/Name". */
export function at(element: XmlElement | undefined, path: string): XmlElement | undefined {
  let current = element;
  for (const name of path.split('/')) current = child(current, name);
  return current;
}

/** The text of an element and its descendants, blanks collapsed; undefined when empty. */
export function textOf(element: XmlElement | undefined): string | undefined {
  if (!element) return undefined;
  const parts: string[] = [];
  const stack: XmlElement[] = [element];
  while (stack.length > 0) {
    const e = stack.pop()!;
    parts.push(e.text);
    for (let i = e.children.length - 1; i >= 0; i--) stack.push(e.children[i]!);
  }
  const value = parts.join(' ').replace(/\s+/g, ' ').trim();
  return value === '' ? undefined : value;
}
