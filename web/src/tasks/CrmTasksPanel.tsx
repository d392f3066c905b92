/**
 * The open activities of the connected CRM below the own tasks (and in the
 * Today view): the connector's due tasks of the next two weeks, kept per
 * connector for five minutes so that switching views asks the system only
 * once, and completed there from the checkbox. Shown only when the
 * connector offers due tasks at all.
 */
import { useCallback, useEffect, useState } from 'react';
import type { CrmConnector, CrmTask } from '../business/model/types.ts';
import { crmRecordMenu } from '../business/model/helpers.ts';
import { appActions, copyText } from '../core/appActions.ts';
import { errorMessage, t } from '../core/i18n.ts';
import { contextMenuProps } from '../ui/contextMenu.tsx';
import { localDay } from './model/tasks.ts';
import { dayLabel } from './taskMenu.ts';

const KEPT_MS = 5 * 60_000;
const remembered = new WeakMap<CrmConnector, { at: number; list: CrmTask[]; failed: string[] }>();

export interface CrmTasksState {
  enabled: boolean;
  list: CrmTask[] | undefined;
  failed: string[];
  error: string | null;
  reload(): void;
  complete?: (task: CrmTask) => void;
}

export function useCrmTasks(crm: CrmConnector | null, ownAddresses: readonly string[], online: boolean, onNotice: (text: string) => void): CrmTasksState {
  const enabled = !!crm?.dueTasks;
  const kept = crm ? remembered.get(crm) : undefined;
  const [list, setList] = useState<CrmTask[] | undefined>(kept?.list);
  const [failed, setFailed] = useState<string[]>(kept?.failed ?? []);
  const [error, setError] = useState<string | null>(null);
  const addresses = ownAddresses.join(',');
  const load = useCallback(
    // After a failed completion the reload keeps the failure's text in view.
    (force: boolean, keepError = false) => {
      if (!crm?.dueTasks || !online) return;
      const cached = remembered.get(crm);
      if (!force && cached && Date.now() - cached.at < KEPT_MS) {
        setList(cached.list);
        setFailed(cached.failed);
        return;
      }
      crm.dueTasks(14, addresses ? addresses.split(',') : []).then(
        (answer) => {
          remembered.set(crm, { at: Date.now(), list: answer.data, failed: answer.failed ?? [] });
          setList(answer.data);
          setFailed(answer.failed ?? []);
          if (!keepError) setError(null);
        },
        (err: unknown) => {
          setError(errorMessage(err));
          setList((current) => current ?? []);
        },
      );
    },
    [crm, online, addresses],
  );
  useEffect(() => load(false), [load]);
  const complete = crm?.completeTask
    ? (task: CrmTask) => {
        const drop = (items: CrmTask[] | undefined) => items?.filter((other) => other.id !== task.id);
        setList(drop);
        const cached = remembered.get(crm);
        if (cached) cached.list = drop(cached.list) ?? [];
        crm.completeTask!(task.id).then(
          () => onNotice(t('Im CRM erledigt: {subject}', { subject: task.subject })),
          (err: unknown) => {
            setError(errorMessage(err));
            load(true, true);
          },
        );
      }
    : undefined;
  return { enabled, list, failed, error, reload: () => load(true), ...(complete ? { complete } : {}) };
}

export interface CrmTasksPanelProps {
  crm: CrmConnector;
  state: CrmTasksState;
  online: boolean;
  now: number;
  /** Takes a CRM activity over as an own task. */
  onAddTask?: (title: string, note?: string) => void;
}

function openLink(url: string): void {
  window.open(url, '_blank', 'noopener');
}

export function CrmTasksPanel({ crm, state, online, now, onAddTask }: CrmTasksPanelProps) {
  const today = localDay(now);
  const { list, failed, error } = state;
  return (
    <section className="crm-tasks" aria-label={t('Aus dem CRM')}>
      <header className="crm-tasks-head">
        <h3>{t('Aus dem CRM')}</h3>
        <span className="tasks-label">{crm.label}</span>
        <button type="button" className="link-button" disabled={!online} onClick={state.reload}>
          {t('Aktualisieren')}
        </button>
      </header>
      {error && <p className="tasks-error" role="alert">{error}</p>}
      {failed.length > 0 && <p className="tasks-error">{t('Nicht erreichbar: {list}', { list: failed.join(', ') })}</p>}
      {!list && !online && <p className="tasks-empty">{t('Offline – Aufgaben aus dem CRM erscheinen, sobald wieder eine Verbindung besteht.')}</p>}
      {!list && online && <p className="tasks-empty">{t('Wird geladen …')}</p>}
      {list && list.length === 0 && <p className="tasks-empty">{t('Keine offenen Aufgaben in den nächsten zwei Wochen.')}</p>}
      {list && list.length > 0 && (
        <ul className="tasks-list">
          {list.map((task) => {
            const overdue = !!task.due_on && task.due_on < today;
            const url = task.url && /^https?:/i.test(task.url) ? task.url : undefined;
            const menu = () =>
              crmRecordMenu(
                { title: task.subject, ...(url ? { url } : {}), ...(task.source ? { source: task.source } : {}) },
                {
                  copy: (text, notice) => void copyText(text, notice),
                  ...(url ? { open: openLink } : {}),
                  ...(state.complete ? { done: () => state.complete!(task) } : {}),
                  ...(onAddTask ? { addTask: () => onAddTask(task.subject, task.related ?? task.note ?? undefined) } : {}),
                  ...(appActions().newEvent
                    ? { planEvent: () => appActions().newEvent!({ kind: 'appointment', subject: task.subject, ...(task.due_on ? { start: new Date(task.due_on + 'T09:00:00') } : {}) }) }
                    : {}),
                },
              );
            return (
              <li key={task.id} className="task-row" tabIndex={0} {...contextMenuProps(menu, { title: task.subject })}>
                <input
                  type="checkbox"
                  aria-label={t('Im CRM als erledigt markieren')}
                  title={t('Im CRM als erledigt markieren')}
                  disabled={!state.complete || !online}
                  onChange={() => state.complete?.(task)}
                />
                <span className="task-main">
                  {url ? (
                    <button type="button" className="task-title link-button" title={t('Im CRM öffnen')} onClick={() => openLink(url)}>
                      {task.subject} ↗
                    </button>
                  ) : (
                    <span className="task-title">{task.subject}</span>
                  )}
                  <span className="task-chips">
                    {task.due_on && (
                      <span className={overdue ? 'chip chip-warn' : 'chip'}>{overdue ? t('Überfällig: {day}', { day: dayLabel(task.due_on, today) }) : dayLabel(task.due_on, today)}</span>
                    )}
                    <span className="chip">{task.source || crm.label || 'CRM'}</span>
                    {task.kind && <span className="task-note">{task.kind}</span>}
                    {task.related && <span className="task-note">{task.related}</span>}
                    {task.note && <span className="task-note">{task.note}</span>}
                  </span>
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
