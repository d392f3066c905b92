/**
 * The rail's "Aufgaben": the account's own tasks over its task store (the
 * device or Microsoft To Do), with repeats, checklists and the link to the
 * mail a task came from, and the CRM's open activities below. Every change
 * shows at once and is then sent; a failed change says so and reloads the
 * stored list, so the view never keeps what the store did not.
 */
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import type { CrmConnector } from '../business/model/types.ts';
import { appActions, copyText } from '../core/appActions.ts';
import { TransientError, errorMessage, t } from '../core/i18n.ts';
import { contextMenuProps } from '../ui/contextMenu.tsx';
import { Icon } from '../ui/icons.tsx';
import { CrmTasksPanel, useCrmTasks } from './CrmTasksPanel.tsx';
import { localDay, repeatInterval, repeatLabel, sortTasks, type RepeatFreq, type Task, type TaskPatch, type TaskStore } from './model/tasks.ts';
import { dayLabel, taskMenu } from './taskMenu.ts';
import { isConsentError, requestTaskConsent } from './taskStore.ts';
import './tasks.css';

export interface TasksViewProps {
  store: TaskStore;
  /** The store's label, translated here. */
  label: string;
  online: boolean;
  /** Bumped by the main screen after a task was added elsewhere. */
  version: number;
  crm: CrmConnector | null;
  me: readonly string[];
  onNotice: (text: string, undo?: () => void) => void;
  onOpenMail: (task: Task) => void;
  /** The clock; the main screen's by default. */
  now?: () => number;
}

const RETRY_DEFAULT_MS = 10_000;

/** The list as it shows after a change, before the store answered. */
export function applyLocally(task: Task, patch: TaskPatch, nowIso: string): Task {
  const { reminderAt, repeat, ...rest } = patch;
  const next: Task = { ...task, ...rest };
  if (reminderAt === null) delete next.reminderAt;
  else if (reminderAt !== undefined) next.reminderAt = reminderAt;
  if (repeat === null) delete next.repeat;
  else if (repeat !== undefined) next.repeat = repeat;
  if (patch.done === true) {
    next.completedAt = nowIso;
    delete next.repeat;
  }
  if (patch.done === false) delete next.completedAt;
  if (patch.repeat !== undefined || patch.due !== undefined) delete next.repeatSource;
  if (patch.due === '') {
    delete next.due;
    delete next.repeat;
  }
  return next;
}

/** The repeat a choice of the select gives: weekdays always every day; others keep their interval. */
export function repeatChoice(task: Task, today: string, freq: RepeatFreq | '', interval?: number): TaskPatch {
  if (freq === '') return { repeat: null };
  const raw = freq === 'weekdays' ? 1 : interval ?? task.repeat?.interval ?? 1;
  const n = Math.min(99, repeatInterval({ interval: raw }));
  return { repeat: { freq, ...(n > 1 ? { interval: n } : {}) }, ...(task.due ? {} : { due: today }) };
}

const UNITS: Record<string, string> = { daily: 'Tage', weekly: 'Wochen', monthly: 'Monate', yearly: 'Jahre' };

