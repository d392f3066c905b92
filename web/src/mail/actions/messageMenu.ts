/**
 * The menu of one message or of the checked messages: the entry table and
 * what each entry does. The controller (the main screen's action context)
 * gives the engine, the selection and the screen's own actions; an entry
 * whose action the controller lacks gets no handler, and the shared menu
 * leaves it out — so features that are not there yet (tasks, rules, other
 * integrations) simply don't show, and appear once a handler is given.
 */
import { MENU_SEPARATOR, type MenuItem } from '../../ui/contextMenu.tsx';
import { bytesToBase64 } from '../../core/base64.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { saveFile } from '../../files/files.ts';
import type { ComposeRequest, OutAttachment } from '../../compose/replyContext.ts';
import type { Notify } from '../../ui/toasts.tsx';
import type { MailEngine } from '../../store/engine.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { normalizeAddress } from '../../store/screening.ts';
import { readerOffersUnsubscribe, runReaderCommand } from '../reader/readerCommands.ts';
import { emlFileName, flagDuePresets, laterPresets, moveTargets, replyReminderPresets, senderSearches, toastDate, type DatePreset } from './presets.ts';
import type { MessageOp } from './runner.ts';
import { teamMenuEntry, type ReaderField } from './teamMenu.ts';
import type { TeamIdentity } from '../../team/presence.ts';

export type QuickKind = 'read' | 'flag' | 'pin' | 'archive' | 'delete';

export const TEXT_NO_RAW = 'Dieses Postfach liefert die Originaldatei nicht.';
export const DUE_NOTE = 'Fällig';

/** What the main screen hands to the menu; optional members switch entries on. */
export interface MessageActionContext {
  engine: MailEngine;
  online: boolean;
  folders: readonly MailFolder[];
  categories: readonly { name: string; color: string }[];
  checkedMessages(): MailMessage[];
  membersOf(message: MailMessage): MailMessage[];
  isMine(message: MailMessage): boolean;
  isMuted(message: MailMessage): boolean;
  isDraft(message: MailMessage): boolean;
  /** The current folder is trash or junk. */
  purgeFolder: boolean;
  notify: Notify;
  select(id: string | undefined): void;
  clearChecked(): void;
  reply(message: MailMessage, all?: boolean): void;
  forward(message: MailMessage): void;
  openCompose(request: ComposeRequest): void;
  editDraft(message: MailMessage): void;
  replyWithMeeting?(message: MailMessage): void;
  quickAction(message: MailMessage, kind: QuickKind): void;
  applyOne(message: MailMessage, label: string, op: MessageOp<MailMessage>): Promise<void>;
  applyMany(label: string, op: MessageOp<MailMessage>, messages: readonly MailMessage[]): Promise<void>;
  deleteForever(messages: readonly MailMessage[]): void;
  toggleMute(message: MailMessage): void;
  decideSenders(addresses: string[], status: 'accepted' | 'blocked'): void;
  reportPhishing?(message: MailMessage): void;
  moveOther?(message: MailMessage): void;
  snoozeCustom?(message: MailMessage): void;
  /** The date-time picker; it hands a chosen future time to `pick`. */
  pickDate?(title: string, pick: (at: Date) => void): void;
  search(query: string): void;
  print?(message: MailMessage): void;
  createRule?(message: MailMessage): void;
  sweep?(message: MailMessage): void;
  sectionFrom?(message: MailMessage, kind: 'sender' | 'domain'): void;
  addTask?(message: MailMessage): void;
  newEvent?(message: MailMessage): void;
  saveToNotion?(message: MailMessage): void;
  /** The DATEV upload drops, and the send of the targets' receipts to one of them. */
  datevTargets?: readonly { name: string; address: string }[];
  sendToDatev?(messages: readonly MailMessage[], target: { name: string; address: string }): void;
  accountId: string;
  /** The mail is the reader's and sends "quorvel:reader-command" there. */
  readerCommands?: boolean;
  /** Shared mailboxes: their accounts and who the user is there; switches on the team submenu. */
  team?: { accountIds: readonly string[]; me: TeamIdentity };
  focusReader?(field: ReaderField): void;
  now?(): Date;
}

/** The menu acts on every checked message when the clicked one is among several; else on it and its members. */
export function menuTargets(context: Pick<MessageActionContext, 'checkedMessages' | 'membersOf'>, message: MailMessage): { targets: MailMessage[]; several: boolean } {
  const checked = context.checkedMessages();
  if (checked.length > 1 && checked.some((m) => m.id === message.id)) return { targets: checked, several: true };
  const members = context.membersOf(message);
  return { targets: members.length > 0 ? members : [message], several: false };
}

