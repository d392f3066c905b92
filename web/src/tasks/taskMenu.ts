/**
 * The context menu of an own task (tasks view and Today) and the day labels
 * of tasks and CRM activities. Entries show only with their handler, so a
 * view that cannot plan in the calendar or open a mail simply has fewer.
 */
import { t, uiLocale } from '../core/i18n.ts';
import { MENU_SEPARATOR, type MenuItem } from '../ui/contextMenu.tsx';
import { addDaysToDay, dayParts, type Task } from './model/tasks.ts';

export interface TaskMenuActions {
  setDone(done: boolean): void;
  openDetails(): void;
  setDue(due: string): void;
  setImportant(important: boolean): void;
  planEvent?: () => void;
  openMail?: () => void;
  duplicate?: () => void;
  copyTitle(): void;
  remove(): void;
}

/** The due choices of an open task: today, tomorrow, next Monday (a week on when today is one). */
export function dueChoices(today: string): { today: string; tomorrow: string; nextWeek: string } {
  const weekday = dayParts(today)?.weekday ?? 1;
  const toMonday = weekday === 1 ? 7 : (8 - weekday) % 7 || 7;
  return { today, tomorrow: addDaysToDay(today, 1), nextWeek: addDaysToDay(today, toMonday) };
}

export function taskMenu(task: Pick<Task, 'done' | 'due' | 'important' | 'mail'>, today: string, actions: TaskMenuActions): MenuItem[] {
  const choices = dueChoices(today);
  return [
    { id: 'done', label: task.done ? t('Als nicht erledigt markieren') : t('Als erledigt markieren'), run: () => actions.setDone(!task.done) },
    { id: 'details', label: t('Details öffnen'), run: actions.openDetails },
    !task.done && {
      id: 'due',
      label: t('Fällig'),
      submenu: [
        { id: 'due-today', label: t('Heute'), run: () => actions.setDue(choices.today) },
        { id: 'due-tomorrow', label: t('Morgen'), run: () => actions.setDue(choices.tomorrow) },
        { id: 'due-week', label: t('Nächste Woche'), run: () => actions.setDue(choices.nextWeek) },
        task.due ? { id: 'due-none', label: t('Ohne Datum'), run: () => actions.setDue('') } : null,
      ],
    },
    { id: 'important', label: task.important ? t('Nicht mehr wichtig') : t('Als wichtig markieren'), run: () => actions.setImportant(!task.important) },
    MENU_SEPARATOR,
    actions.planEvent && { id: 'event', label: t('Im Kalender planen'), run: actions.planEvent },
    task.mail && actions.openMail && { id: 'mail', label: t('Zugehörige Mail öffnen'), run: actions.openMail },
    actions.duplicate && { id: 'duplicate', label: t('Duplizieren'), run: actions.duplicate },
    { id: 'copy', label: t('Titel kopieren'), run: actions.copyTitle },
    MENU_SEPARATOR,
    { id: 'delete', label: t('Löschen'), danger: true, run: actions.remove },
  ];
}

/** "Heute", "Morgen", else short weekday, day and short month. */
export function dayLabel(day: string, today: string): string {
  if (day === today) return t('Heute');
  if (day === addDaysToDay(today, 1)) return t('Morgen');
  const [y, m, d] = day.split('-').map(Number);
  const date = new Date(y!, (m ?? 1) - 1, d ?? 1);
  if (Number.isNaN(date.getTime())) return day;
  return date.toLocaleDateString(uiLocale, { weekday: 'short', day: 'numeric', month: 'short' });
}