export function TasksView({ store, label, online, version, crm, me, onNotice, onOpenMail, now = Date.now }: TasksViewProps) {
  const [tasks, setTasks] = useState<Task[] | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const [consent, setConsent] = useState(false);
  const [showDone, setShowDone] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [title, setTitle] = useState('');
  const [due, setDue] = useState('');
  const retry = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const crmTasks = useCrmTasks(crm, me, online, (text) => onNotice(text));
  const remote = store.remote === true;

  const load = useCallback(() => {
    clearTimeout(retry.current);
    store.list().then(
      (list) => {
        setTasks(list);
        setError(null);
        setConsent(false);
      },
      (err: unknown) => {
        setTasks((current) => current ?? []);
        if (isConsentError(err)) {
          setConsent(true);
          return;
        }
        setError(errorMessage(err));
        if (err instanceof TransientError) {
          const wait = Math.min(120_000, Math.max(1000, err.retryAfterMs ?? RETRY_DEFAULT_MS));
          retry.current = setTimeout(load, wait);
        }
      },
    );
  }, [store]);
  useEffect(() => {
    load();
    return () => clearTimeout(retry.current);
  }, [load, version]);

  const failed = (err: unknown) => {
    onNotice(errorMessage(err));
    load();
  };

  const change = (task: Task, patch: TaskPatch) => {
    setTasks((list) => sortTasks((list ?? []).map((other) => (other.id === task.id ? applyLocally(other, patch, new Date(now()).toISOString()) : other))));
    store.update(task.id, patch).then((created) => {
      if (created) {
        setTasks((list) => sortTasks([...(list ?? []), created]));
        load();
        if (created.due) onNotice(t('Nächste Wiederholung: {day}', { day: dayLabel(created.due, localDay(now())) }));
      } else if (patch.done === true && task.repeat) {
        load();
        onNotice(t('Nächste Wiederholung angelegt'));
      } else if (patch.done === false && task.spawned) load();
    }, failed);
  };

  const add = async (fields: Parameters<TaskStore['add']>[0]): Promise<Task | undefined> => {
    try {
      const task = await store.add(fields);
      setTasks((list) => sortTasks([...(list ?? []), task]));
      return task;
    } catch (err) {
      failed(err);
      return undefined;
    }
  };

  const remove = (task: Task, undo: boolean) => {
    setTasks((list) => (list ?? []).filter((other) => other.id !== task.id));
    store.remove(task.id).then(() => {
      if (!undo) return onNotice(t('Aufgabe gelöscht'));
      const { id: _id, done: _done, created: _created, spawned: _spawned, completedAt: _completed, repeatSource: _source, ...fields } = task;
      onNotice(t('Aufgabe gelöscht'), () => void add(fields));
    }, failed);
  };

  const toggleExpanded = (task: Task) => {
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(task.id)) next.delete(task.id);
      else next.add(task.id);
      return next;
    });
  };

  const submit = () => {
    const trimmed = title.trim();
    if (!trimmed) return;
    void add({ title: trimmed, ...(due ? { due } : {}) }).then((task) => {
      if (!task) return;
      setTitle('');
      setDue('');
    });
  };

  if (consent) {
    return (
      <section className="tasks-view">
        <h2>{t('Aufgaben')}</h2>
        <p>{t('Für Aufgaben nutzt Quorvel.app Microsoft To Do – dieselben Aufgaben wie in Teams und auf dem Handy.')}</p>
        <button type="button" onClick={() => void requestTaskConsent().then(load, (err: unknown) => onNotice(errorMessage(err)))}>
          {t('Microsoft To Do verbinden')}
        </button>
      </section>
    );
  }

  const today = localDay(now());
  const open = (tasks ?? []).filter((task) => !task.done);
  const done = (tasks ?? []).filter((task) => task.done);
  const rowProps = { today, remote, online, expanded, store, onNotice, onOpenMail, change, remove, add, toggleExpanded, failed };
  return (
    <section className="tasks-view">
      <header className="tasks-head">
        <h2>{t('Aufgaben')}</h2>
        <span className="tasks-label">{t(label)}</span>
      </header>
      <form
        className="tasks-add"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <span aria-hidden="true">+</span>
        <input
          type="text"
          aria-label={t('Aufgabe hinzufügen')}
          placeholder={t('Aufgabe hinzufügen')}
          value={title}
          disabled={remote && !online}
          onChange={(event) => setTitle(event.target.value)}
        />
        <input type="date" aria-label={t('Fällig am')} title={t('Fällig am')} value={due} onChange={(event) => setDue(event.target.value)} />
        <button type="submit" disabled={title.trim() === '' || (remote && !online)}>
          {t('Hinzufügen')}
        </button>
      </form>
      {error && (
        <p className="tasks-error" role="alert">
          {error}
        </p>
      )}
      {tasks === undefined && <p className="tasks-empty">{t('Wird geladen …')}</p>}
      {tasks !== undefined && tasks.length === 0 && (
        <div className="tasks-empty">
          <p>{t('Keine Aufgaben.')}</p>
          <p>{t('Tipp: In einer geöffneten Mail auf „Als Aufgabe“ klicken – dann landet sie hier mit Verweis auf die Mail.')}</p>
        </div>
      )}
      {open.length > 0 && (
        <ul className="tasks-list" aria-label={t('Offene Aufgaben')}>
          {open.map((task) => (
            <TaskRow key={task.id} task={task} {...rowProps} />
          ))}
        </ul>
      )}
      {done.length > 0 && (
        <>
          <button type="button" className="tasks-done-toggle" aria-expanded={showDone} onClick={() => setShowDone((shown) => !shown)}>
            {t('Erledigt ({n})', { n: done.length })}
          </button>
          {showDone && (
            <ul className="tasks-list tasks-done" aria-label={t('Erledigt')}>
              {done.map((task) => (
                <TaskRow key={task.id} task={task} {...rowProps} />
              ))}
            </ul>
          )}
        </>
      )}
      {crm && crmTasks.enabled && <CrmTasksPanel crm={crm} state={crmTasks} online={online} now={now()} onAddTask={(text, note) => void add({ title: text, ...(note ? { note } : {}) })} />}
    </section>
  );
}