function tri(values: readonly boolean[]): boolean | 'mixed' {
  if (values.every(Boolean)) return true;
  if (values.some(Boolean)) return 'mixed';
  return false;
}

/** Forwarding as attachments: the raw files, or the notice when a mailbox gives none. */
async function forwardAsAttachment(context: MessageActionContext, targets: readonly MailMessage[]): Promise<void> {
  const attachments: OutAttachment[] = [];
  for (const target of targets) {
    const raw = await context.engine.getRawMessage(target);
    if (!raw || raw.length === 0) {
      context.notify(t(TEXT_NO_RAW), undefined, undefined, { tone: 'error' });
      return;
    }
    attachments.push({ name: emlFileName(target.subject), contentType: 'message/rfc822', contentBase64: bytesToBase64(raw) });
  }
  const subject = targets.length === 1 ? 'WG: ' + (targets[0]!.subject || t('(kein Betreff)')) : t('WG: {n} E-Mails', { n: targets.length });
  context.openCompose({ init: { subject, body: '', attachments }, accountId: targets[0]?.accountId ?? context.accountId });
}

async function saveEml(context: MessageActionContext, message: MailMessage): Promise<void> {
  const raw = await context.engine.getRawMessage(message);
  if (!raw || raw.length === 0) {
    context.notify(t(TEXT_NO_RAW), undefined, undefined, { tone: 'error' });
    return;
  }
  await saveFile(emlFileName(message.subject), 'message/rfc822', raw);
}

interface FlagMemory {
  message: MailMessage;
  flagged: boolean;
  reminderAt: string | null;
  reminderNote: string | undefined;
}

/** Flags (with a due date), marks done or clears, remembering enough to undo all of it. */
async function changeFlags(context: MessageActionContext, targets: readonly MailMessage[], change: { flag: boolean; due?: Date }, text: string): Promise<void> {
  const { engine } = context;
  const due = t(DUE_NOTE);
  const memory: FlagMemory[] = [];
  for (const target of targets) {
    const row = (await engine.db.getMessage(target.id)) ?? target;
    memory.push({ message: row, flagged: row.isFlagged, reminderAt: row.reminderAt ?? null, reminderNote: row.reminderNote });
    if (change.flag && change.due) await engine.setReminder(row, change.due, due);
    if (!change.flag && row.reminderAt && row.reminderNote === due) await engine.setReminder(row, null);
    await engine.setFlag(row, change.flag);
  }
  context.notify(text, () => {
    void (async () => {
      for (const entry of memory.reverse()) {
        const row = (await engine.db.getMessage(entry.message.id)) ?? entry.message;
        await engine.setFlag(row, entry.flagged);
        if (row.reminderAt !== (entry.reminderAt ?? undefined) || row.reminderNote !== entry.reminderNote) {
          await engine.setReminder(row, entry.reminderAt, entry.reminderNote);
        }
      }
    })();
  });
}

async function setReadAll(context: MessageActionContext, targets: readonly MailMessage[], read: boolean, several: boolean): Promise<void> {
  const changed = targets.filter((m) => m.isRead !== read);
  for (const target of changed) await context.engine.setRead(target, read);
  if (changed.length > 1 || several) {
    context.notify(read ? t('Als gelesen markiert: {n}', { n: changed.length }) : t('Als ungelesen markiert: {n}', { n: changed.length }), () => {
      void (async () => {
        for (const target of changed) await context.engine.setRead(target, !read);
      })();
    });
  }
}

async function setCategoryAll(context: MessageActionContext, targets: readonly MailMessage[], name: string | null, add: boolean): Promise<void> {
  // Each change starts from the stored list, which may be ahead of the shown one.
  const before: { message: MailMessage; list: string[] }[] = [];
  for (const message of targets) {
    await context.engine.updateCategories(message, (list) => {
      before.push({ message, list: [...list] });
      return name === null ? [] : add ? (list.includes(name) ? list : [...list, name]) : list.filter((c) => c !== name);
    });
  }
  const text = name === null ? t('Alle Kategorien entfernt') : add ? t('Kategorie „{name}“ zugeordnet', { name }) : t('Kategorie „{name}“ entfernt', { name });
  context.notify(text, () => {
    void (async () => {
      for (const { message, list } of before) await context.engine.setCategories(message, list);
    })();
  });
}

/** Runs a handler and shows its failure as an error toast. */
function guarded(context: MessageActionContext, run: () => unknown): () => void {
  return () => {
    void (async () => {
      try {
        await run();
      } catch (err) {
        context.notify(errorMessage(err), undefined, undefined, { tone: 'error' });
      }
    })();
  };
}

