/**
 * The task list of an account on this device: one JSON array under one
 * local-storage key, read and written whole for every operation (the
 * script has one thread, so no change can slip in between). Completing a
 * repeating task appends its next occurrence and remembers it, so that
 * reopening at once can take the untouched copy back. A write the storage
 * refuses (full) is reported: the caller reloads the stored list, and
 * nothing shows that is not kept.
 */
import { markText, withText } from '../../core/errors.ts';
import { isRepeatFreq, localDay, newTaskId, nextDue, sortTasks, type ChecklistItem, type NewTask, type Task, type TaskPatch, type TaskRepeat, type TaskStore } from './tasks.ts';

export const TASKS_KEY_PREFIX = 'tarvik-mail.tasks.';
export const TEXT_NOT_SAVED = markText('Die Aufgabe wurde nicht gespeichert – der Speicher auf diesem Gerät ist voll.');

export type TaskStorage = Pick<Storage, 'getItem' | 'setItem'>;

function isTask(value: unknown): value is Task {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === 'string' && typeof v.title === 'string' && typeof v.done === 'boolean' && typeof v.created === 'string';
}

/** The stored tasks; anything unreadable gives an empty list (or leaves out the unreadable entries). */
export function readTasks(storage: TaskStorage, key: string): Task[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(key) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter(isTask) : [];
  } catch {
    return [];
  }
}

/** The repeat against the due: monthly and yearly take the due's day of month, the others carry no day. */
function normalizeRepeat(repeat: TaskRepeat, due: string | undefined): TaskRepeat {
  const out: TaskRepeat = { freq: repeat.freq };
  if (repeat.interval !== undefined && repeat.interval !== 1) out.interval = repeat.interval;
  if ((repeat.freq === 'monthly' || repeat.freq === 'yearly') && due) out.day = Number(due.slice(8, 10));
  return out;
}

function sameRepeat(a: TaskRepeat | undefined, b: TaskRepeat | undefined): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

/** The spawned copy as it was made: not done, nothing changed. */
function untouched(copy: Task, original: Task): boolean {
  const spawned = original.spawned!;
  const items = copy.checklist ?? [];
  const originalItems = original.checklist ?? [];
  return (
    !copy.done &&
    copy.title === original.title &&
    copy.due === spawned.due &&
    (copy.note ?? '') === (original.note ?? '') &&
    !!copy.important === !!original.important &&
    sameRepeat(copy.repeat, spawned.repeat) &&
    items.length === originalItems.length &&
    items.every((item, i) => !item.done && item.title === originalItems[i]!.title)
  );
}

export class LocalTaskStore implements TaskStore {
  constructor(
    private readonly storage: TaskStorage,
    private readonly key: string,
    private readonly now: () => number = Date.now,
  ) {}

  private read(): Task[] {
    return readTasks(this.storage, this.key);
  }

  private write(tasks: readonly Task[]): void {
    try {
      this.storage.setItem(this.key, JSON.stringify(tasks));
    } catch {
      throw withText(new Error(TEXT_NOT_SAVED), TEXT_NOT_SAVED);
    }
  }

  private iso(): string {
    return new Date(this.now()).toISOString();
  }

  list(): Promise<Task[]> {
    return Promise.resolve(sortTasks(this.read()));
  }

  add(fields: NewTask): Promise<Task> {
    return Promise.resolve().then(() => {
      const task: Task = { ...fields, id: newTaskId('t', this.now()), done: false, created: this.iso() };
      if (task.repeat && isRepeatFreq(task.repeat.freq)) {
        if (!task.due) task.due = localDay(this.now());
        task.repeat = normalizeRepeat(task.repeat, task.due);
      } else delete task.repeat;
      this.write([...this.read(), task]);
      return task;
    });
  }

  update(id: string, patch: TaskPatch): Promise<Task | undefined> {
    return Promise.resolve().then(() => {
      const tasks = this.read();
      const index = tasks.findIndex((task) => task.id === id);
      if (index < 0) return undefined;
      const before = tasks[index]!;
      const { reminderAt, repeat, ...rest } = patch;
      const task: Task = { ...before, ...rest };
      if (reminderAt === null) delete task.reminderAt;
      else if (reminderAt !== undefined) task.reminderAt = reminderAt;
      if (repeat === null) delete task.repeat;
      else if (repeat !== undefined) task.repeat = repeat;
      const clearingDue = patch.due === '';
      if (clearingDue) {
        delete task.due;
        delete task.repeat;
      }
      if (task.repeat && !task.due && !clearingDue) task.due = localDay(this.now());
      if (task.repeat && (patch.repeat || patch.due !== undefined)) task.repeat = normalizeRepeat(task.repeat, task.due);
      let removeId: string | undefined;
      let copy: Task | undefined;
      if (patch.done === false && before.done) {
        if (before.spawned) {
          const spawned = tasks.find((other) => other.id === before.spawned!.id);
          if (spawned && untouched(spawned, before)) {
            removeId = spawned.id;
            if (!task.repeat && before.spawned.repeat) task.repeat = before.spawned.repeat;
          }
          delete task.spawned;
        }
        delete task.completedAt;
      } else if (patch.done === true && !before.done) {
        task.completedAt = this.iso();
        if (task.repeat && isRepeatFreq(task.repeat.freq)) {
          const now = this.now();
          const due = nextDue(task.due ?? localDay(now), task.repeat);
          copy = { ...task, id: newTaskId('t', now), done: false, created: this.iso(), due };
          delete copy.completedAt;
          delete copy.spawned;
          if (task.checklist) copy.checklist = task.checklist.map((item) => ({ id: newTaskId('c', now), title: item.title, done: false }));
          task.spawned = { id: copy.id, due, ...(copy.repeat ? { repeat: copy.repeat } : {}) };
          delete task.repeat;
        }
      }
      tasks[index] = task;
      const next = tasks.filter((other) => other.id !== removeId);
      if (copy) next.push(copy);
      this.write(next);
      return copy;
    });
  }

  remove(id: string): Promise<void> {
    return Promise.resolve().then(() => this.write(this.read().filter((task) => task.id !== id)));
  }

  private withChecklist<T>(id: string, change: (items: ChecklistItem[]) => { items: ChecklistItem[]; result: T }): Promise<T> {
    return Promise.resolve().then(() => {
      const tasks = this.read();
      const task = tasks.find((other) => other.id === id);
      if (!task) throw new Error('task ' + id);
      const { items, result } = change(task.checklist ?? []);
      task.checklist = items;
      this.write(tasks);
      return result;
    });
  }

  checklist(id: string): Promise<ChecklistItem[]> {
    return Promise.resolve(this.read().find((task) => task.id === id)?.checklist ?? []);
  }

  addChecklistItem(id: string, title: string): Promise<ChecklistItem> {
    return this.withChecklist(id, (items) => {
      const item = { id: newTaskId('c', this.now()), title, done: false };
      return { items: [...items, item], result: item };
    });
  }

  updateChecklistItem(id: string, itemId: string, changes: { title?: string; done?: boolean }): Promise<void> {
    return this.withChecklist(id, (items) => ({ items: items.map((item) => (item.id === itemId ? { ...item, ...changes } : item)), result: undefined }));
  }

  removeChecklistItem(id: string, itemId: string): Promise<void> {
    return this.withChecklist(id, (items) => ({ items: items.filter((item) => item.id !== itemId), result: undefined }));
  }
}
