/**
 * What can be done with one message of the open room: the menu in its four
 * groups and the actions behind it. Edits, deletes and reactions show at
 * once and are then sent; a refusal shows its text and reloads the room so
 * the true state comes back. Forwards go straight to the service (not through
 * the outbox); everything else that writes is the hub's.
 */
import { appActions, copyText, type CreatedEvent, type EventRequest } from '../../core/appActions.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { ask } from '../../ui/dialogs.tsx';
import { MENU_SEPARATOR, type MenuItem } from '../../ui/contextMenu.tsx';
import type { ChatHub } from '../hub.ts';
import { chatSeen, saveChatSeen } from '../seen.ts';
import type { ChatMember, ChatMessage, ChatPin, ChatReaction, ChatRoom } from '../types.ts';
import { looksLikeMarkdown } from './composerText.ts';

export interface ActionContext {
  hub: ChatHub;
  room: ChatRoom;
  mayWrite: boolean;
  saved: ReadonlySet<string>;
  translated: ReadonlySet<string>;
  setMessages(change: (list: ChatMessage[]) => ChatMessage[]): void;
  reload(): void;
  onError(text: string): void;
  onNotice(text: string): void;
  reply(message: ChatMessage): void;
  edit(messageId: string): void;
  toggleSaved(messageId: string): void;
  toggleTranslation(message: ChatMessage): void;
  forward(message: ChatMessage): void;
  /** The open room's pinned messages, and their reload after a pin or unpin. */
  pins: readonly ChatPin[];
  reloadPins(): void;
  onShareMail?: (subject: string, body: string) => void;
}

const fullTime = (iso: string) => new Date(iso).toLocaleString('de-DE', { dateStyle: 'medium', timeStyle: 'short' });

/** The mail or task body of a message: sender (or "Ich"), the time, a colon, a line break and the text. */
export function shareBody(message: ChatMessage): string {
  const name = message.personId === 'me' ? t('Ich') : (message.personName ?? message.personEmail ?? t('Unbekannt'));
  return `${name} (${fullTime(message.created)}):\n${message.text}`;
}

/** The reactions after the user's own reaction with emoji toggled. */
export function toggleReaction(list: readonly ChatReaction[] | undefined, emoji: string): { reactions: ChatReaction[]; on: boolean } {
  const current = list ?? [];
  const found = current.find((r) => r.emoji === emoji);
  if (!found) return { reactions: [...current, { emoji, count: 1, mine: true }], on: true };
  const on = !found.mine;
  const count = found.count + (on ? 1 : -1);
  const reactions = count <= 0 ? current.filter((r) => r.emoji !== emoji) : current.map((r) => (r.emoji === emoji ? { ...r, count, mine: on } : r));
  return { reactions, on };
}

export async function reactTo(ctx: ActionContext, message: ChatMessage, emoji: string): Promise<void> {
  const { reactions, on } = toggleReaction(message.reactions, emoji);
  ctx.setMessages((list) => list.map((m) => (m.id === message.id ? { ...m, reactions } : m)));
  try {
    await ctx.hub.react(ctx.room.id, message.id, emoji, on);
  } catch (err) {
    ctx.onError(errorMessage(err));
    ctx.reload();
  }
}

/** Saves an edit; an empty text changes nothing. */
export async function saveEdit(ctx: ActionContext, message: ChatMessage, text: string): Promise<void> {
  const next = text.trim();
  if (next === '' || next === message.text) return;
  ctx.setMessages((list) =>
    list.map((m) => {
      if (m.id !== message.id) return m;
      const { html: _html, ...rest } = m;
      return { ...rest, text: next, edited: true };
    }),
  );
  try {
    await ctx.hub.editMessage(ctx.room.id, message.id, next, looksLikeMarkdown(next));
  } catch (err) {
    ctx.onError(errorMessage(err));
    ctx.reload();
  }
}

async function remove(ctx: ActionContext, message: ChatMessage): Promise<void> {
  const sure = await ask({ title: t('Nachricht löschen'), message: t('Diese Nachricht für alle löschen?'), confirmLabel: t('Für alle löschen'), danger: true });
  if (!sure) return;
  ctx.setMessages((list) => list.filter((m) => m.id !== message.id));
  try {
    await ctx.hub.deleteMessage(ctx.room.id, message.id);
    ctx.onNotice(t('Nachricht gelöscht'));
  } catch (err) {
    ctx.onError(errorMessage(err));
    ctx.reload();
  }
}

/** Pins a message for everybody, or takes its pin off; the pinned list is read again either way. */
async function togglePin(ctx: ActionContext, message: ChatMessage): Promise<void> {
  const pin = ctx.pins.find((entry) => entry.messageId === message.id);
  try {
    if (pin) await ctx.hub.unpin(ctx.room.id, pin.pinId);
    else await ctx.hub.pin(ctx.room.id, message.id);
    ctx.onNotice(pin ? t('Nicht mehr angeheftet') : t('Für alle angeheftet'));
  } catch (err) {
    ctx.onError(errorMessage(err));
  }
  ctx.reloadPins();
}

