/**
 * The message list: rows (single mails or conversations) under group
 * headings, windowed so that only the rows near the viewport exist in the
 * page however long the folder is; pointer and keyboard selection with
 * check boxes; the "Neue Absender" screener above the rows.
 */
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { t } from '../core/i18n.ts';
import type { Highlighter } from '../search/highlight.ts';
import { MarkedText } from '../search/MarkedText.tsx';
import type { MailMessage } from '../store/types.ts';
import { isTeamCategory } from '../team/assignment.ts';
import { Avatar } from './Avatar.tsx';
import {
  buildListRows,
  checkState,
  effectiveDate,
  rangeIds,
  rowIds,
  shortDate,
  type Conversation,
  type InboxTab,
  type ListRow,
  type SortField,
} from './listLogic.ts';
import type { ScreenedSender } from '../store/screening.ts';
import { rowOffsets, scrollIntoView, visibleWindow } from './virtualWindow.ts';
import { SwipeableRow } from './actions/RowGestures.tsx';
import type { QuickKind } from './actions/messageMenu.ts';
import type { SwipeActionId, SwipeActions } from './actions/swipe.ts';
import type { MenuAnchor } from '../ui/contextMenu.tsx';
import { badgeCandidates, rowBadges } from './rowBadges.ts';
import { PullIndicator, usePullToRefresh } from './pullRefresh.tsx';
import { labelTitle } from '../ai/aiLabels.ts';

export interface EmptyState {
  title: string;
  hint?: string;
  action?: { label: string; run(): void };
  tone?: 'done';
}

export interface MessageListProps {
  /** Undefined while loading. */
  messages: MailMessage[] | undefined;
  loading: boolean;
  conversations: Conversation[] | undefined;
  selectedId: string | undefined;
  onSelect(id: string, conversation?: Conversation): void;
  isInbox: boolean;
  tabs: readonly InboxTab[];
  tab: InboxTab | undefined;
  onTabChange(tab: InboxTab): void;
  sortBy: SortField;
  ascending: boolean;
  onSortChange(field: SortField, ascending: boolean): void;
  now: number;
  canLoadOlder: boolean;
  onLoadOlder(): void;
  /** Present while the store holds more rows than were read: called as the last read rows come near. */
  onReadMore?(): void;
  checked: ReadonlySet<string>;
  onCheck(ids: string[], on: boolean): void;
  newSenders?: ScreenedSender[];
  onSenderDecision?(addresses: string[], status: 'accepted' | 'blocked'): void;
  ownAddress: string;
  empty: EmptyState;
  scrollKey: string;
  title: string;
  conversationsOn: boolean;
  onConversationsChange(on: boolean): void;
  categoryColor(name: string): string;
  topSlot?: ReactNode;
  /** Marks the hits of the active search in the rows. */
  highlighter?: Highlighter | null;
  /** Shared mailboxes: the row's team state, shown in place of the team categories. */
  teamBadges?: ((message: MailMessage) => ReactNode) | undefined;
  /** The class chip of advertising and automatic mail. */
  adChip?: ((message: MailMessage) => ReactNode) | undefined;
  /** Sent folders: the receipt ticks beside the date. */
  receiptFor?: ((message: MailMessage) => ReactNode) | undefined;
  /** Whether the row's conversation holds a draft of the user's. */
  hasDraft?: ((message: MailMessage) => boolean) | undefined;
  /** The look-alike check of the fraud hints, per row. */
  isSuspicious?: ((message: MailMessage) => boolean) | undefined;
  /** Pull to refresh (touch screens, mail views, online): runs the sync. */
  onRefresh?: (() => Promise<unknown>) | undefined;
  /** Quick actions, the row menu, swipes and dragging of the rows. */
  gestures?: RowActions;
  /** Shown over the rows while messages are checked. */
  bulkBar?: ReactNode;
}

