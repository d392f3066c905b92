/**
 * The To Do part of the fake Graph: task lists with wellknownListName, tasks
 * with recurrence, checklistItems and linkedResources, listings paged by
 * $top with an absolute "@odata.nextLink", $expand of linkedResources and
 * checklistItems (a tenant can be set to refuse the checklist expansion
 * with 400 as some do), and Graph's error JSON. Throttling comes from the
 * fake Graph's own `failNext`. Kept apart from the mail routes so the two
 * grow on their own.
 */
export interface FakeTodoTask {
  id: string;
  title: string;
  status: 'notStarted' | 'completed';
  importance: 'normal' | 'high';
  createdDateTime: string;
  body?: { content: string; contentType: string };
  dueDateTime?: { dateTime: string; timeZone: string } | null;
  completedDateTime?: { dateTime: string; timeZone: string };
  isReminderOn?: boolean;
  reminderDateTime?: { dateTime: string; timeZone: string };
  recurrence?: Record<string, unknown> | null;
  linkedResources: { id: string; applicationName?: string; displayName?: string; externalId?: string; webUrl?: string }[];
  checklistItems: { id: string; displayName: string; isChecked: boolean }[];
}

export interface FakeTodoList {
  id: string;
  displayName: string;
  wellknownListName: 'none' | 'defaultList' | 'flaggedEmails';
  tasks: FakeTodoTask[];
}

type Answer = (status: number, value: unknown) => Response;

export class FakeTodo {
  readonly lists: FakeTodoList[] = [
    { id: 'list-flagged', displayName: 'Gekennzeichnete E-Mail', wellknownListName: 'flaggedEmails', tasks: [] },
    { id: 'list-default', displayName: 'Aufgaben', wellknownListName: 'defaultList', tasks: [] },
  ];
  /** A tenant that answers the checklist expansion with 400. */
  rejectChecklistExpand = false;
  /** Tasks per page of a listing without $top. */
  pageSize = 100;
  private serial = 0;

  get defaultList(): FakeTodoList {
    return this.lists.find((l) => l.wellknownListName === 'defaultList')!;
  }

  addTask(fields: Partial<FakeTodoTask> & { title: string }, list = this.defaultList): FakeTodoTask {
    const task: FakeTodoTask = {
      id: 'AAkALg-task' + ++this.serial,
      status: 'notStarted',
      importance: 'normal',
      createdDateTime: new Date(Date.UTC(2026, 11, 1, 8, this.serial)).toISOString(),
      linkedResources: [],
      checklistItems: [],
      ...fields,
    };
    list.tasks.push(task);
    return task;
  }

  task(id: string): FakeTodoTask | undefined {
    return this.lists.flatMap((l) => l.tasks).find((t) => t.id === id);
  }

  /** Answers a request under "/me/todo/"; `rest` is the path after "/me/". */
  route(method: string, url: URL, rest: string, input: Record<string, unknown>, answer: Answer): Response {
    const err = (status: number, code: string, message: string) => answer(status, { error: { code, message } });
    if (rest === 'todo/lists' && method === 'GET') {
      return answer(200, { value: this.lists.map(({ tasks: _tasks, ...list }) => list) });
    }
    const m = /^todo\/lists\/([^/]+)\/tasks(?:\/([^/]+))?(?:\/checklistItems(?:\/([^/]+))?)?$/.exec(rest);
    const list = m ? this.lists.find((l) => l.id === decodeURIComponent(m[1]!)) : undefined;
    if (!m || !list) return err(404, 'ErrorItemNotFound', 'The specified object was not found in the store.');
    const taskId = m[2] === undefined ? undefined : decodeURIComponent(m[2]);
    const checklist = rest.includes('/checklistItems');
    if (taskId === undefined) {
      if (method === 'POST') return answer(201, this.create(list, input));
      return this.page(list, url, answer);
    }
    const task = list.tasks.find((t) => t.id === taskId);
    if (!task) return err(404, 'ErrorItemNotFound', 'The specified object was not found in the store.');
    if (checklist) return this.checklist(task, method, m[3] === undefined ? undefined : decodeURIComponent(m[3]), input, answer);
    if (method === 'GET') return answer(200, task);
    if (method === 'DELETE') {
      list.tasks.splice(list.tasks.indexOf(task), 1);
      return answer(204, null);
    }
    if (method === 'PATCH') {
      this.patch(list, task, input);
      return answer(200, task);
    }
    return err(405, 'MethodNotAllowed', 'Unsupported in the fake.');
  }

