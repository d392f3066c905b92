/**
 * The message list: rows (single mails or conversations) under group
 * headings, windowed so that only the rows near the viewport exist in the
 * page however long the folder is; pointer and keyboard selection with
 * check boxes; the "Neue Absender" screener above the rows.
 *
 * Scrolling is the hot path: the scroll handler only asks for a frame, the
 * window moves in steps, rows that scroll in take over the elements of
 * rows that left (keyed by slot), and a memoised row renders again only
 * when its own inputs change, so a frame renders only the rows that came in.
 */
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { t } from '../core/i18n.ts';
import type { Highlighter } from '../search/highlight.ts';
import type { MailMessage } from '../store/types.ts';
import { Avatar } from './Avatar.tsx';
import { buildListRows, checkState, rangeIds, rowIds, type Conversation, type InboxTab, type SortField } from './listLogic.ts';
import type { ScreenedSender } from '../store/screening.ts';
import { assignSlots, rowOffsets, scrollIntoView, visibleWindow } from './virtualWindow.ts';
import { ListMessageRow, rowChecked, type MessageRow, type RowActions, type RowContext } from './MessageRow.tsx';
import { PullIndicator, usePullToRefresh } from './pullRefresh.tsx';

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

const ROW_HEIGHT = 76;
const HEADING_HEIGHT = 30;
const MORE_HEIGHT = 48;
const TAB_LABELS: Record<InboxTab, string> = { focused: 'Relevant', other: 'Sonstige', all: 'Alle', unread: 'Ungelesen' };
const scrollPositions = new Map<string, number>();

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

/**
 * Rows before the end of the read rows at which the next window is read:
 * some ten frames of fast scrolling, so the read is mostly done before the
 * user comes to the end of what is read.
 */
const READ_AHEAD_ROWS = 120;
/**
 * The rendered window moves in steps of this many pixels: a scroll within
 * a step renders nothing, and the overscan (600 px) still covers the step.
 */
const SCROLL_STEP = 200;

/**
 * A slot of the windowed list: its elements are reused for the rows that
 * scroll in. When the row that holds the keyboard focus leaves its slot
 * (to another row, or out of the window) the focus goes back to the list,
 * so a key never acts on the row that took the elements over.
 */
function useRecycledFocus<T extends HTMLElement>(identity: string, viewport: RefObject<HTMLElement | null>): RefObject<T | null> {
  const node = useRef<T>(null);
  useLayoutEffect(() => {
    const element = node.current;
    return () => {
      if (element?.contains(document.activeElement)) viewport.current?.focus({ preventScroll: true });
    };
  }, [identity, viewport]);
  return node;
}

function RowSlot({ identity, top, viewport, children }: { identity: string; top: number; viewport: RefObject<HTMLElement | null>; children: ReactNode }) {
  const node = useRecycledFocus<HTMLDivElement>(identity, viewport);
  return (
    <div ref={node} className="list-slot" style={{ transform: `translateY(${top}px)` }}>
      {children}
    </div>
  );
}

function HeadingSlot({
  identity,
  top,
  viewport,
  collapsed,
  onToggle,
  children,
}: {
  identity: string;
  top: number;
  viewport: RefObject<HTMLElement | null>;
  collapsed: boolean;
  onToggle(): void;
  children: ReactNode;
}) {
  const node = useRecycledFocus<HTMLButtonElement>(identity, viewport);
  return (
    <button
      ref={node}
      type="button"
      className="list-heading"
      style={{ transform: `translateY(${top}px)` }}
      aria-expanded={!collapsed}
      onClick={onToggle}
    >
      {children}
    </button>
  );
}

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
  const allState = useMemo(() => checkState(checked, listed), [checked, listed]);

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
    setScrollTop(Math.floor(stored / SCROLL_STEP) * SCROLL_STEP);
  }, [props.scrollKey]);

  // The scroll handler only asks for a frame; the frame reads the position
  // once and renders the moved window before it is painted, so the rows
  // never lag a frame behind the scrolling.
  const scrollKey = useRef(props.scrollKey);
  scrollKey.current = props.scrollKey;
  const onScroll = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = viewport.current;
      if (!el) return;
      const top = el.scrollTop;
      scrollPositions.set(scrollKey.current, top);
      const step = Math.floor(top / SCROLL_STEP) * SCROLL_STEP;
      flushSync(() => setScrollTop(step));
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
  // Rows keep their slot while they stay in the window; headings and mails have slots of their own.
  const slotMap = useRef(new Map<string, number>());
  const windowKeys = rows.slice(start, end).map((row) => (row.kind === 'heading' ? 'h' : 'm') + row.key);
  const slotOf = useMemo(() => {
    const headings = assignSlots(windowKeys.filter((key) => key.startsWith('h')), slotMap.current);
    const mails = assignSlots(windowKeys.filter((key) => key.startsWith('m')), slotMap.current);
    const next = new Map([...headings, ...mails]);
    slotMap.current = next;
    return next;
    // The window's keys decide the slots.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [windowKeys.join('\n')]);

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

  // The rows get one context that stays the same while the list only
  // scrolls; the handlers in it reach this render's state through a ref.
  const handlers = useRef({ click, checked, onCheck: props.onCheck });
  useLayoutEffect(() => {
    handlers.current = { click, checked, onCheck: props.onCheck };
  });
  const onRowClick = useCallback((row: MessageRow, event: MouseEvent) => handlers.current.click(row, event), []);
  const onRowCheck = useCallback((row: MessageRow) => {
    const ids = rowIds(row);
    const current = handlers.current;
    current.onCheck(ids, !ids.every((id) => current.checked.has(id)));
  }, []);
  const dragIds = useCallback((row: MessageRow) => {
    const current = handlers.current.checked;
    return current.has(row.message.id) && current.size > 0 ? [...current] : rowIds(row);
  }, []);
  const { ownAddress, categoryColor, highlighter, teamBadges, adChip, receiptFor, hasDraft, isSuspicious, gestures } = props;
  const rowContext = useMemo(
    (): RowContext => ({
      now,
      ownAddress,
      categoryColor,
      highlighter,
      teamBadges,
      adChip,
      receiptFor,
      hasDraft,
      isSuspicious,
      gestures,
      onClick: onRowClick,
      onCheck: onRowCheck,
      dragIds,
    }),
    [now, ownAddress, categoryColor, highlighter, teamBadges, adChip, receiptFor, hasDraft, isSuspicious, gestures, onRowClick, onRowCheck, dragIds],
  );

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
              const index = start + i;
              const top = offsets[index]!;
              // Keyed by slot, not by row: a row that scrolls in takes over the elements of one that left.
              const slot = windowKeys[i]![0]! + slotOf.get(windowKeys[i]!)!;
              if (row.kind === 'heading') {
                return (
                  <HeadingSlot key={slot} identity={row.key} top={top} viewport={viewport} collapsed={row.collapsed} onToggle={() => toggleGroup(row.label)}>
                    {row.collapsed ? t('{group}: {n} Mails eingeklappt – aufklappen', { group: row.label, n: row.count }) : row.label}
                  </HeadingSlot>
                );
              }
              return (
                <RowSlot key={slot} identity={row.key} top={top} viewport={viewport}>
                  <ListMessageRow row={row} selected={index === selectedIndex} checked={rowChecked(row, checked)} context={rowContext} />
                </RowSlot>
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
