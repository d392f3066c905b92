/**
 * One row of the message list: the mail or conversation line with its
 * avatar, check box, badges and status symbol, wrapped in the row gestures.
 * Memoised on the row object, its selected and checked state and one
 * `RowContext` that the list keeps stable while it only scrolls, so a
 * scroll frame renders only the rows that came into the window; the
 * handlers take the row as an argument for the same reason.
 */
import { memo, type MouseEvent, type ReactNode } from 'react';
import { t } from '../core/i18n.ts';
import type { Highlighter } from '../search/highlight.ts';
import { MarkedText } from '../search/MarkedText.tsx';
import type { MailMessage } from '../store/types.ts';
import { isTeamCategory } from '../team/assignment.ts';
import { Avatar } from './Avatar.tsx';
import { effectiveDate, shortDate, type Conversation, type ListRow } from './listLogic.ts';
import { SwipeableRow } from './actions/RowGestures.tsx';
import type { QuickKind } from './actions/messageMenu.ts';
import type { SwipeActionId, SwipeActions } from './actions/swipe.ts';
import type { MenuAnchor } from '../ui/contextMenu.tsx';
import { badgeCandidates, rowBadges } from './rowBadges.ts';
import { labelTitle } from '../ai/aiLabels.ts';

export type MessageRow = Extract<ListRow, { kind: 'message' }>;

export interface RowActions {
  swipe: SwipeActions;
  onQuick(message: MailMessage, kind: QuickKind): void;
  onMenu(message: MailMessage, anchor: MenuAnchor): void;
  onSwipeExtra(message: MailMessage, action: SwipeActionId): void;
}

/** What every row of one list shares; the list builds it once per change of these inputs. */
export interface RowContext {
  now: number;
  ownAddress: string;
  categoryColor(name: string): string;
  highlighter?: Highlighter | null | undefined;
  teamBadges?: ((message: MailMessage) => ReactNode) | undefined;
  adChip?: ((message: MailMessage) => ReactNode) | undefined;
  receiptFor?: ((message: MailMessage) => ReactNode) | undefined;
  hasDraft?: ((message: MailMessage) => boolean) | undefined;
  isSuspicious?: ((message: MailMessage) => boolean) | undefined;
  gestures?: RowActions | undefined;
  onClick(row: MessageRow, event: MouseEvent): void;
  onCheck(row: MessageRow): void;
  /** The ids a drag of this row carries (the checked ones when the row is among them). */
  dragIds(row: MessageRow): string[];
}

function senderLine(row: MessageRow, ownAddress: string): string {
  const { message, conversation } = row;
  if (conversation && conversation.count > 1) {
    return conversation.participants.join(', ') + (conversation.moreParticipants ? ', …' : '');
  }
  if (message.from.address.toLowerCase() === ownAddress.toLowerCase()) {
    const names = message.to.map((p) => p.name || p.address).filter((n) => n !== '');
    return t('An: {names}', { names: names.length > 0 ? names.join(', ') : '–' });
  }
  return message.from.name || message.from.address;
}

function statusSymbol(message: MailMessage, conversation?: Conversation): { symbol: string; title: string } | undefined {
  if (conversation ? conversation.isFlagged : message.isFlagged) return { symbol: '⚑', title: t('Gekennzeichnet') };
  if (conversation ? conversation.isPinned : message.isPinned) return { symbol: '📌', title: t('Angeheftet') };
  if (message.lastVerb && message.lastVerbAt) {
    const date = new Date(message.lastVerbAt).toLocaleDateString();
    if (message.lastVerb === 'forward') return { symbol: '↪', title: t('Weitergeleitet am {date}', { date }) };
    if (message.lastVerb === 'replyAll') return { symbol: '↩', title: t('Allen geantwortet am {date}', { date }) };
    return { symbol: '↩', title: t('Beantwortet am {date}', { date }) };
  }
  // A mark the server keeps without a time (another device or program set it).
  if (message.lastVerb === 'forward') return { symbol: '↪', title: t('Weitergeleitet') };
  if (message.lastVerb) return { symbol: '↩', title: t('Beantwortet') };
  return undefined;
}

