/**
 * The tip in the composer's footer on the desktop layout: one of five,
 * taken in turn by the counter "tarvik-mail.composeTip" (read, then
 * incremented, at each opening). The five come from one translated text
 * split at " · ", after the shortcut names were adapted to the platform.
 */
import { t } from '../core/i18n.ts';

export const COMPOSE_TIP_KEY = 'tarvik-mail.composeTip';
const TIPS =
  'Entwurf wird automatisch gespeichert · Strg+Enter sendet · „;“ fügt einen Textbaustein ein · Strg+K im Text fügt einen Link ein · „@“ erwähnt eine Person';

function apple(): boolean {
  return typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
}

/** The tip of this opening; nothing on narrow screens. */
export function composeTip(): string {
  if (typeof window !== 'undefined' && window.matchMedia?.('(max-width: 700px)').matches) return '';
  let count = 0;
  try {
    count = Number.parseInt(localStorage.getItem(COMPOSE_TIP_KEY) ?? '0', 10) || 0;
    localStorage.setItem(COMPOSE_TIP_KEY, String(count + 1));
  } catch {
    // the first tip then
  }
  const text = t(TIPS);
  const list = (apple() ? text.replace(/Strg\+/g, '⌘') : text).split(' · ');
  return list[count % list.length] ?? '';
}
