/** What the main area shows, and the switching rules between views. */

export type MailViewKind = 'folder' | 'unified' | 'search';
export const OTHER_VIEW_KINDS = ['today', 'calendar', 'contacts', 'chat', 'reminders', 'tasks', 'marketing', 'attachments', 'corvida'] as const;
export type OtherViewKind = (typeof OTHER_VIEW_KINDS)[number];

export type ViewState =
  | { kind: 'folder'; folderId: string }
  | { kind: 'unified' }
  | { kind: 'search'; query: string; live?: boolean }
  | { kind: OtherViewKind };

export function isMailView(view: ViewState | undefined): view is Extract<ViewState, { kind: MailViewKind }> {
  return view !== undefined && (view.kind === 'folder' || view.kind === 'unified' || view.kind === 'search');
}

/** The view written as JSON without its live flag. */
export function viewKey(view: ViewState): string {
  if (view.kind === 'search') return JSON.stringify({ kind: 'search', query: view.query });
  return JSON.stringify(view);
}

/** A stored value that is a usable view, else undefined. */
export function parseView(value: unknown): ViewState | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const v = value as Record<string, unknown>;
  if (v.kind === 'folder') return typeof v.folderId === 'string' && v.folderId !== '' ? { kind: 'folder', folderId: v.folderId } : undefined;
  if (v.kind === 'unified') return { kind: 'unified' };
  if (v.kind === 'search') return typeof v.query === 'string' ? { kind: 'search', query: v.query } : undefined;
  if ((OTHER_VIEW_KINDS as readonly unknown[]).includes(v.kind)) return { kind: v.kind as OtherViewKind };
  return undefined;
}

export interface SwitchMemory {
  /** The selection left behind when a mail view was left for another kind. */
  remembered?: { key: string; id: string };
}

/**
 * The selection after switching from `from` to `to`: a message selected in
 * a mail view comes back when the user returns to the same view from a
 * non-mail view; any other switch clears it.
 */
export function switchSelection(
  from: ViewState | undefined,
  to: ViewState,
  selected: string | undefined,
  memory: SwitchMemory,
): string | undefined {
  if (isMailView(from) && !isMailView(to)) {
    if (selected !== undefined) memory.remembered = { key: viewKey(from), id: selected };
    return undefined;
  }
  if (isMailView(to)) {
    const kept = memory.remembered && memory.remembered.key === viewKey(to) ? memory.remembered.id : undefined;
    delete memory.remembered;
    return kept;
  }
  return undefined;
}
