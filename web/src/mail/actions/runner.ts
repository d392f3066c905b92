/**
 * How actions on several messages run and report: the next selection when
 * the selected message leaves the list, one operation message by message
 * with its undo handles (stopping at the first error and saying how far it
 * got), the bulk bar's variant of it, and the toast texts they produce.
 * Kept free of React so the main screen, the menus and the tests share it.
 */
import { errorMessage, t } from '../../core/i18n.ts';
import type { UndoHandle } from '../../store/connector.ts';

export type AfterMove = 'below' | 'above' | 'list';

/** One shown row: the id it stands for (its latest message) and every member id. */
export interface ShownRow {
  id: string;
  ids: readonly string[];
}

export function readAfterMove(value: string): AfterMove {
  return value === 'above' || value === 'list' ? value : 'below';
}

/** The id to select when the selected message leaves the list, or undefined (selection cleared). */
export function nextSelection(rows: readonly ShownRow[], selectedId: string | undefined, afterMove: AfterMove): string | undefined {
  if (afterMove === 'list' || selectedId === undefined) return undefined;
  const index = rows.findIndex((row) => row.id === selectedId || row.ids.includes(selectedId));
  if (index < 0) return undefined;
  const below = rows[index + 1]?.id;
  const above = rows[index - 1]?.id;
  return afterMove === 'below' ? below ?? above : above ?? below;
}

/** An operation on one message: its undo handle, or nothing when impossible there. */
export type MessageOp<M> = (message: M) => Promise<UndoHandle | null | undefined>;

export interface RunResult {
  handles: UndoHandle[];
  done: number;
  total: number;
  error?: unknown;
}

/** Runs `op` on each message in order, awaiting each; the first error stops the loop. */
export async function runEach<M>(messages: readonly M[], op: MessageOp<M>): Promise<RunResult> {
  const handles: UndoHandle[] = [];
  let done = 0;
  for (const message of messages) {
    try {
      const handle = await op(message);
      if (handle) {
        handles.push(handle);
        done += 1;
      }
    } catch (error) {
      return { handles, done, total: messages.length, error };
    }
  }
  return { handles, done, total: messages.length };
}

/** Undoes the handles in reverse order. */
export async function undoAll(handles: readonly UndoHandle[]): Promise<void> {
  for (const handle of [...handles].reverse()) await handle.undo();
}

export interface ActionReport {
  text: string;
  tone?: 'error';
  /** Present when something was done that can be taken back. */
  undo?: () => Promise<void>;
}

function partial(label: string, result: RunResult): ActionReport {
  return {
    text: t('{action}: {n} von {total} – dann Fehler: {error}', { action: label, n: result.done, total: result.total, error: errorMessage(result.error) }),
    tone: 'error',
    ...(result.handles.length > 0 ? { undo: () => undoAll(result.handles) } : {}),
  };
}

/** The toast of an operation run on several messages. */
export function multiReport(label: string, result: RunResult): ActionReport {
  if (result.error !== undefined) return partial(label, result);
  if (result.done === 0) return { text: notPossible(label), tone: 'error' };
  return { text: t('{action}: {n}', { action: label, n: result.done }), undo: () => undoAll(result.handles) };
}

/**
 * The toast of a bulk bar action: the number of checked messages (mails
 * the folder could not take count too), with undo unless `undoable` is
 * false; an error stops there and reports like a multi-message action.
 */
export function bulkReport(label: string, result: RunResult, undoable: boolean): ActionReport {
  if (result.error !== undefined) return partial(label, result);
  return {
    text: t('{action}: {n}', { action: label, n: result.total }),
    ...(undoable && result.handles.length > 0 ? { undo: () => undoAll(result.handles) } : {}),
  };
}

export function notPossible(label: string): string {
  return t('{action} ist für diesen Ordner nicht möglich', { action: label });
}

/** Splits dropped messages: those to move, and whether some of another account were left out. */
export function dropPlan<M extends { folderId: string; accountId: string }>(
  messages: readonly M[],
  target: { id: string; accountId: string },
): { moving: M[]; otherAccount: boolean } {
  const notThere = messages.filter((m) => m.folderId !== target.id);
  const moving = notThere.filter((m) => m.accountId === target.accountId);
  return { moving, otherAccount: moving.length < notThere.length };
}
