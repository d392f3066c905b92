/**
 * Which badges a list row shows: every candidate carries a rank (fraud
 * suspicion 1, a due reminder or a missing reply 2, a draft 3, team 4,
 * categories 5, the ad class 6); the best two are shown, only one when
 * fraud is suspected, and the rest are summed up as "+{n}". Pure, so the
 * list decides once per row and the rule is tested without rendering.
 */
import { replyReminderDue } from '../store/marks.ts';
import type { MailMessage } from '../store/types.ts';

export interface RowBadge {
  rank: 1 | 2 | 3 | 4 | 5 | 6;
  key: string;
  label: string;
  title?: string;
  /** The category colour of a category chip. */
  color?: string;
}

export interface RowBadgeSplit {
  shown: RowBadge[];
  hidden: RowBadge[];
}

export function rowBadges(candidates: readonly RowBadge[]): RowBadgeSplit {
  const ordered = [...candidates].sort((a, b) => a.rank - b.rank);
  const limit = ordered.some((badge) => badge.rank === 1) ? 1 : 2;
  return { shown: ordered.slice(0, limit), hidden: ordered.slice(limit) };
}

/** The candidates of one row that the list knows by itself. */
export function badgeCandidates(
  message: Pick<MailMessage, 'reminderAt' | 'reminderNote' | 'replyReminderAt'>,
  facts: {
    now: number;
    suspicious: boolean;
    draft: boolean;
    categories: readonly string[];
    color(name: string): string;
    t(text: string): string;
    /** A category chip's title (the AI's reason for its label). */
    categoryTitle?(name: string): string;
  },
): RowBadge[] {
  const { t } = facts;
  const list: RowBadge[] = [];
  if (facts.suspicious) list.push({ rank: 1, key: 'fraud', label: t('Verdacht auf Betrug'), title: t('Vorsicht – möglicher Betrug') });
  if (message.reminderAt !== undefined && Date.parse(message.reminderAt) <= facts.now) {
    list.push({ rank: 2, key: 'reminder', label: t('Erinnerung fällig'), ...(message.reminderNote ? { title: message.reminderNote } : {}) });
  }
  if (replyReminderDue(message, facts.now)) list.push({ rank: 2, key: 'reply', label: t('Keine Antwort'), title: t('Keine Antwort erhalten') });
  if (facts.draft) list.push({ rank: 3, key: 'draft', label: t('Entwurf'), title: t('In dieser Unterhaltung liegt ein Entwurf von Ihnen') });
  for (const name of facts.categories) {
    list.push({ rank: 5, key: 'cat:' + name, label: t(name), color: facts.color(name), ...(facts.categoryTitle ? { title: facts.categoryTitle(name) } : {}) });
  }
  return list;
}
