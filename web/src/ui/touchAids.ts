/**
 * Two aids for touch screens, installed once at start-up. The keyboard-open
 * marker puts the class "kbd-open" on the root element while a field that
 * takes typed text has the focus, so the layout can make room for the
 * on-screen keyboard. Touch tooltips show an element's title (or an icon
 * button's label) after a long press, as a pointer would on hover. Rows and
 * sheets with long-press menus of their own are left alone. The tip's text
 * is set as text, never as markup: titles can carry mail subjects.
 */

const EXCLUDED = '.list .row, .chat-row, .chat-room, .cm-sheet, .row-context-menu, .sheet, .msg-row';
const INTERACTIVE = 'button, a[href], input, select, textarea, label, summary, [role="button"], [role="tab"], [role="menuitem"], [role="option"], [contenteditable="true"]';
const MENU_OPEN = '#context-menu-host > *, .cm-backdrop, .row-context-menu';
const NOT_TYPED = new Set(['button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset', 'image', 'hidden', 'date', 'time', 'datetime-local', 'month', 'week']);
const PRESS_MS = 550;
const SLOP = 10;

/** Whether the element takes typed text (so the on-screen keyboard shows). */
export function takesText(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  if (element.isContentEditable) return true;
  if (element instanceof HTMLTextAreaElement) return !element.readOnly;
  if (element instanceof HTMLInputElement) return !element.readOnly && !NOT_TYPED.has(element.type);
  return false;
}

const media = (query: string) => typeof matchMedia === 'function' && matchMedia(query).matches;

export function installKeyboardMarker(doc: Document = document): void {
  if (!media('(pointer: coarse)')) return;
  const mark = () => doc.documentElement.classList.toggle('kbd-open', takesText(doc.activeElement));
  doc.addEventListener('focusin', mark);
  doc.addEventListener('focusout', () => setTimeout(mark, 0));
}

function tipText(element: Element): string {
  const title = element.getAttribute('title')?.trim();
  if (title) return title;
  const label = element.getAttribute('aria-label')?.trim();
  const role = element.getAttribute('role');
  const iconLike = element instanceof HTMLButtonElement || role === 'button' || role === 'img';
  if (label && iconLike && !/[\p{L}\p{N}]/u.test(element.textContent ?? '')) return label;
  return '';
}

/** The element itself or one of its next three ancestors with a tip. */
function holderOf(target: Element | null): { element: Element; text: string } | undefined {
  let element = target;
  for (let i = 0; element && i < 4; i++, element = element.parentElement) {
    const text = tipText(element);
    if (text) return { element, text };
  }
  return undefined;
}

export function installTouchTooltips(doc: Document = document): void {
  if (!media('(any-pointer: coarse)')) return;
  const win = doc.defaultView ?? window;
  let shown: { tip: HTMLElement; timer: ReturnType<typeof setTimeout> } | undefined;
  let press: { timer: ReturnType<typeof setTimeout>; x: number; y: number } | undefined;
  let swallowUntil = 0;

  const hide = () => {
    if (!shown) return;
    clearTimeout(shown.timer);
    shown.tip.remove();
    shown = undefined;
  };
  const show = (holder: { element: Element; text: string }) => {
    hide();
    const tip = doc.createElement('div');
    tip.className = 'touch-tip';
    tip.setAttribute('role', 'tooltip');
    tip.textContent = holder.text;
    doc.body.append(tip);
    const box = holder.element.getBoundingClientRect();
    const width = tip.offsetWidth;
    const height = tip.offsetHeight;
    const left = Math.min(Math.max(12, box.left + box.width / 2 - width / 2), win.innerWidth - 12 - width);
    const above = box.top - 10 - height;
    const top = above >= 8 ? above : Math.min(box.bottom + 10, win.innerHeight - 8 - height);
    tip.style.left = `${Math.max(12, left)}px`;
    tip.style.top = `${top}px`;
    const timer = setTimeout(hide, Math.min(6000, 1800 + 40 * holder.text.length));
    shown = { tip, timer };
  };
  const stopPress = () => {
    if (press) clearTimeout(press.timer);
    press = undefined;
  };

  doc.addEventListener(
    'touchstart',
    (event) => {
      hide();
      stopPress();
      if (event.touches.length !== 1) return;
      const target = event.target as Element;
      if (target.closest?.(EXCLUDED)) return;
      const holder = holderOf(target);
      if (!holder) return;
      const touch = event.touches[0]!;
      press = {
        x: touch.clientX,
        y: touch.clientY,
        timer: setTimeout(() => {
          press = undefined;
          if (doc.querySelector(MENU_OPEN)) return;
          show(holder);
          swallowUntil = Date.now() + 800;
          navigator.vibrate?.(8);
        }, PRESS_MS),
      };
    },
    { passive: true },
  );
  doc.addEventListener(
    'touchmove',
    (event) => {
      const touch = event.touches[0];
      if (press && touch && Math.hypot(touch.clientX - press.x, touch.clientY - press.y) > SLOP) stopPress();
    },
    { passive: true },
  );
  doc.addEventListener('touchend', stopPress);
  doc.addEventListener('touchcancel', stopPress);
  doc.addEventListener(
    'click',
    (event) => {
      if (Date.now() < swallowUntil) {
        swallowUntil = 0;
        event.preventDefault();
        event.stopPropagation();
        return;
      }
      if ((event as PointerEvent).pointerType !== 'touch') return;
      const target = event.target as Element;
      if (target.closest?.(INTERACTIVE) || target.closest?.(EXCLUDED)) return;
      const holder = holderOf(target);
      if (holder && !holder.element.closest(INTERACTIVE)) show(holder);
    },
    true,
  );
  doc.addEventListener(
    'contextmenu',
    (event) => {
      if (shown && !(event.target as Element).closest?.(EXCLUDED)) event.preventDefault();
    },
    true,
  );
  doc.addEventListener('scroll', hide, true);
}
