/**
 * The main screen's task store and the ways in from elsewhere: one store
 * per account for the life of the screen, the reader's "Als Aufgabe", the
 * app action addTask (message and body menus), the e-invoice card's
 * payment task and the reminder window's reminder changes. Each addition
 * bumps the version, so an open tasks view lists it at once.
 */
import { useCallback, useMemo, useRef, useState } from 'react';
import { errorMessage, markText, t } from '../core/i18n.ts';
import type { PaymentTask } from '../einvoice/EInvoiceCard.tsx';
import type { Notify } from '../ui/toasts.tsx';
import type { MailMessage } from '../store/types.ts';
import type { NewTask } from './model/tasks.ts';
import { isConsentError, taskStoreFor, type TaskStoreChoice } from './taskStore.ts';

export const TEXT_CONNECT_FIRST = markText('Bitte zuerst unter „Aufgaben“ Microsoft To Do verbinden.');

export interface TasksHost extends TaskStoreChoice {
  version: number;
  /** The main screen's notice, with undo. */
  notice(text: string, undo?: () => void): void;
  addFromMail(message: MailMessage): void;
  addTask(title: string, note?: string): void;
  /** The e-invoice card's payment task; false when it was not added. */
  addPayment(task: PaymentTask): Promise<boolean>;
  updateReminder(taskId: string, changes: { reminderAt: string | null }): Promise<void>;
}

export function useTasks(account: { id: string; kind: string }, notify: Notify, showTasks: () => void): TasksHost {
  const choice = useMemo(() => taskStoreFor(account), [account]);
  const [version, setVersion] = useState(0);
  const latest = useRef({ notify, showTasks });
  latest.current = { notify, showTasks };
  const { store } = choice;

  const add = useCallback(
    async (fields: NewTask, quiet = false): Promise<boolean> => {
      try {
        const task = await store.add(fields);
        setVersion((v) => v + 1);
        if (!quiet) {
          latest.current.notify(
            t('Als Aufgabe angelegt'),
            () => void store.remove(task.id).then(() => setVersion((v) => v + 1), () => undefined),
            undefined,
            { actions: [{ label: t('Öffnen'), run: () => latest.current.showTasks() }] },
          );
        }
        return true;
      } catch (err) {
        latest.current.notify(isConsentError(err) ? t(TEXT_CONNECT_FIRST) : errorMessage(err), undefined, undefined, { tone: 'error' });
        return false;
      }
    },
    [store],
  );

  return useMemo(
    () => ({
      ...choice,
      version,
      notice: (text: string, undo?: () => void) => latest.current.notify(text, undo),
      addFromMail: (message: MailMessage) =>
        void add({ title: message.subject || t('(kein Betreff)'), mail: { id: message.id, subject: message.subject, folderId: message.folderId } }),
      addTask: (title: string, note?: string) => void add({ title, ...(note ? { note } : {}) }),
      addPayment: (task: PaymentTask) => add({ title: task.title, ...(task.due ? { due: task.due } : {}), ...(task.notes ? { note: task.notes } : {}) }, true),
      updateReminder: async (taskId: string, changes: { reminderAt: string | null }) => {
        await store.update(taskId, changes);
        setVersion((v) => v + 1);
      },
    }),
    [choice, version, add, store],
  );
}
