/**
 * Where a picker or menu button's menu goes: fixed below its button, above
 * it when less than 220 px remain below and there is more room above, at
 * least 8 px inside the window, as wide as its minimum up to the room on the
 * right (420 px at most) and as high as the room allows (160 px at least).
 * An ancestor that makes a new containing block for fixed boxes (transform,
 * filter, perspective, containment, container queries) becomes the
 * reference, so the coordinates are shifted by its box.
 */

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface MenuPlacement {
  left: number;
  top?: number;
  bottom?: number;
  minWidth: number;
  maxWidth: number;
  maxHeight: number;
  above: boolean;
}

const MARGIN = 8;
const FLIP_BELOW = 220;
const MAX_WIDTH = 420;
const MIN_HEIGHT = 160;

export function placeMenuBox(anchor: Box, viewport: { width: number; height: number }, minimum = 260, reference?: Box): MenuPlacement {
  const below = viewport.height - anchor.bottom - MARGIN;
  const aboveRoom = anchor.top - MARGIN;
  const above = below < FLIP_BELOW && aboveRoom > below;
  const minWidth = Math.max(0, Math.min(minimum, viewport.width - 2 * MARGIN));
  let left = Math.min(anchor.left, viewport.width - MARGIN - minWidth);
  left = Math.max(MARGIN, left);
  const right = Math.min(MAX_WIDTH, viewport.width - left - MARGIN);
  const maxWidth = Math.max(minWidth, right);
  const maxHeight = Math.max(MIN_HEIGHT, above ? aboveRoom : below);
  const dx = reference?.left ?? 0;
  const dy = reference?.top ?? 0;
  const placement: MenuPlacement = { left: left - dx, minWidth, maxWidth, maxHeight, above };
  if (above) placement.bottom = (reference ? reference.bottom : viewport.height) - anchor.top + 2;
  else placement.top = anchor.bottom + 2 - dy;
  return placement;
}

/** The nearest ancestor that fixed boxes are placed against, if any. */
export function fixedReference(element: Element | null): Box | undefined {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    const contain = style.contain ?? '';
    const containerType = (style as CSSStyleDeclaration & { containerType?: string }).containerType ?? '';
    if (
      (style.transform && style.transform !== 'none') ||
      (style.filter && style.filter !== 'none') ||
      (style.perspective && style.perspective !== 'none') ||
      /paint|layout|strict|content/.test(contain) ||
      (containerType !== '' && containerType !== 'normal')
    ) {
      const rect = node.getBoundingClientRect();
      return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
    }
  }
  return undefined;
}
