/**
 * The one test of the reader for "does this address leave the machine":
 * tracker detection, image and CSS blocking and the blocked count all ask
 * it. An address is resolved the way the body frame's browser resolves it,
 * with the WHATWG URL parser, so that every spelling of a remote address is
 * caught: "https://host", "HTTP://host", protocol-relative "//host",
 * "https:host" (relative only to a page of the same scheme), backslashes,
 * and tabs or line breaks inside. Whether an address is relative is decided
 * by resolving it against two different hosts of both schemes: a relative
 * address lands on the base's own host, a remote one does not depend on it.
 */

const SCHEMES = ['https', 'http'] as const;

function parse(text: string, base: string): URL | null {
  try {
    return new URL(text, base);
  } catch {
    return null;
  }
}

/**
 * The address in its https form when it reaches another host over http(s)
 * from a page of either scheme; null for relative, data:, blob:, cid: and
 * every other address, and for text that is no address at all.
 */
export function remoteAddress(value: string | null | undefined): string | null {
  if (value === null || value === undefined) return null;
  for (const scheme of SCHEMES) {
    const a = parse(value, `${scheme}://a.qvl-base.invalid/d/`);
    const b = parse(value, `${scheme}://b.qvl-base.invalid/e/`);
    if (!a || !b || a.href !== b.href) continue;
    if (a.protocol !== 'https:' && a.protocol !== 'http:') return null;
    return 'https:' + a.href.slice(a.protocol.length);
  }
  return null;
}

export function isRemoteAddress(value: string | null | undefined): boolean {
  return remoteAddress(value) !== null;
}

/**
 * The addresses of a srcset value ("a.png 1x, //host/b.png 2x"), in order,
 * split as the browser splits it: an address runs to the next white space
 * (commas inside it, as in data: addresses, belong to it), trailing commas
 * end the candidate, descriptors run to the next comma.
 */
export function srcsetAddresses(srcset: string | null | undefined): string[] {
  const text = srcset ?? '';
  const out: string[] = [];
  const space = (c: string | undefined) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f';
  let i = 0;
  while (i < text.length) {
    while (i < text.length && (space(text[i]) || text[i] === ',')) i++;
    const start = i;
    while (i < text.length && !space(text[i])) i++;
    let address = text.slice(start, i);
    if (address.endsWith(',')) {
      address = address.replace(/,+$/, '');
    } else {
      let depth = 0;
      for (; i < text.length; i++) {
        const c = text[i];
        if (c === '(') depth++;
        else if (c === ')') depth = Math.max(0, depth - 1);
        else if (c === ',' && depth === 0) break;
      }
    }
    if (address) out.push(address);
  }
  return out;
}
