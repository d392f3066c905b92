/**
 * The registry of app-level actions (compose, open an event, switch views)
 * that menus anywhere on the page call without knowing who provides them,
 * and copying a text to the clipboard with a notice.
 */
import { t } from './i18n.ts';

export interface ComposeRequest {
  to?: string;
  subject?: string;
  body?: string;
  attachments?: File[];
}

/** An event the editor created for a request, as the requesting view hears of it. */
export interface CreatedEvent {
  subject: string;
  start: string;
  end: string;
  isAllDay?: boolean;
  /** The online meeting: the service's display name and the join link. */
  meeting?: { name: string; url: string };
}

export interface EventRequest {
  kind?: string;
  start?: Date;
  subject?: string;
  notes?: string;
  attendees?: string[];
  /** Told once the editor created the event (not when it is closed without). */
  onCreated?: (event: CreatedEvent) => void;
}

export interface AppActions {
  compose?: (request: ComposeRequest) => void;
  /** A new contact; company names a caller known only by the firm. */
  openContact?: (address?: string, name?: string, phone?: string, company?: string) => void;
  addTask?: (title: string, note?: string) => void;
  newEvent?: (request: EventRequest) => void;
  search?: (query: string) => void;
  notify?: (message: string, options?: { undo?: () => void; [key: string]: unknown }) => void;
}

export let actions: AppActions = {};

/** Makes the actions current; the returned function clears them while they still are. */
export function registerAppActions(next: AppActions): () => void {
  actions = next;
  return () => {
    if (actions === next) actions = {};
  };
}

export function appActions(): AppActions {
  return actions;
}

/** Copies a text and says so; without the clipboard interface, through the copy command. */
export async function copyText(text: string, notice?: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    appActions().notify?.(notice ?? t('Kopiert'));
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    area.style.left = '-10000px';
    document.body.appendChild(area);
    area.select();
    try {
      document.execCommand('copy');
    } catch {
      // not reported
    }
    area.remove();
  }
}

/** Forgets the registered actions (tests). */
export function resetAppActionsForTests(): void {
  actions = {};
}
