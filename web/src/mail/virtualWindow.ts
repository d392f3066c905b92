/**
 * Windowing of the message list: rows have one of a few fixed heights, so
 * the offsets are a prefix sum and the visible range a binary search. Only
 * the rows in and near the viewport are rendered, whatever the list length,
 * in slots that the rows scrolling in take over from those that left.
 */

/** offsets[i] = top of row i; offsets[n] = total height. */
export function rowOffsets(heights: readonly number[]): Float64Array {
  const offsets = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i]! + heights[i]!;
  return offsets;
}

/** The index of the row that contains y (the last row for y past the end). */
export function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  if (count <= 0) return 0;
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid]! <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export interface VisibleWindow {
  start: number;
  /** Exclusive. */
  end: number;
}

/** The rows to render for a viewport, with `overscan` pixels above and below. */
export function visibleWindow(offsets: Float64Array, scrollTop: number, viewport: number, overscan = 600): VisibleWindow {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  const start = rowAt(offsets, Math.max(0, scrollTop - overscan));
  const last = rowAt(offsets, scrollTop + viewport + overscan);
  return { start, end: Math.min(count, last + 1) };
}

/** The scrollTop that brings row i fully into view, moving to the nearest edge; undefined when it is visible. */
export function scrollIntoView(offsets: Float64Array, index: number, scrollTop: number, viewport: number): number | undefined {
  const top = offsets[index];
  const bottom = offsets[index + 1];
  if (top === undefined || bottom === undefined) return undefined;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewport) return Math.max(0, bottom - viewport);
  return undefined;
}

/**
 * The slot (reused element) of each row of a window. A row that stays in
 * the window keeps its slot, even when rows above it come or go; a row that
 * comes in takes the lowest slot that no row of the window holds, so the
 * slots of the rows that left are reused and no two rows share one.
 */
export function assignSlots(keys: readonly string[], previous: ReadonlyMap<string, number>): Map<string, number> {
  const next = new Map<string, number>();
  const used = new Set<number>();
  for (const key of keys) {
    const slot = previous.get(key);
    if (slot !== undefined && !used.has(slot) && !next.has(key)) {
      next.set(key, slot);
      used.add(slot);
    }
  }
  let free = 0;
  for (const key of keys) {
    if (next.has(key)) continue;
    while (used.has(free)) free++;
    next.set(key, free);
    used.add(free);
  }
  return next;
}