export interface RowActions {
  swipe: SwipeActions;
  onQuick(message: MailMessage, kind: QuickKind): void;
  onMenu(message: MailMessage, anchor: MenuAnchor): void;
  onSwipeExtra(message: MailMessage, action: SwipeActionId): void;
}

const ROW_HEIGHT = 76;
const HEADING_HEIGHT = 30;
const MORE_HEIGHT = 48;
const TAB_LABELS: Record<InboxTab, string> = { focused: 'Relevant', other: 'Sonstige', all: 'Alle', unread: 'Ungelesen' };
const scrollPositions = new Map<string, number>();

type MessageRow = Extract<ListRow, { kind: 'message' }>;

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

function MessageRowView({
  row,
  selected,
  checked,
  now,
  ownAddress,
  categoryColor,
  highlighter,
  teamBadges,
  adChip,
  receiptFor,
  hasDraft,
  isSuspicious,
  onClick,
  onCheck,
}: {
  isSuspicious?: ((message: MailMessage) => boolean) | undefined;
  teamBadges?: ((message: MailMessage) => ReactNode) | undefined;
  adChip?: ((message: MailMessage) => ReactNode) | undefined;
  receiptFor?: ((message: MailMessage) => ReactNode) | undefined;
  hasDraft?: ((message: MailMessage) => boolean) | undefined;
  row: MessageRow;
  selected: boolean;
  checked: boolean;
  now: number;
  ownAddress: string;
  categoryColor(name: string): string;
  highlighter?: Highlighter | null | undefined;
  onClick(event: MouseEvent): void;
  onCheck(): void;
}) {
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
      onClick={onClick}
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
        onChange={onCheck}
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

function SenderScreener({
  senders,
  onDecision,
  onOpen,
}: {
  senders: ScreenedSender[];
  onDecision(addresses: string[], status: 'accepted' | 'blocked'): void;
  onOpen(id: string): void;
}) {
  const [open, setOpen] = useState(() => typeof window === 'undefined' || window.innerWidth > 700);
  const [shown, setShown] = useState(20);
  const count = senders.reduce((sum, s) => sum + s.messages.length, 0);
  return (
    <section className="screener" aria-label={t('Neue Absender')}>
      <div className="screener-head">
        <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? '▾' : '▸'} {t('Neue Absender')} <span className="folder-count">{count}</span>
        </button>
        {senders.length > 1 && (
          <button type="button" onClick={() => onDecision(senders.map((s) => s.address), 'accepted')}>
            {t('Alle annehmen')}
          </button>
        )}
      </div>
      {open && (
        <>
          <p className="screener-hint">
            {t('Erste Mails von Absendern, die Sie noch nicht kennen. Angenommene landen im Posteingang, blockierte in „Junk-E-Mail“.')}
          </p>
          <ul>
            {senders.slice(0, shown).map((sender) => (
              <li key={sender.address} className="screener-row">
                <button type="button" className="screener-open" onClick={() => onOpen(sender.messages[0]!.id)}>
                  <Avatar name={sender.name} />
                  <span className="screener-name">
                    {sender.name}
                    {sender.messages.length > 1 && ' · ' + t('Mails: {n}', { n: sender.messages.length })}
                  </span>
                  <span className="screener-subject">{sender.messages[0]!.subject}</span>
                </button>
                <button type="button" title={t('Annehmen – Mails erscheinen im Posteingang')} onClick={() => onDecision([sender.address], 'accepted')}>
                  {t('Annehmen')}
                </button>
                <button type="button" title={t('Blockieren – Mails gehen in „Junk-E-Mail“')} onClick={() => onDecision([sender.address], 'blocked')}>
                  {t('Blockieren')}
                </button>
              </li>
            ))}
          </ul>
          {senders.length > shown && (
            <button type="button" onClick={() => setShown(shown + 50)}>
              {t('Weitere anzeigen ({n})', { n: senders.length - shown })}
            </button>
          )}
        </>
      )}
    </section>
  );
}