function unreadFrom(ctx: ActionContext, message: ChatMessage): void {
  const seen = chatSeen() ?? {};
  seen[ctx.room.id] = new Date(new Date(message.created).getTime() - 1).toISOString();
  saveChatSeen(seen);
  ctx.onNotice(t('Ab dieser Nachricht als ungelesen markiert'));
}

/** The room message about a created meeting: subject, start and end, and the join link. */
function meetingMessage(event: CreatedEvent): string {
  const start = new Date(event.start);
  const end = new Date(event.end);
  const when = `${start.toLocaleString('de-DE', { dateStyle: 'full', timeStyle: 'short' })} – ${end.toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit' })}`;
  const lines = ['📅 ' + event.subject, when];
  if (event.meeting) lines.push(t('{provider} beitreten: {url}', { provider: event.meeting.name, url: event.meeting.url }));
  return lines.join('\n');
}

/**
 * „Meeting vereinbaren“: a meeting with the room's people (by their addresses), named after a group
 * or the other person; once it exists its link goes into the room, directly and not through the outbox.
 */
export function meetingRequest(ctx: Pick<ActionContext, 'hub' | 'room' | 'onNotice' | 'onError' | 'reload'> & { members: readonly ChatMember[]; myIds: ReadonlySet<string> }): EventRequest {
  const { hub, room } = ctx;
  return {
    kind: 'meeting',
    start: new Date(),
    subject: room.type === 'group' ? room.title : t('Besprechung mit {name}', { name: room.title }),
    attendees: ctx.members.filter((m) => !ctx.myIds.has(m.id) && m.email !== '').map((m) => m.email),
    onCreated: (event) => {
      ctx.onNotice(t('Besprechung angelegt – Einladungen verschickt, Link im Chat geteilt'));
      void hub.sendMessage(room.id, meetingMessage(event)).then(ctx.reload, (err: unknown) => ctx.onError(errorMessage(err)));
    },
  };
}

/** The menu of a message, in its four groups. */
export function messageMenu(ctx: ActionContext, message: ChatMessage): MenuItem[] {
  const caps = ctx.hub.capabilities(ctx.room.id);
  const own = message.personId === 'me';
  const hasText = message.text !== '';
  const addTask = appActions().addTask;
  return [
    ctx.mayWrite && { id: 'reply', label: caps.quote === 'thread' ? t('Antworten') : t('Mit Zitat antworten'), run: () => ctx.reply(message) },
    { id: 'forward', label: t('Weiterleiten'), run: () => ctx.forward(message) },
    hasText && ctx.onShareMail && { id: 'mail', label: t('Als E-Mail weiterleiten'), run: () => ctx.onShareMail!(t('Chat mit {name}', { name: ctx.room.title }), shareBody(message)) },
    MENU_SEPARATOR,
    hasText && { id: 'copy', label: t('Text kopieren'), run: () => void copyText(message.text, t('Text kopiert')).catch(() => ctx.onError(t('Kopieren nicht möglich'))) },
    !!message.webUrl && { id: 'link', label: t('Link kopieren'), run: () => void copyText(message.webUrl!, t('Link kopiert')).catch(() => ctx.onError(t('Kopieren nicht möglich'))) },
    hasText && { id: 'translate', label: ctx.translated.has(message.id) ? t('Übersetzung ausblenden') : t('Übersetzen'), run: () => ctx.toggleTranslation(message) },
    MENU_SEPARATOR,
    hasText && addTask && { id: 'task', label: t('Als Aufgabe anlegen'), run: () => addTask((message.text.split('\n')[0] ?? '').slice(0, 120) || t('Chat-Nachricht'), shareBody(message)) },
    { id: 'save', label: ctx.saved.has(message.id) ? t('Nicht mehr merken') : t('Diese Nachricht merken'), run: () => ctx.toggleSaved(message.id) },
    caps.pin && {
      id: 'pin',
      label: ctx.pins.some((entry) => entry.messageId === message.id) ? t('Lösen') : t('Für alle anheften'),
      run: () => void togglePin(ctx, message),
    },
    { id: 'unread', label: t('Ab hier als ungelesen markieren'), run: () => unreadFrom(ctx, message) },
    MENU_SEPARATOR,
    own && hasText && caps.edit && { id: 'edit', label: t('Bearbeiten'), run: () => ctx.edit(message.id) },
    own && caps.delete && { id: 'delete', label: t('Löschen'), danger: true, run: () => void remove(ctx, message) },
  ];
}
