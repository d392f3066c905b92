/**
 * The quick times a snooze or reminder picker offers and how the open menu
 * writes a time. A module of its own because both the picker button
 * (timePickers.tsx) and the menu that loads on demand (timePickMenu.tsx)
 * need them, and the button already imports the menu.
 */
import { uiLocale } from '../core/i18n.ts';

export interface TimeOption {
  id: string;
  label: string;
  at: Date;
}

export function pickerDate(date: Date): string {
  return date.toLocaleString(uiLocale, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}
