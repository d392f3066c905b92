/**
 * What the rewrite menu works on in the composer's editor: the selection
 * when there is one, else the user's own text without the signature block
 * and the quoted history (the regions marked data-qvl-signature and
 * data-qvl-quote). The replacement goes in through the editor's own insert,
 * an editing command, so Ctrl+Z takes it back.
 *
 * Shaped over the editor's public handle and its element rather than inside
 * the editor, which does not offer a target of its own yet.
 */
import { htmlToText } from '../../core/htmlText.ts';

export interface RewriteTarget {
  captureTarget(): string;
  replaceTarget(html: string): void;
}

interface EditorLike {
  insertHtml(html: string): void;
}

const KEPT = '[data-qvl-signature], [data-qvl-quote]';

function editorArea(box: HTMLElement | null): HTMLElement | null {
  return box?.querySelector<HTMLElement>('[contenteditable="true"]') ?? null;
}

/** The range of the own text: from the start of the editor to the first kept region. */
function ownRange(area: HTMLElement): Range {
  const range = document.createRange();
  range.selectNodeContents(area);
  const first = [...area.childNodes].find((node) => node instanceof Element && (node.matches(KEPT) || node.querySelector(KEPT)));
  if (first) range.setEndBefore(first);
  return range;
}

export function editorRewriteTarget(editor: { current: EditorLike | null }, box: { current: HTMLElement | null }): RewriteTarget {
  let captured: Range | null = null;
  return {
    captureTarget() {
      captured = null;
      const area = editorArea(box.current);
      if (!area) return '';
      const selection = document.getSelection();
      if (selection && selection.rangeCount > 0 && !selection.isCollapsed && area.contains(selection.getRangeAt(0).commonAncestorContainer)) {
        captured = selection.getRangeAt(0).cloneRange();
        return selection.toString().trim();
      }
      const range = ownRange(area);
      const holder = document.createElement('div');
      holder.append(range.cloneContents());
      holder.querySelectorAll(KEPT).forEach((node) => node.remove());
      const text = htmlToText(holder.innerHTML).trim();
      if (text !== '') captured = range;
      return text;
    },
    replaceTarget(html) {
      const area = editorArea(box.current);
      if (!area || !captured) return;
      // The editor inserts at the range it remembered last: focus, select, and let its blur remember this one.
      area.focus();
      const selection = document.getSelection();
      selection?.removeAllRanges();
      selection?.addRange(captured);
      area.blur();
      editor.current?.insertHtml(html);
      captured = null;
    },
  };
}
