/**
 * Where a menu panel and its submenus go on the screen, and which entry
 * type-ahead moves to. Pure functions of sizes and labels, so the menu and
 * the small pickers place their panels by one rule and tests need no layout.
 */


const MARGIN = 8;
/** The panel's left and top for a point: left of and above it when it would not fit. */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  viewWidth: number,
  viewHeight: number,
  margin = MARGIN,
): { left: number; top: number } {
  const axis = (p: number, size: number, view: number) => {
    let v = p;
    if (v + size > view - margin) {
      v = Math.max(margin, p - size);
      if (v + size > view - margin) v = view - margin - size;
    }
    return Math.max(margin, v);
  };
  return { left: axis(x, width, viewWidth), top: axis(y, height, viewHeight) };
}

/** A submenu panel beside its entry, on the left when the right does not fit. */
export function placeSubmenu(
  entry: { left: number; right: number; top: number; bottom: number },
  width: number,
  height: number,
  viewWidth: number,
  viewHeight: number,
): { left: number; top: number } {
  let left = entry.right - 4;
  if (left + width > viewWidth - MARGIN) left = Math.max(MARGIN, entry.left - width + 4);
  let top = entry.top - 6;
  if (top + height > viewHeight - MARGIN) {
    top = Math.max(MARGIN, entry.bottom + 6 - height);
    if (top + height > viewHeight - MARGIN) top = viewHeight - MARGIN - height;
  }
  return { left, top: Math.max(MARGIN, top) };
}

/**
 * The entry that type-ahead moves to: the first enabled entry after the
 * active one whose label starts with the typed text (from the active entry
 * itself when more than one character was typed); else the key alone.
 */
export function menuTypeahead(
  entries: readonly { label: string; disabled?: boolean | string }[],
  active: number,
  typed: string,
  key: string,
): number {
  const search = (text: string, start: number) => {
    const wanted = text.toLocaleLowerCase();
    for (let k = 0; k < entries.length; k++) {
      const i = (((start + k) % entries.length) + entries.length) % entries.length;
      const e = entries[i]!;
      if (!e.disabled && e.label.toLocaleLowerCase().startsWith(wanted)) return i;
    }
    return -1;
  };
  const found = search(typed, typed.length > 1 ? Math.max(active, 0) : active + 1);
  return found >= 0 || typed === key ? found : search(key, active + 1);
}