interface RowProps {
  task: Task;
  today: string;
  remote: boolean;
  online: boolean;
  expanded: ReadonlySet<string>;
  store: TaskStore;
  onNotice: TasksViewProps['onNotice'];
  onOpenMail: TasksViewProps['onOpenMail'];
  change(task: Task, patch: TaskPatch): void;
  remove(task: Task, undo: boolean): void;
  add(fields: Parameters<TaskStore['add']>[0]): Promise<Task | undefined>;
  toggleExpanded(task: Task): void;
  failed(err: unknown): void;
}

/** A title edited in place: Enter or leaving saves a changed non-blank text, Escape cancels. */
function InlineTitle({ value, label, onSave, children }: { value: string; label: string; onSave: (text: string) => void; children: ReactNode }) {
  const [editing, setEditing] = useState<string | null>(null);
  if (editing === null) {
    return (
      <button type="button" className="task-title" title={label} onClick={() => setEditing(value)}>
        {children}
      </button>
    );
  }
  const finish = (save: boolean) => {
    const text = editing.trim();
    setEditing(null);
    if (save && text !== '' && text !== value) onSave(text);
  };
  return (
    <input
      className="task-title-edit"
      aria-label={label}
      autoFocus
      value={editing}
      onChange={(event) => setEditing(event.target.value)}
      onBlur={() => finish(true)}
      onKeyDown={(event: KeyboardEvent) => {
        if (event.key === 'Enter') finish(true);
        if (event.key === 'Escape') finish(false);
      }}
    />
  );
}

