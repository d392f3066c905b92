/**
 * CSS of mail bodies: made readable the way the browser reads it (comment
 * markers and comments gone, escapes decoded), its image addresses found
 * wherever CSS can name one (every url(), and the plain strings of
 * image-set(), -webkit-image-set() and image(), which load without any
 * url()), and rewritten so that only allowed addresses stay. One reader for
 * style elements, style attributes and the url() values of SVG presentation
 * attributes, so tracker removal, blocking and counting see the same
 * addresses the browser would load.
 */
import { isRemoteAddress } from './remoteAddress.ts';

/** CSS escapes decoded: "\6a" and "\6A " become "j", a backslash before anything else is dropped. */
export function decodeCssEscapes(css: string): string {
  return css
    .replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?/g, (_, hex: string) => {
      const code = parseInt(hex, 16);
      return code > 0 && code < 0x110000 ? String.fromCodePoint(code) : '';
    })
    .replace(/\\([\s\S])/g, '$1');
}

/** Comments outside strings replaced by a blank, as the browser's tokenizer drops them. */
function withoutComments(css: string): string {
  if (!css.includes('/*')) return css;
  let out = '';
  let quote = '';
  for (let i = 0; i < css.length; i++) {
    const ch = css[i]!;
    if (quote) {
      out += ch;
      if (ch === '\\' && i + 1 < css.length) out += css[++i];
      else if (ch === quote || ch === '\n') quote = '';
    } else if (ch === '/' && css[i + 1] === '*') {
      const end = css.indexOf('*/', i + 2);
      out += ' ';
      i = end < 0 ? css.length : end + 1;
    } else {
      if (ch === '"' || ch === "'") quote = ch;
      out += ch;
    }
  }
  return out;
}

/** The CSS as the browser reads it: no comment markers, no comments, escapes decoded. */
export function prepareCss(css: string): string {
  return decodeCssEscapes(withoutComments(css.replace(/<!--|-->/g, '')));
}

const CSS_URL = /url\(\s*(['"]?)([\s\S]*?)\1\s*\)/gi;
/** Functions whose plain string arguments are image addresses. */
const IMAGE_FUNCTION = /(?<![\w-])(?:-webkit-)?image(?:-set)?\(/gi;
const CSS_STRING = /"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'/g;

/** The end (index after the closing parenthesis) of a function whose arguments start at `start`. */
function functionEnd(css: string, start: number): number {
  let depth = 1;
  let quote = '';
  for (let i = start; i < css.length; i++) {
    const ch = css[i]!;
    if (quote) {
      if (ch === '\\') i++;
      else if (ch === quote) quote = '';
    } else if (ch === '"' || ch === "'") quote = ch;
    else if (ch === '(') depth++;
    else if (ch === ')' && --depth === 0) return i + 1;
  }
  return css.length;
}

/**
 * Every image address of prepared CSS rewritten by `decide`: kept when it
 * answers true, else the reference becomes "none" (a url() or a string of
 * image-set(); the declaration is then invalid and loads nothing).
 */
export function rewriteCssImages(css: string, keep: (target: string) => boolean): string {
  let out = '';
  let last = 0;
  for (const match of css.matchAll(IMAGE_FUNCTION)) {
    const start = match.index + match[0].length;
    if (start < last) continue;
    const end = functionEnd(css, start);
    const args = css.slice(start, end).replace(CSS_STRING, (whole, double?: string, single?: string) =>
      keep((double ?? single ?? '').trim()) ? whole : 'none',
    );
    out += css.slice(last, start) + args;
    last = end;
  }
  out += css.slice(last);
  // Kept references wait behind markers while every url( left over (one
  // that never closes, as dangling markup leaves it) is taken apart.
  const kept: string[] = [];
  out = out.replace(CSS_URL, (whole, _quote: string, target: string) => {
    if (!keep(target.trim())) return 'none';
    kept.push(whole);
    return `\u0000${kept.length - 1}\u0000`;
  });
  return out.replace(/url\(/gi, 'none(').replace(/\u0000(\d+)\u0000/g, (_, i: string) => kept[Number(i)]!);
}

/** Every image address of prepared CSS, in order (strings of image-set() first within their function). */
export function cssImageTargets(css: string): string[] {
  const targets: string[] = [];
  rewriteCssImages(css, (target) => {
    targets.push(target);
    return true;
  });
  return targets;
}

/** Whether prepared CSS refers to a remote image address anywhere. */
export function hasRemoteImage(css: string): boolean {
  return cssImageTargets(css).some(isRemoteAddress);
}

/** Targets that load nothing from outside: inline pictures, the message's own images, fragments of the body itself. */
const LOCAL_TARGET = /^(?:data:image\/|blob:|cid:|#)/i;

/**
 * CSS made harmless: no imports, scripts, bindings or overlays; image
 * addresses only to allowed targets (data:image/, blob:, cid:, "#", and remote
 * ones when remote content is allowed and `drop` does not refuse them, as it
 * does for trackers and unsafe addresses).
 */
export function sanitizeMailCss(css: string, allowRemote: boolean, drop: (target: string) => boolean = () => false): string {
  let out = prepareCss(css);
  out = out.replace(/@import\b[^;]*;?/gi, '');
  if (!allowRemote) out = out.replace(/@font-face\s*\{[^}]*\}/gi, '');
  out = out.replace(/expression\s*\(/gi, 'blocked(').replace(/javascript\s*:/gi, 'blocked:');
  out = out.replace(/(?:-moz-binding|behavior)\s*:[^;}]*;?/gi, '');
  out = out.replace(/position\s*:\s*(?:-webkit-)?(?:fixed|sticky)/gi, 'position:static');
  return rewriteCssImages(out, (target) => {
    if (LOCAL_TARGET.test(target)) return true;
    return allowRemote && isRemoteAddress(target) && !drop(target);
  });
}