function MessageRowView({ row, selected, checked, context }: { row: MessageRow; selected: boolean; checked: boolean; context: RowContext }) {
  const { now, ownAddress, categoryColor, highlighter, teamBadges, adChip, receiptFor, hasDraft, isSuspicious } = context;
  const { message, conversation } = row;
  const unread = conversation ? conversation.unread > 0 : !message.isRead;
  const own = message.from.address.toLowerCase() === ownAddress.toLowerCase();
  const avatarName = own ? (message.to[0]?.name || message.to[0]?.address || '') : message.from.name || message.from.address;
  const status = statusSymbol(message, conversation);
  const categories = teamBadges ? (message.categories ?? []).filter((name) => !isTeamCategory(name)) : (message.categories ?? []);
  const attachments = conversation ? conversation.hasAttachments : message.hasAttachments;
  // Ranked badges: fraud alone, else the best two; the rest count in "+n".
  const suspicious = isSuspicious?.(message) === true;
  const badges = rowBadges(
    badgeCandidates(message, {
      now,
      suspicious,
      draft: hasDraft?.(message) === true,
      categories,
      color: categoryColor,
      t: (text) => t(text),
      categoryTitle: (name) => labelTitle(message, name, t('Begründung der KI')),
    }),
  );
  return (
    <div
      role="option"
      aria-selected={selected}
      id={'row-' + row.key}
      className={'msg-row' + (unread ? ' unread' : '') + (selected ? ' selected' : '') + (checked ? ' checked' : '')}
      onClick={(event) => context.onClick(row, event)}
      data-message-id={message.id}
    >
      <span className="msg-dot" aria-hidden="true" />
      <Avatar name={avatarName} />
      <input
        type="checkbox"
        className="msg-check"
        checked={checked}
        aria-label={t('Auswählen')}
        onClick={(event) => event.stopPropagation()}
        onChange={() => context.onCheck(row)}
      />
      <div className="msg-lines">
        <div className="msg-top">
          <span className="msg-from">
            <MarkedText text={senderLine(row, ownAddress)} highlighter={highlighter} />
          </span>
          {conversation && conversation.count > 1 && (
            <span className="msg-count" title={t('Mails in dieser Unterhaltung: {n}', { n: conversation.count })}>
              {conversation.count}
            </span>
          )}
          {receiptFor?.(message)}
          <span className="msg-date">{shortDate(effectiveDate(message, now), now)}</span>
        </div>
        <div className="msg-middle">
          <span className="msg-subject">
            {attachments && <span className="msg-clip">📎 </span>}
            <span className="msg-subject-text">
              <MarkedText text={message.subject || t('(kein Betreff)')} highlighter={highlighter} />
            </span>
          </span>
          {status && (
            <span className="msg-status" title={status.title} aria-label={status.title}>
              {status.symbol}
            </span>
          )}
        </div>
        <div className="msg-bottom">
          <span className="msg-preview">
            <MarkedText text={message.preview} highlighter={highlighter} />
          </span>
          {badges.shown.map((badge) => (
            <span
              key={badge.key}
              className={'msg-chip' + (badge.key === 'draft' ? ' msg-draft' : badge.rank < 3 ? ' msg-' + badge.key : '')}
              title={badge.title}
              style={badge.color ? { borderColor: badge.color, color: badge.color } : undefined}
            >
              {badge.label}
            </span>
          ))}
          {!suspicious && adChip?.(message)}
          {!suspicious && teamBadges?.(message)}
          {badges.hidden.length > 0 && (
            <span
              className="msg-chip more"
              title={badges.hidden.map((b) => b.title ?? b.label).join('\n')}
              aria-label={t('Weitere Merkmale: {list}', { list: badges.hidden.map((b) => b.label).join(', ') })}
            >
              +{badges.hidden.length}
            </span>
          )}
        </div>
      </div>
    </div>
  );
}

/** A message row with its gestures when the list offers them; renders again only when its inputs change. */
export const ListMessageRow = memo(function ListMessageRow({
  row,
  selected,
  checked,
  context,
}: {
  row: MessageRow;
  selected: boolean;
  checked: boolean;
  context: RowContext;
}) {
  const view = <MessageRowView row={row} selected={selected} checked={checked} context={context} />;
  const { gestures } = context;
  if (!gestures) return view;
  const { message, conversation } = row;
  const target = conversation && conversation.count > 1 ? conversation.latest : message;
  return (
    <SwipeableRow
      identity={row.key}
      config={gestures.swipe}
      dragIds={() => context.dragIds(row)}
      onMenu={(anchor) => gestures.onMenu(target, anchor)}
      onQuick={(kind) => gestures.onQuick(target, kind)}
      onSwipeExtra={(action) => gestures.onSwipeExtra(target, action)}
      state={{
        read: conversation ? conversation.unread === 0 : message.isRead,
        flagged: conversation ? conversation.isFlagged : message.isFlagged,
        pinned: conversation ? conversation.isPinned : message.isPinned === true,
      }}
    >
      {view}
    </SwipeableRow>
  );
});

/** Whether every message of the row is checked. */
export function rowChecked(row: MessageRow, checked: ReadonlySet<string>): boolean {
  if (checked.size === 0) return false;
  return row.conversation ? row.conversation.messages.every((m) => checked.has(m.id)) : checked.has(row.message.id);
}
