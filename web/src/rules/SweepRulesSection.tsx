/**
 * "Aufräumregeln": the sweep rules of the main and the shared accounts, each
 * with its description, its last run, and controls that save at once
 * through the engine (days, action, on/off), run it now, or delete it with
 * an undo that saves it again.
 */
import { useCallback, useEffect, useState } from 'react';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import { folderPathLabel } from '../store/folderTree.ts';
import type { Services } from '../services/contracts.ts';
import { clampSweepDays, type SweepRule } from '../store/sweeps.ts';
import type { MailFolder } from '../store/types.ts';
import { sweepRuleText } from './ruleLogic.ts';
import { StatusLines } from './StatusLines.tsx';
import { useBusyRunner } from '../ui/useBusyRunner.ts';

const HIDDEN_ROLES = new Set(['drafts', 'sent', 'outbox', 'junk', 'trash', 'inbox', 'archive']);

function when(iso: string): string {
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return iso;
  return new Date(ms).toLocaleString(uiLocale, { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export function SweepRulesSection({ services }: { services: Services }) {
  const { engine, db } = services;
  const [rules, setRules] = useState<SweepRule[] | undefined>(undefined);
  const [folders, setFolders] = useState<MailFolder[]>([]);
  const [notice, setNotice] = useState<{ text: string; undo?: SweepRule } | null>(null);
  const accounts = [services.account, ...services.sharedAccounts];
  const accountIds = accounts.map((a) => a.id).join('|');

  const reload = useCallback(async () => {
    const ids = new Set(accountIds.split('|'));
    setFolders(await db.getFolders());
    setRules((await engine.sweeps.listSweepRules()).filter((r) => ids.has(r.accountId)));
  }, [engine, db, accountIds]);
  const { busy, error, setError, run } = useBusyRunner({ after: reload });
  useEffect(() => void reload().catch((err: unknown) => setError(errorMessage(err))), [reload]);

  const save = (rule: SweepRule, change: Partial<SweepRule>) => run(async () => void (await engine.sweeps.saveSweepRule({ ...rule, ...change })));

  return (
    <section className="sweep-rules" aria-label={t('Aufräumregeln')}>
      <h3>{t('Aufräumregeln')}</h3>
      <p className="rule-note">
        {t('Entstehen über „Aufräumen …“ an einer Mail. Quorvel.app führt sie bei jedem Abgleich aus, solange die App geöffnet ist (Desktop oder Browser) – kein Postfach kann „nur die neueste“ oder „älter als … Tage“ selbst. Angeheftete, gekennzeichnete und zurückgestellte Mails bleiben immer.')}
      </p>
      {rules !== undefined && rules.length === 0 && <p>{t('Noch keine Aufräumregeln. An einer Mail „Aufräumen …“ wählen.')}</p>}
      <ul className="rules-list">
        {(rules ?? []).map((rule) => {
          const own = folders.filter((f) => f.accountId === rule.accountId);
          const hasArchive = own.some((f) => f.role === 'archive');
          const account = accounts.find((a) => a.id === rule.accountId);
          const moveTargets = own.filter((f) => !HIDDEN_ROLES.has(f.role));
          const actionValue = rule.action === 'move' ? 'move:' + (rule.folderId ?? '') : rule.action;
          return (
            <li key={rule.id}>
              <strong>{sweepRuleText(rule, folders)}</strong>{' '}
              <span>
                {rule.lastRunAt ? t('Zuletzt {date}: {n} Mails', { date: when(rule.lastRunAt), n: rule.lastCount ?? 0 }) : t('Läuft beim nächsten Abgleich')}
                {account && account.id !== services.account.id ? ' · ' + t('Postfach: {name}', { name: account.displayName || account.address }) : ''}
                {!rule.enabled ? ' · ' + t('ausgeschaltet') : ''}
              </span>
              <span className="sweep-controls">
                {rule.mode === 'olderThan' && (
                  <input
                    type="number"
                    min={1}
                    max={3650}
                    aria-label={t('Tage')}
                    defaultValue={rule.days ?? 10}
                    disabled={busy}
                    onBlur={(e) => {
                      const days = clampSweepDays(Number(e.target.value));
                      e.target.value = String(days);
                      if (days !== rule.days) void save(rule, { days });
                    }}
                  />
                )}
                <select
                  aria-label={t('Aktion')}
                  value={actionValue}
                  disabled={busy}
                  onChange={(e) => {
                    const value = e.target.value;
                    if (value.startsWith('move:')) void save(rule, { action: 'move', folderId: value.slice(5) });
                    else void save(rule, { action: value as SweepRule['action'] });
                  }}
                >
                  <option value="archive" disabled={!hasArchive}>
                    {t('archivieren')}
                  </option>
                  <option value="delete">{t('löschen')}</option>
                  {moveTargets.map((f) => (
                    <option key={f.id} value={'move:' + f.id}>
                      {t('nach „{folder}“', { folder: folderPathLabel(f, own) })}
                    </option>
                  ))}
                </select>
                <label>
                  <input type="checkbox" checked={rule.enabled} disabled={busy} onChange={(e) => void save(rule, { enabled: e.target.checked })} /> {t('aktiv')}
                </label>
                {rule.enabled && (
                  <button
                    type="button"
                    disabled={busy}
                    title={t('Regel jetzt auf den Posteingang anwenden')}
                    onClick={() =>
                      void run(async () => {
                        const n = await engine.sweeps.applySweepRules({ ids: [rule.id] });
                        setNotice({ text: t('{n} Mails weggeräumt.', { n }) });
                      })
                    }
                  >
                    {t('Jetzt ausführen')}
                  </button>
                )}
                <button
                  type="button"
                  disabled={busy}
                  title={t('Regel löschen – lässt sich gleich danach rückgängig machen')}
                  onClick={() =>
                    void run(async () => {
                      await engine.sweeps.deleteSweepRule(rule.id);
                      setNotice({ text: t('Aufräumregel gelöscht.'), undo: rule });
                    })
                  }
                >
                  {t('Löschen')}
                </button>
              </span>
            </li>
          );
        })}
      </ul>
      <StatusLines
        notice={notice?.text}
        onUndo={
          notice?.undo
            ? () => {
                const rule = notice.undo!;
                setNotice(null);
                void run(async () => void (await engine.sweeps.saveSweepRule(rule)));
              }
            : undefined
        }
        error={error}
      />
    </section>
  );
}
