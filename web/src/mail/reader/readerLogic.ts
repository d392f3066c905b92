/** The reading pane's rules that need no view: recipients line, zoom, images decision, conversation. */
import { t } from '../../core/i18n.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import { authFailureHint } from '../../store/screening.ts';

export { authFailureHint };

export const ZOOM_KEY = 'quorvel.reader-zoom';
export const ZOOM_STEPS = [0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2] as const;

export function readZoom(): number {
  try {
    const value = Number(localStorage.getItem(ZOOM_KEY));
    return Number.isFinite(value) && value >= 0.8 && value <= 2 ? value : 1;
  } catch {
    return 1;
  }
}

export function storeZoom(value: number): void {
  try {
    if (value === 1) localStorage.removeItem(ZOOM_KEY);
    else localStorage.setItem(ZOOM_KEY, String(value));
  } catch {
    // the zoom lasts for this view only
  }
}

/** The next zoom for a step: +1 the next larger step, -1 the next smaller, 0 back to 100 %. */
export function nextZoom(current: number, step: 1 | -1 | 0): number {
  if (step === 0) return 1;
  if (step === 1) return ZOOM_STEPS.find((value) => value > current) ?? 2;
  return [...ZOOM_STEPS].reverse().find((value) => value < current) ?? 0.8;
}

const nameOf = (person: { name: string; address: string }) => person.name || person.address;

/** "An Sie", "An Sie und Anna", "An: Anna, Ben und 2 weitere" … */
export function recipientsSummary(message: Pick<MailMessage, 'to' | 'cc'>, myAddress?: string): string {
  const all = [...message.to, ...message.cc];
  const me = (myAddress ?? '').trim().toLowerCase();
  const includesMe = me !== '' && all.some((p) => p.address.toLowerCase() === me);
  if (includesMe) {
    const others = all.filter((p) => p.address.toLowerCase() !== me);
    if (others.length === 0) return t('An Sie');
    if (others.length === 1) return t('An Sie und {name}', { name: nameOf(others[0]!) });
    return t('An Sie und {n} weitere', { n: others.length });
  }
  if (all.length === 0) return t('An: {names}', { names: '–' });
  if (all.length <= 2) return t('An: {names}', { names: all.map(nameOf).join(', ') });
  return t('An: {names} und {n} weitere', { names: all.slice(0, 2).map(nameOf).join(', '), n: all.length - 2 });
}

/**
 * Whether external images load: "always"; "known" for a sender in the own
 * contacts whose mail shows no authentication failure (a forged sender must
 * not unlock tracking images); never else.
 */
export function imagesAllowed(preference: string, senderKnown: boolean, body: MailBody | null | undefined): boolean {
  if (preference === 'always') return true;
  if (preference === 'known') return senderKnown && body !== undefined && body !== null && !authFailureHint(body);
  return false;
}

/**
 * The other mails of the conversation, by time, before (or at) and after the
 * current one. A copy of the current mail in another folder (the same
 * Message-ID: a copy filed by hand, or the moment a move is taken back) is
 * the same mail, not another one of its conversation.
 */
export function splitConversation(
  current: MailMessage,
  messages: readonly MailMessage[],
): { older: MailMessage[]; newer: MailMessage[] } {
  const own = current.internetMessageId;
  const others = messages
    .filter((m) => m.id !== current.id && (!own || m.internetMessageId !== own))
    .sort((a, b) => a.receivedAt.localeCompare(b.receivedAt) || a.id.localeCompare(b.id));
  return {
    older: others.filter((m) => m.receivedAt <= current.receivedAt),
    newer: others.filter((m) => m.receivedAt > current.receivedAt),
  };
}