function presetEntries(prefix: string, presets: readonly DatePreset[], run: (at: Date) => unknown): MenuItem[] {
  return presets.map((p) => ({ id: prefix + p.id, label: t(p.label), detail: p.detail, run: () => run(p.at) }));
}

/** „An DATEV senden“ for one mail or the checked ones: straight to the one DATEV drop, else a choice of them. */
function datevEntry(context: MessageActionContext, targets: MailMessage[]): MenuItem | false {
  const drops = context.datevTargets ?? [];
  if (!context.sendToDatev || drops.length === 0) return false;
  const send = (drop: { name: string; address: string }) => () => context.sendToDatev!(targets, drop);
  if (drops.length === 1) return { id: 'datev', label: t('An DATEV senden'), run: send(drops[0]!) };
  return { id: 'datev', label: t('An DATEV senden'), submenu: drops.map((drop, i) => ({ id: 'datev-' + i, label: drop.name, detail: drop.address, run: send(drop) })) };
}

/** The title and entries of the message menu for `message`. */
export function messageMenu(context: MessageActionContext, message: MailMessage): { title: string; items: MenuItem[] } {
  const { targets, several } = menuTargets(context, message);
  const now = context.now?.() ?? new Date();
  const single = !several;
  const draft = single && context.isDraft(message);
  const one = single && !draft;
  const folder = context.folders.find((f) => f.id === message.folderId);
  const role = folder?.role;
  const mine = single && context.isMine(message);
  const read = tri(targets.map((m) => m.isRead));
  const flagged = tri(targets.map((m) => m.isFlagged));
  const pinned = tri(targets.map((m) => m.isPinned === true));
  const g = (run: () => unknown) => guarded(context, run);
  const apply = (label: string, op: MessageOp<MailMessage>) =>
    g(() => (targets.length === 1 ? context.applyOne(targets[0]!, label, op) : context.applyMany(label, op, targets)));
  const name = message.from.name || message.from.address;
  const address = message.from.address;
  const searches = address ? senderSearches(address, message.subject) : undefined;
  const offline = context.online ? undefined : t('Offline nicht verfügbar');
  const dueText = (at: Date) => t('Gekennzeichnet – fällig {date}', { date: toastDate(at) });
  const selectThen = (cmd: 'note' | 'unsubscribe' | 'translate') => () => {
    context.select(message.id);
    runReaderCommand(message.id, cmd);
  };
  const blockAddresses = [...new Set(targets.filter((m) => !context.isMine(m)).map((m) => normalizeAddress(m.from.address)).filter((a) => a !== ''))];
  const moveList = moveTargets(context.folders, message.folderId);
  const someCategory = targets.some((m) => (m.categories ?? []).length > 0);
  const conversation = context.membersOf(message);

  const items: MenuItem[] = [
    draft && { id: 'edit-draft', label: t('Entwurf bearbeiten'), run: () => context.editDraft(message) },
    MENU_SEPARATOR,
    one && { id: 'reply', label: t('Antworten'), run: () => context.reply(message) },
    one && { id: 'reply-all', label: t('Allen antworten'), run: () => context.reply(message, true) },
    one && { id: 'forward', label: t('Weiterleiten'), run: () => context.forward(message) },
    !draft && {
      id: 'forward-attachment',
      label: targets.length > 1 ? t('Als Anlagen weiterleiten') : t('Als Anlage weiterleiten'),
      ...(offline ? { disabled: offline } : {}),
      run: g(() => forwardAsAttachment(context, targets)),
    },
    one && context.replyWithMeeting && { id: 'reply-meeting', label: t('Mit Besprechung antworten'), run: () => context.replyWithMeeting!(message) },
    MENU_SEPARATOR,
    read !== false && {
      id: 'unread',
      label: t('Als ungelesen markieren'),
      run: g(() => (single && targets.length === 1 ? context.quickAction(message, 'read') : setReadAll(context, targets, false, several))),
    },
    read !== true && {
      id: 'read',
      label: t('Als gelesen markieren'),
      run: g(() => (single && targets.length === 1 ? context.quickAction(message, 'read') : setReadAll(context, targets, true, several))),
    },
    !draft && {
      id: 'flag',
      label: flagged === true ? t('Kennzeichnung') : t('Kennzeichnen'),
      submenu: [
        ...presetEntries('flag-', flagDuePresets(now), (at) => g(() => changeFlags(context, targets, { flag: true, due: at }, dueText(at)))()),
        { id: 'flag-none', label: t('Ohne Datum'), run: g(() => changeFlags(context, targets, { flag: true }, t('Gekennzeichnet'))) },
        context.pickDate && {
          id: 'flag-date',
          label: t('Datum wählen …'),
          run: () => context.pickDate!(t('Fällig am …'), (at) => g(() => changeFlags(context, targets, { flag: true, due: at }, dueText(at)))()),
        },
        MENU_SEPARATOR,
        flagged !== false && { id: 'flag-done', label: t('Als erledigt markieren'), run: g(() => changeFlags(context, targets, { flag: false }, t('Als erledigt markiert'))) },
        flagged !== false && { id: 'flag-clear', label: t('Kennzeichnung löschen'), run: g(() => changeFlags(context, targets, { flag: false }, t('Kennzeichnung gelöscht'))) },
      ],
    },
    {
      id: 'pin',
      label: pinned === true ? t('Lösen') : t('Anheften'),
      run: g(async () => {
        if (single && targets.length === 1) return context.quickAction(message, 'pin');
        const next = pinned !== true;
        for (const target of targets) if ((target.isPinned === true) !== next) await context.engine.setPinned(target, next);
      }),
    },
    context.categories.length > 0 && {
      id: 'category',
      label: t('Kategorisieren'),
      submenu: [
        ...context.categories.map((c) => {
          const state = tri(targets.map((m) => (m.categories ?? []).includes(c.name)));
          return { id: 'category-' + c.name, label: t(c.name), color: c.color, checked: state, run: g(() => setCategoryAll(context, targets, c.name, state !== true)) };
        }),
        MENU_SEPARATOR,
        someCategory && { id: 'category-clear', label: t('Alle Kategorien entfernen'), run: g(() => setCategoryAll(context, targets, null, false)) },
      ],
    },
    one && teamMenuEntry(context, message),
    MENU_SEPARATOR,
    !draft &&
      role !== 'trash' && {
        id: 'snooze',
        label: t('Zurückstellen'),
        submenu: [
          ...presetEntries('snooze-', laterPresets(now), (at) =>
            apply(t('Erinnerung am {date}', { date: toastDate(at) }), (m) => context.engine.snooze(m, at))(),
          ),
          single && context.snoozeCustom && { id: 'snooze-custom', label: t('Datum und Uhrzeit wählen …'), run: () => context.snoozeCustom!(message) },
        ],
      },
    one && {
      id: 'remind',
      label: t('Erinnern'),
      submenu: [
        ...presetEntries('remind-', laterPresets(now), (at) =>
          g(async () => {
            const handle = await context.engine.setReminder(message, at);
            context.notify(t('Erinnerung am {date}', { date: toastDate(at) }), () => void handle.undo());
          })(),
        ),
        ...(mine
          ? ([
              MENU_SEPARATOR,
              { id: 'reply-header', label: t('Falls keine Antwort kommt:'), disabled: true, run: () => undefined },
              ...presetEntries('reply-', replyReminderPresets(now), (at) =>
                g(async () => {
                  const handle = await context.engine.setReplyReminder(message, at);
                  context.notify(t('Erinnerung, falls bis {date} keine Antwort', { date: toastDate(at) }), () => void handle.undo());
                })(),
              ),
            ] as MenuItem[])
          : []),
      ],
    },
    MENU_SEPARATOR,
    {
      id: 'move',
      label: t('Verschieben nach'),
      submenu: [
        ...moveList.map((f) => ({
          id: 'move-' + f.id,
          label: f.name,
          run: apply(t('Verschoben nach „{folder}“', { folder: f.name }), (m) => context.engine.move(m, f)),
        })),
        MENU_SEPARATOR,
        single && context.moveOther && { id: 'move-other', label: t('Anderer Ordner …'), run: () => context.moveOther!(message) },
      ],
    },
    !draft &&
      role !== 'archive' && {
        id: 'archive',
        label: t('Archivieren'),
        run: g(() => (single ? context.quickAction(message, 'archive') : context.applyMany(t('Archiviert'), (m) => context.engine.archive(m), targets))),
      },
    MENU_SEPARATOR,
    one && {
      id: 'conversation',
      label: t('Unterhaltung'),
      submenu: [
        conversation.length > 1 && {
          id: 'conversation-read',
          label: t('Alle als gelesen markieren ({n})', { n: conversation.length }),
          run: g(() => setReadAll(context, conversation, true, true)),
        },
        context.isMuted(message)
          ? { id: 'unmute', label: t('Ignorieren aufheben'), run: () => context.toggleMute(message) }
          : { id: 'mute', label: t('Ignorieren (stummschalten)'), detail: t('neue Antworten gleich ins Archiv'), run: () => context.toggleMute(message) },
      ],
    },
    one &&
      searches && {
        id: 'search',
        label: t('Suchen'),
        submenu: [
          { id: 'search-from', label: t('Alle Mails von {name} anzeigen', { name }), run: () => context.search(searches.from) },
          { id: 'search-with', label: t('Alle Mails mit {name} (von und an)', { name }), run: () => context.search(searches.with) },
          { id: 'search-attachments', label: t('Anhänge von {name}', { name }), run: () => context.search(searches.attachments) },
          searches.subject !== undefined && { id: 'search-subject', label: t('Mails mit gleichem Betreff'), run: () => context.search(searches.subject!) },
        ],
      },
    one &&
      !mine && {
        id: 'automate',
        label: t('Regeln und Aufräumen'),
        submenu: [
          context.createRule && { id: 'rule', label: t('Regel erstellen …'), run: () => context.createRule!(message) },
          context.sweep && { id: 'sweep', label: t('Aufräumen: Mails von {name} …', { name }), run: () => context.sweep!(message) },
          MENU_SEPARATOR,
          context.sectionFrom && { id: 'section-sender', label: t('Posteingangsbereich aus Absender'), run: () => context.sectionFrom!(message, 'sender') },
          context.sectionFrom && { id: 'section-domain', label: t('Posteingangsbereich aus Domain'), run: () => context.sectionFrom!(message, 'domain') },
        ],
      },
    MENU_SEPARATOR,
    one && {
      id: 'convert',
      label: t('Übernehmen als'),
      submenu: [
        context.addTask && { id: 'task', label: t('Aufgabe'), run: () => context.addTask!(message) },
        context.newEvent && { id: 'event', label: t('Termin'), run: () => context.newEvent!(message) },
        context.readerCommands && { id: 'note', label: t('Private Notiz zur Mail …'), run: selectThen('note') },
        context.saveToNotion && { id: 'notion', label: t('Notion-Seite'), run: () => context.saveToNotion!(message) },
      ],
    },
    !draft && datevEntry(context, targets),
    one && context.readerCommands && { id: 'translate', label: t('Übersetzen'), run: selectThen('translate') },
    single && context.print && { id: 'print', label: t('Drucken'), run: () => context.print!(message) },
    single && {
      id: 'save',
      label: t('Speichern als'),
      submenu: [
        { id: 'save-eml', label: t('E-Mail-Datei (.eml)'), ...(offline ? { disabled: offline } : {}), run: g(() => saveEml(context, message)) },
        context.print && {
          id: 'save-pdf',
          label: t('PDF (über Drucken)'),
          run: () => {
            context.notify(t('Im Druckfenster als Drucker „Als PDF speichern“ wählen.'));
            context.print!(message);
          },
        },
      ],
    },
    MENU_SEPARATOR,
    (several || !mine) && {
      id: 'junk-menu',
      label: t('Junk und Sicherheit'),
      submenu: [
        role === 'junk'
          ? { id: 'not-junk', label: t('Kein Junk (zurück in den Posteingang)'), run: apply(t('Kein Junk – zurück im Posteingang'), (m) => context.engine.markNotJunk(m)) }
          : {
              id: 'junk',
              label: t('Als Junk melden'),
              run: apply(
                t('Als Junk gemeldet – Mails von {who} gehen künftig in „Junk-E-Mail“', { who: several ? t('diesen Absendern') : address }),
                (m) => context.engine.markJunk(m),
              ),
            },
        single && context.reportPhishing && { id: 'phishing', label: t('Als Phishing melden'), run: () => context.reportPhishing!(message) },
        blockAddresses.length > 0 && {
          id: 'block',
          label: single ? t('{address} blockieren', { address }) : t('Absender blockieren'),
          run: () => context.decideSenders(blockAddresses, 'blocked'),
        },
        single && context.readerCommands && readerOffersUnsubscribe(message.id) && { id: 'unsubscribe', label: t('Abbestellen (Newsletter)'), run: selectThen('unsubscribe') },
      ],
    },
    !context.purgeFolder && {
      id: 'delete',
      label: t('Löschen'),
      run: g(() => (single ? context.quickAction(message, 'delete') : context.applyMany(t('Gelöscht'), (m) => context.engine.delete(m), targets))),
    },
    {
      id: 'delete-forever',
      label: t('Endgültig löschen …'),
      danger: true,
      run: () => {
        context.clearChecked();
        context.deleteForever(targets);
      },
    },
  ];
  const title = several ? t('{n} E-Mails ausgewählt', { n: targets.length }) : message.subject || t('(kein Betreff)');
  return { title, items };
}
