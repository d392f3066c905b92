/**
 * DOM work of links in the editable area: linking the address just typed,
 * taking that automatic link back, wrapping a range in a link and
 * unwrapping one. Works on plain DOM so it runs where the web view's
 * editing commands are missing or refused.
 */
import { findLinks } from './links.ts';
import { insideUnlinkable } from './mailHtml.ts';

/** How far back before the caret an address is looked for. */
const LOOK_BACK = 400;
const TRAILING_ONLY = /^[.,;:!?'"»«›‹“”„‘’…>*_)\]}]*$/;

export interface AutoLink {
  link: HTMLAnchorElement;
  /** Text node and offset of the caret after linking. */
  caret: { node: Text; offset: number };
}

/**
 * Links the last address before the caret in a text node. With the trigger
 * "blank" the character before the caret is the typed white space; with
 * "enter" the text must not end in white space. A phone number with blanks
 * inside is linked by Enter only, not by the blank after it.
 */
export function autoLinkBeforeCaret(node: Text, offset: number, trigger: 'blank' | 'enter'): AutoLink | null {
  if (insideUnlinkable(node)) return null;
  const full = node.data.slice(0, offset);
  let text = full;
  if (trigger === 'blank') {
    if (!/\s$/.test(text)) return null;
    text = text.replace(/\s$/, '');
  } else if (text === '' || /\s$/.test(text)) return null;
  let base = Math.max(0, text.length - LOOK_BACK);
  if (base > 0) {
    const blank = text.slice(base).search(/\s/);
    if (blank < 0) return null;
    base += blank + 1;
  }
  const window = text.slice(base);
  const found = findLinks(window).filter((link) => TRAILING_ONLY.test(window.slice(link.end)));
  const last = found.at(-1);
  if (!last || (trigger === 'blank' && last.barePhone && /\s/.test(last.text))) return null;
  const start = base + last.start;
  const end = base + last.end;
  const rest = node.splitText(end);
  const middle = node.splitText(start);
  const link = node.ownerDocument.createElement('a');
  link.setAttribute('href', last.target);
  middle.replaceWith(link);
  link.append(middle);
  return { link, caret: { node: rest, offset: offset - end } };
}

/** Puts a link's text back in its place; answers the text node. */
export function unwrapLink(link: HTMLAnchorElement): void {
  const parent = link.parentNode;
  if (!parent) return;
  while (link.firstChild) parent.insertBefore(link.firstChild, link);
  link.remove();
}

/** Takes an automatic link back and puts the caret where it was. */
export function undoAutoLink(auto: AutoLink): boolean {
  if (!auto.link.isConnected) return false;
  unwrapLink(auto.link);
  const selection = auto.caret.node.ownerDocument.getSelection();
  if (selection && auto.caret.node.isConnected) {
    const range = auto.caret.node.ownerDocument.createRange();
    range.setStart(auto.caret.node, Math.min(auto.caret.offset, auto.caret.node.length));
    range.collapse(true);
    selection.removeAllRanges();
    selection.addRange(range);
  }
  return true;
}

/** Wraps the content of a range in a new link. */
export function wrapInLink(range: Range, target: string): HTMLAnchorElement {
  const link = range.startContainer.ownerDocument!.createElement('a');
  link.setAttribute('href', target);
  link.append(range.extractContents());
  range.insertNode(link);
  return link;
}

/** The link that holds a node, inside the given area. */
export function linkAround(node: Node | null, area: HTMLElement): HTMLAnchorElement | null {
  const element = node instanceof Element ? node : node?.parentElement;
  const link = element?.closest('a');
  return link && area.contains(link) ? link : null;
}