function TaskRow(props: RowProps) {
  const { task, today, change, remove, add, onNotice } = props;
  const isOpen = props.expanded.has(task.id);
  const overdue = !task.done && !!task.due && task.due < today;
  const items = task.checklist ?? [];
  const checked = items.filter((item) => item.done).length;
  const setDone = (value: boolean) => {
    change(task, { done: value });
    onNotice(value ? t('Erledigt') : t('Wieder offen'), () => change({ ...task, done: value }, { done: !value }));
  };
  const menu = () =>
    taskMenu(task, today, {
      setDone,
      openDetails: () => props.toggleExpanded(task),
      setDue: (day) => change(task, { due: day }),
      setImportant: (important) => change(task, { important }),
      ...(appActions().newEvent
        ? {
            planEvent: () =>
              appActions().newEvent!({ kind: 'appointment', subject: task.title, ...(task.note ? { notes: task.note } : {}), ...(task.due ? { start: new Date(task.due + 'T09:00:00') } : {}) }),
          }
        : {}),
      ...(task.mail ? { openMail: () => props.onOpenMail(task) } : {}),
      duplicate: () =>
        void add({ title: task.title, ...(task.due ? { due: task.due } : {}), ...(task.important ? { important: true } : {}), ...(task.note ? { note: task.note } : {}), ...(task.mail ? { mail: task.mail } : {}) }).then(
          (copy) => copy && onNotice(t('Aufgabe dupliziert'), () => remove(copy, false)),
        ),
      copyTitle: () => void copyText(task.title, t('Titel kopiert')),
      remove: () => remove(task, true),
    });
  return (
    <li className={'task-row' + (task.done ? ' task-done' : '')} tabIndex={0} data-task={task.id} {...contextMenuProps(menu, { title: task.title })}>
      <input
        type="checkbox"
        checked={task.done}
        aria-label={task.done ? t('Als offen markieren') : t('Als erledigt markieren')}
        title={task.done ? t('Als offen markieren') : t('Als erledigt markieren')}
        onChange={() => change(task, { done: !task.done })}
      />
      <span className="task-main">
        <InlineTitle value={task.title} label={t('Titel bearbeiten')} onSave={(text) => change(task, { title: text })}>
          {task.title}
        </InlineTitle>
        <span className="task-chips">
          {task.due && <span className={overdue ? 'chip chip-warn' : 'chip'}>{overdue ? t('Überfällig: {day}', { day: dayLabel(task.due, today) }) : dayLabel(task.due, today)}</span>}
          {task.repeat && (
            <span className="chip" title={t('Wiederholung: {rule}', { rule: repeatLabel(task.repeat) })}>
              ↻ {repeatLabel(task.repeat)}
            </span>
          )}
          {items.length > 0 && (
            <span className={checked === items.length ? 'chip chip-done' : 'chip'} aria-label={t('Unterpunkte: {done} von {total} erledigt', { done: checked, total: items.length })}>
              ☑ {checked}/{items.length}
            </span>
          )}
          {task.mail && (
            <button type="button" className="chip chip-mail" title={t('Mail öffnen')} onClick={() => props.onOpenMail(task)}>
              <Icon name="mail" size={14} /> {task.mail.subject || t('(kein Betreff)')}
            </button>
          )}
          {task.note && <span className="task-note">{task.note}</span>}
        </span>
        {isOpen && <TaskDetails {...props} />}
      </span>
      {!task.done && (
        <input type="date" className="task-due" aria-label={t('Fällig am')} value={task.due ?? ''} onChange={(event) => change(task, { due: event.target.value })} />
      )}
      <button
        type="button"
        className="icon-button"
        aria-expanded={isOpen}
        aria-label={isOpen ? t('Details zuklappen') : t('Unterpunkte und Wiederholung')}
        title={isOpen ? t('Details zuklappen') : t('Unterpunkte und Wiederholung')}
        onClick={() => props.toggleExpanded(task)}
      >
        {isOpen ? '▾' : '▸'}
      </button>
      <button
        type="button"
        className="icon-button task-star"
        aria-pressed={!!task.important}
        aria-label={task.important ? t('Nicht mehr wichtig') : t('Als wichtig markieren')}
        title={task.important ? t('Nicht mehr wichtig') : t('Als wichtig markieren')}
        onClick={() => change(task, { important: !task.important })}
      >
        {task.important ? '★' : '☆'}
      </button>
      <button type="button" className="icon-button" aria-label={t('Löschen')} title={t('Löschen')} onClick={() => remove(task, false)}>
        <Icon name="trash" size={16} />
      </button>
    </li>
  );
}

