/**
 * The main screen's reminders in one piece: the bell for the top bar and,
 * while open, the reminder window over everything. Opening an item is the
 * main screen's business (it owns the view and the selection); events open
 * the calendar, mail its message.
 */
import { useEffect, type MutableRefObject } from 'react';
import { t } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import { openExternal } from '../ui/links.ts';
import { ReminderBell } from './ReminderBell.tsx';
import { lazyView } from '../ui/lazyView.tsx';
import type { ReminderWindowProps } from './ReminderWindow.tsx';
import { useReminders, type ReminderTasks } from './useReminders.ts';
import type { ReminderItem } from './logic.ts';

// The reminder window loads when first opened; the bell is on the first screen.
const ReminderWindow = lazyView<ReminderWindowProps>(() => import('./ReminderWindow.tsx'), 'ReminderWindow');

export const TEXT_MAIL_GONE = 'Die Mail ist auf diesem Gerät nicht (mehr) vorhanden.';

export interface RemindersHostProps {
  services: Services;
  online: boolean;
  onOpenMessage(messageId: string, folderId: string): void;
  onOpenCalendar(): void;
  notify(text: string): void;
  /** Set to what opens the window, for the main screen's command palette. */
  opener?: MutableRefObject<(() => void) | undefined>;
  /** The account's tasks; a task without a mail opens the tasks view. */
  tasks?: ReminderTasks | undefined;
  onOpenTasks?: () => void;
}

export function RemindersHost({ services, online, onOpenMessage, onOpenCalendar, notify, opener, tasks, onOpenTasks }: RemindersHostProps) {
  const reminders = useReminders({ services, online, tasks });
  const { setOpen } = reminders;
  useEffect(() => {
    if (opener) opener.current = () => setOpen(true);
  }, [opener, setOpen]);
  const openItem = async (item: ReminderItem) => {
    if (item.kind === 'event') {
      onOpenCalendar();
      return;
    }
    if (item.kind === 'task' && !item.messageId && onOpenTasks) {
      onOpenTasks();
      return;
    }
    const row = item.messageId ? await services.db.getMessage(item.messageId) : undefined;
    if (row) onOpenMessage(row.id, row.folderId);
    else notify(t(TEXT_MAIL_GONE));
  };
  return (
    <>
      <ReminderBell count={reminders.due.length} onToggle={() => reminders.setOpen(!reminders.open)} />
      {reminders.open && (
        <ReminderWindow
          due={reminders.due}
          mode={reminders.mode}
          onModeChange={reminders.setMode}
          onClose={() => reminders.setOpen(false)}
          dismiss={reminders.dismiss}
          snooze={reminders.snooze}
          onOpenItem={(item) => void openItem(item)}
          onJoin={(item) => void (item.meeting && openExternal(item.meeting.joinUrl))}
        />
      )}
    </>
  );
}
