/**
 * The command bar's folder-wide work: the "Aufräumen" menu of an inbox
 * (all mails of the selected sender, mails older than 3 months or a year,
 * pinned and flagged ones kept) and emptying trash or junk. Each asks
 * first, then runs message by message with one undo for everything done.
 */
import { MENU_SEPARATOR, type MenuItem } from '../../ui/contextMenu.tsx';
import { ask } from '../../ui/dialogs.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import type { Notify } from '../../ui/toasts.tsx';
import type { MailEngine } from '../../store/engine.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { normalizeAddress } from '../../store/screening.ts';
import { folderDisplayName } from '../../store/folderTree.ts';
import { multiReport, runEach } from './runner.ts';

const DAY = 24 * 60 * 60_000;

/** The folder's mails received before `now - days` that are neither pinned nor flagged. */
export function olderThan(messages: readonly MailMessage[], days: number, now: number): MailMessage[] {
  const limit = now - days * DAY;
  return messages.filter((m) => Date.parse(m.receivedAt) < limit && !m.isPinned && !m.isFlagged);
}

/** The folder's mails from one address (case-insensitive). */
export function fromSender(messages: readonly MailMessage[], address: string): MailMessage[] {
  const wanted = normalizeAddress(address);
  return messages.filter((m) => normalizeAddress(m.from.address) === wanted);
}

export interface CleanupDeps {
  engine: MailEngine;
  notify: Notify;
  folder: MailFolder;
  /** The selected mail's sender, unless the mail is the user's own. */
  sender?: string | undefined;
  selectedId: string | undefined;
  select(id: string | undefined): void;
  /** The sweep and newsletter dialogs, once they exist. */
  sweep?: () => void;
  newsletters?: () => void;
  now?: () => number;
}

async function cleanUp(deps: CleanupDeps, pick: (messages: MailMessage[]) => MailMessage[], question: (n: number) => string, kind: 'archive' | 'delete', hint?: string): Promise<void> {
  const targets = pick(await deps.engine.db.listMessages(deps.folder.id));
  if (targets.length === 0) {
    deps.notify(t('Keine passenden Mails gefunden'));
    return;
  }
  const confirmed = await ask({
    message: question(targets.length) + (hint ? '\n' + hint : ''),
    confirmLabel: kind === 'archive' ? t('Archivieren') : t('Löschen'),
    cancelLabel: t('Abbrechen'),
  });
  if (!confirmed) return;
  if (deps.selectedId !== undefined && targets.some((m) => m.id === deps.selectedId)) deps.select(undefined);
  const label = kind === 'archive' ? t('Archiviert') : t('Gelöscht');
  const result = await runEach(targets, (m) => (kind === 'archive' ? deps.engine.archive(m) : deps.engine.delete(m)));
  const report = multiReport(label, result);
  deps.notify(report.text, report.undo ? () => void report.undo!() : undefined, undefined, report.tone ? { tone: report.tone } : undefined);
}

export function cleanupMenu(deps: CleanupDeps): MenuItem[] {
  const now = deps.now ?? Date.now;
  const sender = deps.sender;
  const keepHint = t('Angeheftete und gekennzeichnete Mails bleiben im Posteingang');
  const guard = (run: () => Promise<void>) => () => void run().catch((err: unknown) => deps.notify(errorMessage(err), undefined, undefined, { tone: 'error' }));
  return [
    sender !== undefined && deps.sweep && { id: 'sweep', label: t('Aufräumen …'), run: deps.sweep },
    sender !== undefined && {
      id: 'archive-sender',
      label: t('Alle Mails von {sender} archivieren', { sender }),
      run: guard(() => cleanUp(deps, (list) => fromSender(list, sender), (n) => t('Mails von {sender} archivieren: {n}?', { sender, n }), 'archive')),
    },
    sender !== undefined && {
      id: 'delete-sender',
      label: t('Alle Mails von {sender} löschen', { sender }),
      run: guard(() =>
        cleanUp(deps, (list) => fromSender(list, sender), (n) => t('Mails von {sender} löschen: {n}? Sie landen in „Gelöschte Elemente“.', { sender, n }), 'delete'),
      ),
    },
    MENU_SEPARATOR,
    deps.newsletters && { id: 'newsletters', label: t('Abos und Newsletter …'), run: deps.newsletters },
    {
      id: 'older-3m',
      label: t('Älter als 3 Monate archivieren'),
      run: guard(() => cleanUp(deps, (list) => olderThan(list, 90, now()), (n) => t('Mails älter als 3 Monate archivieren: {n}?', { n }), 'archive', keepHint)),
    },
    {
      id: 'older-1y',
      label: t('Älter als 1 Jahr archivieren'),
      run: guard(() => cleanUp(deps, (list) => olderThan(list, 365, now()), (n) => t('Mails älter als 1 Jahr archivieren: {n}?', { n }), 'archive', keepHint)),
    },
  ];
}

/** Empties the shown trash or junk folder after asking; there is no undo. */
export async function emptyShownFolder(deps: Pick<CleanupDeps, 'engine' | 'notify' | 'folder' | 'select'>): Promise<void> {
  const name = folderDisplayName(deps.folder);
  const confirmed = await ask({
    message: t('„{folder}“ leeren? Alle Mails darin werden endgültig gelöscht.', { folder: name }),
    confirmLabel: t('Ordner leeren'),
    cancelLabel: t('Abbrechen'),
    danger: true,
  });
  if (!confirmed) return;
  try {
    await deps.engine.emptyFolder(deps.folder);
    deps.select(undefined);
    deps.notify(t('„{folder}“ ist leer', { folder: name }));
  } catch (err) {
    deps.notify(errorMessage(err), undefined, undefined, { tone: 'error' });
  }
}