function TaskDetails({ task, today, store, remote, change, remove, failed }: RowProps) {
  const [items, setItems] = useState(task.checklist);
  const [newItem, setNewItem] = useState('');
  const [interval, setIntervalText] = useState(String(task.repeat?.interval ?? 1));
  useEffect(() => {
    if (task.checklist) setItems(task.checklist);
    else store.checklist(task.id).then(setItems, failed);
  }, [task.id, task.checklist, store, failed]);
  const freq = task.repeat?.freq ?? '';
  const saveInterval = () => {
    const n = Number(interval);
    if (task.repeat && Number.isFinite(n) && n >= 1 && n !== (task.repeat.interval ?? 1)) change(task, repeatChoice(task, today, task.repeat.freq, n));
    else setIntervalText(String(task.repeat?.interval ?? 1));
  };
  const itemChange = (run: () => Promise<unknown>, next: typeof items) => {
    setItems(next);
    run().catch(failed);
  };
  return (
    <div className="task-details">
      <label>
        {t('Fällig am')} <input type="date" value={task.due ?? ''} onChange={(event) => change(task, { due: event.target.value })} />
      </label>
      <label>
        {t('Wiederholen')}{' '}
        <select value={freq} onChange={(event) => change(task, repeatChoice(task, today, event.target.value as RepeatFreq | ''))}>
          <option value="">{t('Nie')}</option>
          <option value="daily">{t('täglich')}</option>
          <option value="weekdays">{t('werktags (Mo–Fr)')}</option>
          <option value="weekly">{t('wöchentlich')}</option>
          <option value="monthly">{t('monatlich')}</option>
          <option value="yearly">{t('jährlich')}</option>
        </select>
      </label>
      {freq !== '' && freq !== 'weekdays' && (
        <label>
          {t('alle')}{' '}
          <input
            type="number"
            min={1}
            max={99}
            value={interval}
            onChange={(event) => setIntervalText(event.target.value)}
            onBlur={saveInterval}
            onKeyDown={(event) => event.key === 'Enter' && saveInterval()}
          />{' '}
          {t(UNITS[freq]!)}
        </label>
      )}
      {task.repeat && <p className="task-hint">{remote ? t('Beim Abhaken legt Microsoft To Do die nächste Aufgabe an.') : t('Beim Abhaken entsteht die nächste Aufgabe – Unterpunkte wieder offen.')}</p>}
      {items === undefined ? (
        <p>{t('Wird geladen …')}</p>
      ) : (
        <ul className="task-checklist">
          {items.map((item) => (
            <li key={item.id}>
              <input
                type="checkbox"
                checked={item.done}
                aria-label={item.title}
                onChange={() =>
                  itemChange(
                    () => store.updateChecklistItem(task.id, item.id, { done: !item.done }),
                    items.map((other) => (other.id === item.id ? { ...other, done: !item.done } : other)),
                  )
                }
              />
              <InlineTitle
                value={item.title}
                label={t('Bearbeiten')}
                onSave={(text) => itemChange(() => store.updateChecklistItem(task.id, item.id, { title: text }), items.map((other) => (other.id === item.id ? { ...other, title: text } : other)))}
              >
                {item.title}
              </InlineTitle>
              <button
                type="button"
                className="icon-button"
                aria-label={t('Unterpunkt löschen')}
                title={t('Unterpunkt löschen')}
                onClick={() => itemChange(() => store.removeChecklistItem(task.id, item.id), items.filter((other) => other.id !== item.id))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <form
        className="task-checklist-add"
        onSubmit={(event) => {
          event.preventDefault();
          const text = newItem.trim();
          if (!text) return;
          setNewItem('');
          store.addChecklistItem(task.id, text).then((item) => setItems((current) => [...(current ?? []), item]), failed);
        }}
      >
        <input type="text" aria-label={t('Unterpunkt hinzufügen')} placeholder={t('Unterpunkt hinzufügen')} value={newItem} onChange={(event) => setNewItem(event.target.value)} />
        <button type="submit" disabled={newItem.trim() === ''}>
          {t('Hinzufügen')}
        </button>
      </form>
      <button type="button" className="link-button danger" onClick={() => remove(task, false)}>
        {t('Aufgabe löschen')}
      </button>
    </div>
  );
}