/** A row with its gestures when the list offers them. */
function RowFrame({ gestures, row, checked, children }: { gestures: RowActions | undefined; row: MessageRow; checked: ReadonlySet<string>; children: ReactNode }) {
  if (!gestures) return <>{children}</>;
  const { message, conversation } = row;
  const target = conversation && conversation.count > 1 ? conversation.latest : message;
  return (
    <SwipeableRow
      config={gestures.swipe}
      dragIds={() => (checked.has(message.id) && checked.size > 0 ? [...checked] : rowIds(row))}
      onMenu={(anchor) => gestures.onMenu(target, anchor)}
      onQuick={(kind) => gestures.onQuick(target, kind)}
      onSwipeExtra={(action) => gestures.onSwipeExtra(target, action)}
      state={{
        read: conversation ? conversation.unread === 0 : message.isRead,
        flagged: conversation ? conversation.isFlagged : message.isFlagged,
        pinned: conversation ? conversation.isPinned : message.isPinned === true,
      }}
    >
      {children}
    </SwipeableRow>
  );
}

/** Rows before the end of the read rows at which the next window is read. */
const READ_AHEAD_ROWS = 40;

export function MessageList(props: MessageListProps) {
  const { messages, conversations, selectedId, now, checked, sortBy, ascending, isInbox } = props;
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  const viewport = useRef<HTMLDivElement>(null);
  const pull = usePullToRefresh(viewport, props.onRefresh);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(800);
  const anchor = useRef<string | undefined>(undefined);
  const frame = useRef(0);

  const entries = useMemo(
    () => (conversations ? conversations.map((c) => ({ message: c.latest, conversation: c })) : (messages ?? []).map((message) => ({ message }))),
    [messages, conversations],
  );
  const rows = useMemo(() => buildListRows(entries, { now, sortBy, isInbox }, collapsed), [entries, now, sortBy, isInbox, collapsed]);
  const withMore = props.canLoadOlder;
  const offsets = useMemo(
    () => rowOffsets([...rows.map((r) => (r.kind === 'heading' ? HEADING_HEIGHT : ROW_HEIGHT)), ...(withMore ? [MORE_HEIGHT] : [])]),
    [rows, withMore],
  );
  const listed = useMemo(() => rows.filter((r): r is MessageRow => r.kind === 'message').flatMap(rowIds), [rows]);
  const allState = checkState(checked, listed);

  // The viewport's height follows the window.
  useLayoutEffect(() => {
    const el = viewport.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight || 800);
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(measure);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  // Each list key keeps its own scroll position for the session.
  useLayoutEffect(() => {
    const el = viewport.current;
    if (!el) return;
    const stored = scrollPositions.get(props.scrollKey) ?? 0;
    el.scrollTop = stored;
    setScrollTop(stored);
  }, [props.scrollKey]);

  const onScroll = () => {
    const el = viewport.current;
    if (!el) return;
    scrollPositions.set(props.scrollKey, el.scrollTop);
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      if (viewport.current) setScrollTop(viewport.current.scrollTop);
    });
  };
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const selectedIndex = useMemo(
    () => rows.findIndex((r) => r.kind === 'message' && (r.message.id === selectedId || (r.conversation?.messages.some((m) => m.id === selectedId) ?? false))),
    [rows, selectedId],
  );

  // A selection outside the visible area is scrolled into view.
  useEffect(() => {
    const el = viewport.current;
    if (!el || selectedIndex < 0) return;
    const target = scrollIntoView(offsets, selectedIndex, el.scrollTop, el.clientHeight || height);
    if (target !== undefined) el.scrollTop = target;
    // Only a change of the selection moves the list, not a change of rows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedIndex]);

  const { start, end } = visibleWindow(offsets, scrollTop, height);

  // The next read window is asked for while the rendered rows near the end of
  // what was read (the overscan keeps this ahead of the user's scrolling).
  const { onReadMore } = props;
  const nearEnd = end >= rows.length - READ_AHEAD_ROWS;
  useEffect(() => {
    if (nearEnd && onReadMore) onReadMore();
  }, [nearEnd, onReadMore, rows.length]);

  const toggleGroup = (label: string) => {
    const next = new Set(collapsed);
    if (next.has(label)) next.delete(label);
    else next.add(label);
    setCollapsed(next);
  };

  const click = (row: MessageRow, event: MouseEvent) => {
    if (event.shiftKey) {
      const ids = rangeIds(rows, anchor.current ?? selectedId, row.key);
      props.onCheck(ids, true);
      return;
    }
    if (event.ctrlKey || event.metaKey) {
      // Starting a multi-selection while another row is open checks that row too.
      const open = selectedIndex >= 0 ? rows[selectedIndex] : undefined;
      if (checked.size === 0 && open?.kind === 'message' && open.key !== row.key) props.onCheck(rowIds(open), true);
      const ids = rowIds(row);
      props.onCheck(ids, !ids.every((id) => checked.has(id)));
      anchor.current = row.message.id;
      return;
    }
    anchor.current = row.message.id;
    if (checked.size > 0) props.onCheck([...checked], false);
    props.onSelect(row.message.id, row.conversation);
  };

  const onKey = (event: KeyboardEvent) => {
    const messageRows = rows.map((r, i) => [r, i] as const).filter(([r]) => r.kind === 'message');
    const position = messageRows.findIndex(([, i]) => i === selectedIndex);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = messageRows[Math.max(0, Math.min(messageRows.length - 1, position + (event.key === 'ArrowDown' ? 1 : -1)))];
      if (next) {
        const row = next[0] as MessageRow;
        anchor.current = row.message.id;
        props.onSelect(row.message.id, row.conversation);
      }
    } else if (event.key === ' ' && position >= 0) {
      event.preventDefault();
      const row = messageRows[position]![0] as MessageRow;
      const ids = rowIds(row);
      props.onCheck(ids, !ids.every((id) => checked.has(id)));
    } else if (event.key === 'ArrowLeft' && position >= 0) {
      toggleGroup((messageRows[position]![0] as MessageRow).group);
    }
  };

  const tabs = props.tabs;
  const empty = messages !== undefined && rows.length === 0;
  const activeDescendant = selectedIndex >= start && selectedIndex < end ? 'row-' + rows[selectedIndex]!.key : undefined;

  return (
    <section className="message-list" aria-label={props.title}>
      <div className="list-head">
        <h2 className="list-title">{props.title}</h2>
        <label className="list-all" title={t('Alle auswählen')}>
          <input
            type="checkbox"
            checked={allState === 'all' && listed.length > 0}
            ref={(el) => {
              if (el) el.indeterminate = allState === 'some';
            }}
            aria-label={t('Alle auswählen')}
            onChange={() => props.onCheck(listed, allState !== 'all')}
          />
        </label>
      </div>
      <div className="list-tools">
        {tabs.length > 0 && (
          <div className="list-tabs" role="tablist">
            {tabs.map((tab) => (
              <button key={tab} type="button" role="tab" aria-selected={props.tab === tab} onClick={() => props.onTabChange(tab)}>
                {t(TAB_LABELS[tab])}
              </button>
            ))}
          </div>
        )}
        <label className="list-sort">
          <span>{t('Sortieren nach')}</span>
          <select value={sortBy} onChange={(event) => props.onSortChange(event.target.value as SortField, ascending)}>
            <option value="date">{t('Datum')}</option>
            <option value="from">{t('Von')}</option>
            <option value="subject">{t('Betreff')}</option>
          </select>
        </label>
        <button
          type="button"
          className="list-direction"
          aria-label={ascending ? t('Aufsteigend') : t('Absteigend')}
          title={ascending ? t('Aufsteigend') : t('Absteigend')}
          onClick={() => props.onSortChange(sortBy, !ascending)}
        >
          {ascending ? '↑' : '↓'}
        </button>
        <label className="list-conversations">
          <input type="checkbox" checked={props.conversationsOn} onChange={(event) => props.onConversationsChange(event.target.checked)} />
          <span>{t('Unterhaltungen')}</span>
        </label>
      </div>
      {props.bulkBar}
      {(props.topSlot || (props.newSenders && props.newSenders.length > 0 && props.onSenderDecision)) && (
        // Hints, section tabs and the screener above the rows: on a short
        // window they take at most part of the column and scroll there, so
        // the mail below always shows.
        <div className="list-top">
          {props.topSlot}
          {props.newSenders && props.newSenders.length > 0 && props.onSenderDecision && (
            <SenderScreener senders={props.newSenders} onDecision={props.onSenderDecision} onOpen={(id) => props.onSelect(id)} />
          )}
        </div>
      )}
      <PullIndicator phase={pull} />
      <div
        className="list-viewport"
        ref={viewport}
        onScroll={onScroll}
        tabIndex={0}
        role="listbox"
        aria-label={props.title}
        aria-multiselectable="true"
        aria-activedescendant={activeDescendant}
        onKeyDown={onKey}
      >
        {messages === undefined || (props.loading && empty) ? (
          <p className="list-empty">{t('Mails werden geladen …')}</p>
        ) : empty ? (
          <div className={'list-empty' + (props.empty.tone === 'done' ? ' done' : '')}>
            <p className="list-empty-title">{props.empty.title}</p>
            {props.empty.hint && <p className="list-empty-hint">{props.empty.hint}</p>}
            {props.empty.action && (
              <button type="button" onClick={props.empty.action.run}>
                {props.empty.action.label}
              </button>
            )}
          </div>
        ) : (
          <div className="list-spacer" style={{ height: offsets[offsets.length - 1] }}>
            {rows.slice(start, end).map((row, i) => {
              const top = offsets[start + i]!;
              if (row.kind === 'heading') {
                return (
                  <button
                    key={row.key}
                    type="button"
                    className="list-heading"
                    style={{ transform: `translateY(${top}px)` }}
                    aria-expanded={!row.collapsed}
                    onClick={() => toggleGroup(row.label)}
                  >
                    {row.collapsed ? t('{group}: {n} Mails eingeklappt – aufklappen', { group: row.label, n: row.count }) : row.label}
                  </button>
                );
              }
              return (
                <div key={row.key} className="list-slot" style={{ transform: `translateY(${top}px)` }}>
                  <RowFrame gestures={props.gestures} row={row} checked={checked}>
                    <MessageRowView
                      row={row}
                      selected={start + i === selectedIndex}
                      checked={rowIds(row).every((id) => checked.has(id))}
                      now={now}
                      ownAddress={props.ownAddress}
                      categoryColor={props.categoryColor}
                      highlighter={props.highlighter}
                      teamBadges={props.teamBadges}
                      adChip={props.adChip}
                      receiptFor={props.receiptFor}
                      hasDraft={props.hasDraft}
                      isSuspicious={props.isSuspicious}
                      onClick={(event) => click(row, event)}
                      onCheck={() => {
                        const ids = rowIds(row);
                        props.onCheck(ids, !ids.every((id) => checked.has(id)));
                      }}
                    />
                  </RowFrame>
                </div>
              );
            })}
            {withMore && end >= rows.length && (
              <button
                type="button"
                className="list-more"
                style={{ transform: `translateY(${offsets[rows.length]}px)` }}
                onClick={props.onLoadOlder}
              >
                {sortBy === 'date' ? t('Ältere Mails laden') : t('Weitere Mails laden')}
              </button>
            )}
          </div>
        )}
      </div>
    </section>
  );
}