  private create(list: FakeTodoList, input: Record<string, unknown>): FakeTodoTask {
    const { linkedResources, ...fields } = input as Partial<FakeTodoTask> & { title: string };
    const task = this.addTask(fields, list);
    task.linkedResources = (linkedResources ?? []).map((l) => ({ ...l, id: 'link' + ++this.serial }));
    return task;
  }

  /** To Do makes the next occurrence of a repeating task itself when it is completed. */
  private patch(list: FakeTodoList, task: FakeTodoTask, input: Record<string, unknown>): void {
    const completing = input.status === 'completed' && task.status !== 'completed';
    Object.assign(task, input);
    if (completing) {
      task.completedDateTime = { dateTime: '2026-12-01T09:00:00.0000000', timeZone: 'UTC' };
      if (task.recurrence && task.dueDateTime) {
        const next = new Date(task.dueDateTime.dateTime.slice(0, 10) + 'T00:00:00Z');
        next.setUTCDate(next.getUTCDate() + 7);
        this.addTask({ title: task.title, recurrence: task.recurrence, dueDateTime: { dateTime: next.toISOString().slice(0, 10) + 'T00:00:00.0000000', timeZone: 'UTC' } }, list);
        task.recurrence = null;
      }
    }
  }

  private page(list: FakeTodoList, url: URL, answer: Answer): Response {
    const expand = url.searchParams.get('$expand') ?? '';
    if (this.rejectChecklistExpand && expand.includes('checklistItems')) {
      return answer(400, { error: { code: 'invalidRequest', message: 'Invalid expand property: checklistItems' } });
    }
    const top = Math.min(Number(url.searchParams.get('$top') ?? 100), this.pageSize);
    const skip = Number(url.searchParams.get('$skip') ?? 0);
    const value = list.tasks.slice(skip, skip + top).map((task) => {
      const { checklistItems, linkedResources, ...rest } = task;
      return { ...rest, ...(expand.includes('linkedResources') ? { linkedResources } : {}), ...(expand.includes('checklistItems') ? { checklistItems } : {}) };
    });
    const out: Record<string, unknown> = { value };
    if (skip + top < list.tasks.length) {
      const next = new URL(url.href);
      next.searchParams.set('$skip', String(skip + top));
      out['@odata.nextLink'] = next.href;
    }
    return answer(200, out);
  }

  private checklist(task: FakeTodoTask, method: string, itemId: string | undefined, input: Record<string, unknown>, answer: Answer): Response {
    if (itemId === undefined) {
      if (method === 'POST') {
        const item = { id: 'check' + ++this.serial, displayName: String(input.displayName ?? ''), isChecked: false };
        task.checklistItems.push(item);
        return answer(201, item);
      }
      return answer(200, { value: task.checklistItems });
    }
    const item = task.checklistItems.find((c) => c.id === itemId);
    if (!item) return answer(404, { error: { code: 'ErrorItemNotFound', message: 'The specified object was not found in the store.' } });
    if (method === 'DELETE') {
      task.checklistItems.splice(task.checklistItems.indexOf(item), 1);
      return answer(204, null);
    }
    if (typeof input.displayName === 'string') item.displayName = input.displayName;
    if (typeof input.isChecked === 'boolean') item.isChecked = input.isChecked;
    return answer(200, item);
  }
}
