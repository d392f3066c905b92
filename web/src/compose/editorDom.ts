/**
 * Small DOM steps of the composer's editor: one editing command (a command
 * the web view refuses changes nothing), the text before the last caret
 * (what dictated text is joined to), and the natural and shown sizes of a
 * picture. Apart from the component so its file holds the editor itself.
 */
/** The text from the start of the editor to the last caret (the end without one), blocks as lines. */
export function textBeforeLastCaret(area: HTMLElement | null, last: Range | null): string {
  if (!area) return '';
  const range = document.createRange();
  range.selectNodeContents(area);
  if (last && area.contains(last.startContainer)) range.setEnd(last.startContainer, last.startOffset);
  const holder = document.createElement('div');
  holder.append(range.cloneContents());
  for (const br of holder.querySelectorAll('br')) br.replaceWith('\n');
  for (const block of holder.querySelectorAll('div, p, li')) if (block.previousSibling) block.before('\n');
  return holder.textContent ?? '';
}
export function command(name: string, value?: string): void {
  try {
    document.execCommand(name, false, value);
  } catch {
    // an editing command the web view refuses changes nothing
  }
}
export function naturalSize(img: HTMLImageElement): { width: number; height: number } {
  const width = img.naturalWidth || Number(img.getAttribute('width')) || img.width || 0;
  const height = img.naturalHeight || Number(img.getAttribute('height')) || img.height || 0;
  return { width, height };
}

export function shownSize(img: HTMLImageElement): { width: number; height: number } {
  return {
    width: Number(img.getAttribute('width')) || img.width || naturalSize(img).width,
    height: Number(img.getAttribute('height')) || img.height || naturalSize(img).height,
  };
}
