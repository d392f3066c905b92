/**
 * The work behind "Aufräumen": moving a sender's mails out of a folder in
 * batches (each step re-reads the row and skips a mail that left the folder
 * meanwhile), then turning the choice into a recurring rule, and the one
 * notice that reports all of it. Apart from the dialog so it can be tested
 * without a screen.
 */
import { t } from '../core/i18n.ts';
import type { UndoHandle } from '../store/connector.ts';
import type { MailEngine } from '../store/engine.ts';
import { runInBatches, type BatchResult, type SweepAction, type SweepMode, type SweepRule } from '../store/sweeps.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';

export async function moveInBatches(
  engine: Pick<MailEngine, 'move'> & { db: Pick<MailEngine['db'], 'getMessage'> },
  targets: readonly MailMessage[],
  source: MailFolder,
  destination: MailFolder,
  options: { signal?: AbortSignal; onProgress?: (p: { done: number; total: number }) => void; pause?: () => Promise<void> } = {},
): Promise<BatchResult & { movedIds: string[] }> {
  const movedIds: string[] = [];
  const result = await runInBatches(
    targets,
    async (message) => {
      const row = await engine.db.getMessage(message.id);
      if (!row || row.folderId !== source.id) return undefined;
      const undo = await engine.move(row, destination);
      movedIds.push(message.id);
      return undo;
    },
    options,
  );
  return { ...result, movedIds };
}

export type RuleMade = 'local' | 'server' | undefined;

export function sweepNotice(options: {
  action: SweepAction;
  moved: number;
  sender: string;
  folderName: string;
  aborted: boolean;
  done: number;
  total: number;
  failed: number;
  rule: RuleMade;
}): string {
  const { action, moved: n, sender } = options;
  const parts: string[] = [];
  if (action === 'delete') parts.push(n === 1 ? t('1 Mail von {sender} gelöscht (in „Gelöschte Elemente“)', { sender }) : t('{n} Mails von {sender} gelöscht (in „Gelöschte Elemente“)', { n, sender }));
  else if (action === 'move')
    parts.push(n === 1 ? t('1 Mail von {sender} nach „{folder}“ verschoben', { sender, folder: options.folderName }) : t('{n} Mails von {sender} nach „{folder}“ verschoben', { n, sender, folder: options.folderName }));
  else parts.push(n === 1 ? t('1 Mail von {sender} archiviert', { sender }) : t('{n} Mails von {sender} archiviert', { n, sender }));
  if (options.aborted) parts.push(t('abgebrochen nach {done} von {total}', { done: options.done, total: options.total }));
  if (options.failed > 0) parts.push(t('{n} nicht möglich', { n: options.failed }));
  if (options.rule === 'server') parts.push(t('Regel im Postfach angelegt'));
  else if (options.rule === 'local') parts.push(t('Regel angelegt – läuft bei jedem Abgleich in der App'));
  return parts.join(' · ');
}

/**
 * The recurring rule: a mail rule for "all" (unless the mailbox would keep it
 * but the device is offline), else, or when that fails, a sweep rule. The
 * undo restores an earlier sweep rule of the same sender and mode.
 */
export async function makeRecurringRule(
  engine: MailEngine,
  options: {
    accountId: string;
    senderKey: string;
    senderName?: string;
    mode: SweepMode;
    days: number;
    action: SweepAction;
    target: MailFolder | undefined;
  },
): Promise<{ made: RuleMade; undo?: UndoHandle }> {
  const { accountId, senderKey, mode, action } = options;
  const onServer = engine.rules.rulesOnServer(accountId);
  if (mode === 'all' && !(onServer && !engine.isOnline()) && senderKey !== '' && !senderKey.startsWith('name:')) {
    try {
      const rule = await engine.rules.createRule(accountId, {
        name: t('Mails von {sender}', { sender: senderKey }),
        fromContains: [senderKey.toLowerCase()],
        moveToFolderId: action === 'delete' ? '' : (options.target?.id ?? ''),
        delete: action === 'delete',
        stopProcessing: true,
        enabled: true,
      });
      return { made: rule.location === 'server' ? 'server' : 'local', undo: { undo: () => engine.rules.deleteRule(accountId, rule) } };
    } catch {
      // falls back to a sweep rule
    }
  }
  const earlier = (await engine.sweeps.listSweepRules(accountId)).find((r) => r.sender === senderKey.toLowerCase() && r.mode === mode);
  const input: Partial<SweepRule> = { accountId, sender: senderKey, mode, action, enabled: true };
  if (options.senderName) input.senderName = options.senderName;
  if (mode === 'olderThan') input.days = options.days;
  if (action === 'move' && options.target) input.folderId = options.target.id;
  const saved = await engine.sweeps.saveSweepRule(input);
  return {
    made: 'local',
    undo: {
      undo: async () => {
        if (earlier) await engine.sweeps.saveSweepRule(earlier);
        else await engine.sweeps.deleteSweepRule(saved.id);
      },
    },
  };
}
