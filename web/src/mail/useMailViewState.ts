/**
 * The main screen's view state: which view is shown, the selected and the
 * checked messages, how far the list reads, and the saved views. Kept in one
 * hook because a view switch resets them together (and remembers the
 * selection per view), and the view and the selection survive a reload in
 * session storage.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { readSessionState, writeSessionState } from '../core/sessionState.ts';
import { recordUsage, viewUsageId } from '../core/usage.ts';
import type { MailFolder } from '../store/types.ts';
import { defaultFolder } from '../store/folderTree.ts';
import { loadSavedViews, SAVED_VIEWS_EVENT } from './views/savedViews.ts';
import { isMailView, parseView, switchSelection, type SwitchMemory, type ViewState } from './viewState.ts';

export const LIST_STEP = 2000;
/**
 * Rows read from the store at a time. The list asks for the next window as
 * its last read rows come into view, so the first rows of a large folder
 * show after one small read in every sort; `limit` stays the step of
 * "Ältere Mails laden".
 */
export const READ_WINDOW = 300;

/**
 * The read window after `reading` rows: it doubles (by at least
 * READ_WINDOW), since each read takes the whole window again; scrolling
 * down through N rows then reads about 2N rows in a few reads instead of
 * N²/600 rows in N/300 of them.
 */
export function nextReadWindow(reading: number): number {
  return reading + Math.max(READ_WINDOW, reading);
}

/** The widest window that starts a new session at "Heute". */
const NARROW_START_WIDTH = 700;

function initialView(): ViewState | undefined {
  const stored = parseView(readSessionState('view'));
  if (stored && (stored.kind === 'corvida' || stored.kind === 'chat' || stored.kind === 'marketing')) return undefined;
  // A new session on a narrow window (a phone) starts at "Heute"; a wider one at the default inbox.
  if (!stored && typeof window !== 'undefined' && window.innerWidth <= NARROW_START_WIDTH) return { kind: 'today' };
  return stored;
}

export function useMailViewState(folders: MailFolder[] | undefined, accountId: string) {
  const [view, setViewState] = useState<ViewState | undefined>(initialView);
  const [selectedId, setSelectedId] = useState<string | undefined>(() => readSessionState<string>('selected') ?? undefined);
  const [checked, setChecked] = useState<Set<string>>(() => new Set());
  const [limit, setLimit] = useState(LIST_STEP);
  const [readWindow, setReadWindow] = useState(READ_WINDOW);
  const memory = useRef<SwitchMemory>({});
  const searchReturn = useRef<ViewState | undefined>(undefined);
  const [savedViews, setSavedViews] = useState(loadSavedViews);
  useEffect(() => {
    const reload = () => setSavedViews(loadSavedViews());
    window.addEventListener(SAVED_VIEWS_EVENT, reload);
    return () => window.removeEventListener(SAVED_VIEWS_EVENT, reload);
  }, []);

  const viewRef = useRef(view);
  viewRef.current = view;
  const selectedRef = useRef(selectedId);
  selectedRef.current = selectedId;

  // Usage: each change of the view's kind counts once, the kind the screen starts with too.
  const countedKind = useRef<string | undefined>(undefined);
  const countView = useCallback((next: ViewState | undefined) => {
    if (!next || next.kind === countedKind.current) return;
    countedKind.current = next.kind;
    const id = viewUsageId(next.kind, next.kind === 'search' && next.live === true);
    if (id) recordUsage(id);
  }, []);
  useEffect(() => countView(viewRef.current), [countView]);

  const select = useCallback((id: string | undefined) => {
    setSelectedId(id);
    writeSessionState('selected', id ?? null);
  }, []);
  /**
   * The selection moves from `from` to `to` only while it still is `from`: a
   * row's new id never takes the selection back from a mail the user picked
   * in the meantime (the updates apply in order).
   */
  const follow = useCallback((from: string, to: string) => {
    setSelectedId((current) => {
      if (current !== from) return current;
      writeSessionState('selected', to);
      return to;
    });
  }, []);

  const setView = useCallback(
    (next: ViewState | undefined) => {
      const from = viewRef.current;
      if (next) {
        select(switchSelection(from, next, selectedRef.current, memory.current));
        if (isMailView(next)) writeSessionState('last-mail-view', next);
        if (next.kind === 'search' && from?.kind !== 'search') searchReturn.current = from;
      } else {
        select(undefined);
      }
      setChecked(new Set());
      setLimit(LIST_STEP);
      setReadWindow(READ_WINDOW);
      setViewState(next);
      writeSessionState('view', next ?? null);
      countView(next);
    },
    [select, countView],
  );

  // Default folder: no view yet, or a folder view whose folder is gone.
  useEffect(() => {
    if (!folders || folders.length === 0) return;
    const missing = view?.kind === 'folder' && !folders.some((f) => f.id === view.folderId);
    if (view === undefined || missing) {
      const target = defaultFolder(folders, accountId);
      if (target) setView({ kind: 'folder', folderId: target.id });
    }
  }, [folders, view, accountId, setView]);

  const openMessage = useCallback(
    (id: string, folderId: string) => {
      setView({ kind: 'folder', folderId });
      select(id);
    },
    [setView, select],
  );
  const endSearch = useCallback(() => {
    if (viewRef.current?.kind === 'search') setView(searchReturn.current);
  }, [setView]);
  const startSearch = useCallback((query: string, live: boolean) => setView({ kind: 'search', query, ...(live ? { live } : {}) }), [setView]);
  const clearChecked = useCallback(() => setChecked(new Set()), []);
  const onCheck = useCallback((ids: string[], on: boolean) => {
    setChecked((current) => {
      const next = new Set(current);
      for (const id of ids) {
        if (on) next.add(id);
        else next.delete(id);
      }
      return next;
    });
  }, []);

  return {
    view,
    setView,
    viewRef,
    selectedId,
    selectedRef,
    select,
    follow,
    checked,
    setChecked,
    clearChecked,
    onCheck,
    limit,
    setLimit,
    readWindow,
    setReadWindow,
    savedViews,
    setSavedViews,
    openMessage,
    startSearch,
    endSearch,
  };
}
