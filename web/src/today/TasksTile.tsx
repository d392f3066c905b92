/**
 * The Today tile "Aufgaben fällig": own open tasks due today or earlier and
 * the CRM's, in the share the tile allows, with the rest behind "+{n}
 * weitere". The own list is read once per store (a failure shows none);
 * ticking a task off marks it done at once and ignores a failure.
 */
import { useEffect, useMemo, useState } from 'react';
import type { CrmConnector, CrmTask } from '../business/model/types.ts';
import { appActions, copyText } from '../core/appActions.ts';
import { t } from '../core/i18n.ts';
import { useCrmTasks } from '../tasks/CrmTasksPanel.tsx';
import { localDay, type Task, type TaskPatch, type TaskStore } from '../tasks/model/tasks.ts';
import { taskMenu } from '../tasks/taskMenu.ts';
import { contextMenuProps } from '../ui/contextMenu.tsx';
import { dueOwnTasks, dueTaskSelection } from './rules.ts';
import { Tile } from './Tile.tsx';

export interface TasksTileProps {
  store: TaskStore;
  version: number;
  crm: CrmConnector | null;
  me: readonly string[];
  online: boolean;
  now: number;
  onOpenTasks(): void;
  onNotice(text: string, undo?: () => void): void;
  /** The CRM tasks due today or earlier, for the AI tile's digest. */
  onCrmDue?: (tasks: readonly CrmTask[]) => void;
}

export function TasksTile({ store, version, crm, me, online, now, onOpenTasks, onNotice, onCrmDue }: TasksTileProps) {
  const [tasks, setTasks] = useState<Task[] | undefined>(undefined);
  const crmTasks = useCrmTasks(crm, me.slice(0, 1), online, (text) => onNotice(text));
  useEffect(() => {
    let live = true;
    store.list().then(
      (list) => live && setTasks(list),
      () => live && setTasks([]),
    );
    return () => {
      live = false;
    };
  }, [store, version]);
  const today = localDay(now);
  const change = (task: Task, patch: TaskPatch) => {
    setTasks((list) => list?.map((other) => (other.id === task.id ? { ...other, ...(patch as Partial<Task>) } : other)));
    store.update(task.id, patch).then(
      () => store.list().then(setTasks, () => undefined),
      () => undefined,
    );
  };
  const own = dueOwnTasks(tasks ?? [], today);
  const crmDue = useMemo(() => (crmTasks.list ?? []).filter((task) => task.due_on && task.due_on <= today), [crmTasks.list, today]);
  useEffect(() => onCrmDue?.(crmDue), [crmDue, onCrmDue]);
  const picked = dueTaskSelection(own, crmDue);
  const loading = tasks === undefined;
  return (
    <Tile title={t('Aufgaben fällig')} slot={4} id="today-tasks" onHead={onOpenTasks}>
      {loading && <p className="today-empty">{t('Wird geladen …')}</p>}
      {!loading && own.length === 0 && crmDue.length === 0 && <p className="today-empty">{t('Heute ist nichts fällig.')}</p>}
      <ul className="today-list">
        {picked.own.map((task) => {
          const setDone = (done: boolean) => {
            change(task, { done });
            onNotice(done ? t('Erledigt') : t('Wieder offen'), () => change(task, { done: !done }));
          };
          const menu = () =>
            taskMenu(task, today, {
              setDone,
              openDetails: onOpenTasks,
              setDue: (due) => change(task, { due }),
              setImportant: (important) => change(task, { important }),
              ...(appActions().newEvent ? { planEvent: () => appActions().newEvent!({ kind: 'appointment', subject: task.title, ...(task.due ? { start: new Date(task.due + 'T09:00:00') } : {}) }) } : {}),
              copyTitle: () => void copyText(task.title, t('Titel kopiert')),
              remove: () => {
                setTasks((list) => list?.filter((other) => other.id !== task.id));
                store.remove(task.id).then(() => onNotice(t('Aufgabe gelöscht')), () => undefined);
              },
            });
          return (
            <li key={task.id} className="today-row" tabIndex={0} {...contextMenuProps(menu, { title: task.title })}>
              <input type="checkbox" aria-label={t('Als erledigt markieren')} title={t('Als erledigt markieren')} onChange={() => change(task, { done: true })} />
              <span className="today-main">{task.title}</span>
              {task.due! < today && <span className="chip chip-warn">{t('überfällig')}</span>}
            </li>
          );
        })}
        {picked.crm.map((task) => (
          <li key={'crm:' + task.id} className="today-row">
            <input
              type="checkbox"
              aria-label={t('Im CRM als erledigt markieren')}
              title={t('Im CRM als erledigt markieren')}
              disabled={!crmTasks.complete || !online}
              onChange={() => crmTasks.complete?.(task)}
            />
            {task.url && /^https?:/i.test(task.url) ? (
              <button type="button" className="today-main link-button" title={t('Im CRM öffnen')} onClick={() => window.open(task.url, '_blank', 'noopener')}>
                {task.subject}
              </button>
            ) : (
              <span className="today-main">{task.subject}</span>
            )}
            <span className="chip">{task.source || crm?.label || 'CRM'}</span>
            {task.due_on < today && <span className="chip chip-warn">{t('überfällig')}</span>}
          </li>
        ))}
      </ul>
      {picked.rest > 0 && (
        <button type="button" className="link-button" onClick={onOpenTasks}>
          {t('+{n} weitere', { n: picked.rest })}
        </button>
      )}
    </Tile>
  );
}
