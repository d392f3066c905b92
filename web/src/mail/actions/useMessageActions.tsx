/**
 * The main screen's message actions: the action context of the message
 * menu, the rows' quick actions and swipe extras, the row menu, dropping
 * mails on a folder, the bulk bar's actions, permanent deletion, the
 * picker palettes and the date-time picker. Every action goes through the
 * engine and ends in one toast whose undo takes it back; the selection moves on when the selected
 * mail leaves the list. The screen's state arrives in `input` on every
 * render and is read through a ref, so the callbacks handed out stay stable.
 */
import { useCallback, useMemo, useRef, useState, type ReactNode } from 'react';
import { isNarrowScreen, openContextMenu, type MenuAnchor } from '../../ui/contextMenu.tsx';
import { ask } from '../../ui/dialogs.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import { getPref } from '../../core/prefs.ts';
import type { Notify } from '../../ui/toasts.tsx';
import { recordUsage } from '../../core/usage.ts';
import type { ComposeRequest } from '../../compose/replyContext.ts';
import { NOOP_UNDO } from '../../store/engine.ts';
import type { Services } from '../../services/contracts.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { normalizeAddress } from '../../store/screening.ts';
import { folderPathLabel } from '../../store/folderTree.ts';
import type { Conversation } from '../listLogic.ts';
import { teamIdentity } from '../../team/identity.ts';
import { lazyModule } from '../../ui/lazyView.tsx';
import type { MessageActionContext, QuickKind } from './messageMenu.ts';
import { PickerPalette, type PickerEntry } from './PickerPalette.tsx';
import { DateTimeDialog } from '../../keyboard/DateTimeDialog.tsx';
import { laterPresets, toastDate } from './presets.ts';
import { bulkReport, dropPlan, multiReport, nextSelection, notPossible, readAfterMove, runEach, type ActionReport, type MessageOp, type ShownRow } from './runner.ts';
import type { SwipeActionId } from './swipe.ts';

// The message menu's entry table loads with the first menu (or before, in idle time).
type MenuModule = typeof import('./messageMenu.ts');
const loadMessageMenu = lazyModule(() => import('./messageMenu.ts'));

export interface MessageActionsInput {
  services: Services;
  notify: Notify;
  online: boolean;
  folders: readonly MailFolder[];
  /** The folder the list shows, when it shows one. */
  folder: MailFolder | undefined;
  shownMessages: readonly MailMessage[] | undefined;
  conversations: readonly Conversation[] | undefined;
  selectedId: string | undefined;
  select(id: string | undefined): void;
  checked: ReadonlySet<string>;
  clearChecked(): void;
  ownAddresses: readonly string[];
  categories: readonly { name: string; color: string }[];
  isMuted(message: MailMessage): boolean;
  toggleMute(message: MailMessage): void;
  decideSenders(addresses: string[], status: 'accepted' | 'blocked'): void;
  reportPhishing?(message: MailMessage): void;
  reply(message: MailMessage, all?: boolean): void;
  forward(message: MailMessage): void;
  editDraft(message: MailMessage): void;
  openCompose(request: ComposeRequest): void;
  search(query: string): void;
  print?(message: MailMessage): void;
  sectionFrom?(message: MailMessage, kind: 'sender' | 'domain'): void;
  /** The rule and sweep dialogs. */
  createRule?(message: MailMessage): void;
  sweep?(message: MailMessage): void;
  /** Creates a folder for the move picker (online only). */
  createFolder?(accountId: string, name: string): Promise<MailFolder>;
  /** Takes the mail over as a task. */
  addTask?(message: MailMessage): void;
  /** Files the mail as a Notion page (while Notion is connected). */
  saveToNotion?(message: MailMessage): void;
  /** The DATEV drops and the send of mails' receipts to one of them. */
  datevTargets?: readonly { name: string; address: string }[];
  sendToDatev?(messages: readonly MailMessage[], target: { name: string; address: string }): void;
  /** The event editor: a meeting in answer to the mail, or an appointment from it. */
  replyWithMeeting?(message: MailMessage): void;
  newEvent?(message: MailMessage): void;
}

export interface MessageActions {
  context: MessageActionContext;
  quickAction(message: MailMessage, kind: QuickKind): void;
  openRowMenu(message: MailMessage, anchor: MenuAnchor): void;
  swipeExtra(message: MailMessage, action: SwipeActionId): void;
  dropMessages(ids: string[], folder: MailFolder): Promise<void>;
  bulk(kind: 'read' | 'unread' | 'flag' | 'archive' | 'delete' | 'deleteForever'): Promise<void>;
  bulkMove(folder: MailFolder): Promise<void>;
  single(kind: 'archive' | 'delete' | 'junk' | 'notJunk', message: MailMessage): Promise<void>;
  deleteForever(messages: readonly MailMessage[]): Promise<void>;
  openMovePicker(message: MailMessage | undefined): void;
  openSnoozePicker(message: MailMessage): void;
  /**
   * The command bar's own pickers: while the bar is shown it opens them
   * (its snooze picker with the free-text time, its folder picker with the
   * recent folders) and answers true; otherwise the picker palettes open.
   */
  barPickers: BarPickers;
  /** The choices of the command bar's pickers. */
  snoozeTo(message: MailMessage, at: Date): void;
  moveTo(message: MailMessage, folder: MailFolder): void;
  /** Creates a folder in the message's mailbox and moves the message there; throws what the picker shows. */
  /** Answers the new folder, or nothing where the mailbox cannot create folders. */
  createAndMove(message: MailMessage, name: string): Promise<MailFolder | undefined>;
  /** Where a message may be moved: its mailbox's folders except its own and drafts. */
  moveTargets(message: MailMessage): MailFolder[];
  /**
   * Settles once every action started so far has shown its toast: Strg+Z
   * waits for it, so that it never takes back the action before on another
   * mail while the one just started is still on its way to its undo.
   */
  settled(): Promise<void>;
  /** The open picker palette, if any. */
  ui: ReactNode;
}

export interface BarPickers {
  snooze?: (message: MailMessage) => boolean;
  move?: (message: MailMessage) => boolean;
}

const LABEL_ARCHIVED = 'Archiviert';
const LABEL_DELETED = 'Gelöscht';

export function useMessageActions(input: MessageActionsInput): MessageActions {
  const ref = useRef(input);
  ref.current = input;
  const [picker, setPicker] = useState<{ title: string; placeholder: string; entries: PickerEntry[]; create?: (name: string) => void } | null>(null);
  const [dateAsk, setDateAsk] = useState<{ title: string; pick: (at: Date) => void } | null>(null);
  const barPickers = useRef<BarPickers>({}).current;

  const api = useMemo((): Omit<MessageActions, 'ui'> => {
    const now = () => ref.current;
    const running = new Set<Promise<unknown>>();
    const track = <T,>(work: Promise<T>): Promise<T> => {
      running.add(work);
      void work.finally(() => running.delete(work)).catch(() => undefined);
      return work;
    };
    const settled = async () => {
      while (running.size > 0) await Promise.allSettled([...running]);
    };
    const engine = () => now().services.engine;
    const error = (err: unknown) => now().notify(errorMessage(err), undefined, undefined, { tone: 'error' });
    let menuTicket = 0;
    const report = (r: ActionReport) => now().notify(r.text, r.undo ? () => void r.undo!().catch(error) : undefined, undefined, r.tone ? { tone: r.tone } : undefined);

    const rows = (): ShownRow[] => {
      const { conversations, shownMessages } = now();
      if (conversations) return conversations.map((c) => ({ id: c.latest.id, ids: c.messages.map((m) => m.id) }));
      return (shownMessages ?? []).map((m) => ({ id: m.id, ids: [m.id] }));
    };
    const membersOf = (message: MailMessage): MailMessage[] => {
      const conversation = now().conversations?.find((c) => c.messages.some((m) => m.id === message.id));
      return conversation ? conversation.messages : [message];
    };
    /** Moves the selection on when it is among the leaving ids. */
    const leaveSelection = (leaving: ReadonlySet<string>) => {
      const { selectedId, select } = now();
      if (selectedId === undefined || !leaving.has(selectedId)) return;
      const shown = rows().filter((row) => row.ids.includes(selectedId) || !row.ids.every((id) => leaving.has(id)));
      select(nextSelection(shown, selectedId, readAfterMove(getPref('afterMove'))));
    };
    const purging = (message: MailMessage) => {
      const role = now().folders.find((f) => f.id === message.folderId)?.role;
      return role === 'trash' || role === 'junk';
    };

    /** One operation on one message: not possible, or done with an undo that reselects it. */
    const applyOne = async (message: MailMessage, label: string, op: MessageOp<MailMessage>, removes = true) => {
      const wasSelected = now().selectedId === message.id;
      const handle = await op(message);
      if (!handle) {
        now().notify(notPossible(label), undefined, undefined, { tone: 'error' });
        return;
      }
      if (removes) leaveSelection(new Set([message.id]));
      now().notify(label, () => {
        void handle.undo().then(() => {
          if (wasSelected) now().select(engine().currentId(message.id));
        }, error);
      });
    };
    const applyMany = async (label: string, op: MessageOp<MailMessage>, messages: readonly MailMessage[]) => {
      leaveSelection(new Set(messages.map((m) => m.id)));
      report(multiReport(label, await runEach(messages, op)));
    };

    const deleteForever = async (messages: readonly MailMessage[]) => {
      if (messages.length === 0) return;
      const confirmed = await ask({
        message:
          messages.length === 1
            ? t('Diese Mail endgültig löschen? Das lässt sich nicht rückgängig machen.')
            : t('Mails endgültig löschen: {n}? Das lässt sich nicht rückgängig machen.', { n: messages.length }),
        confirmLabel: t('Endgültig löschen'),
        cancelLabel: t('Abbrechen'),
        danger: true,
      });
      if (!confirmed) return;
      leaveSelection(new Set(messages.map((m) => m.id)));
      try {
        await engine().deletePermanently([...messages]);
        now().notify(t('Endgültig gelöscht: {n}', { n: messages.length }));
      } catch (err) {
        error(err);
      }
    };

    const removeOne = async (message: MailMessage, kind: 'archive' | 'delete') => {
      const label = t(kind === 'archive' ? LABEL_ARCHIVED : LABEL_DELETED);
      const wasSelected = now().selectedId === message.id;
      const row = rows().find((r) => r.ids.includes(message.id));
      if (wasSelected) leaveSelection(new Set([message.id]));
      try {
        const handle = kind === 'archive' ? await engine().archive(message) : await engine().delete(message);
        if (!handle) {
          if (wasSelected && row) now().select(message.id);
          now().notify(notPossible(t(kind === 'archive' ? 'Archivieren' : 'Löschen')), undefined, undefined, { tone: 'error' });
          return;
        }
        now().notify(label, () => void handle.undo().then(() => wasSelected && now().select(engine().currentId(message.id)), error));
      } catch (err) {
        error(err);
      }
    };

    /**
     * A flag change with its undo (the toast's, and Strg+Z's), as every flag
     * change has one: without it Strg+Z would take back the action before,
     * on another mail.
     */
    const flagWithUndo = async (targets: readonly MailMessage[], flag: boolean) => {
      const changed = targets.filter((m) => m.isFlagged !== flag);
      for (const m of changed) await engine().setFlag(m, flag);
      if (changed.length === 0) return;
      now().notify(t(flag ? 'Gekennzeichnet' : 'Kennzeichnung gelöscht'), () => {
        void (async () => {
          for (const m of [...changed].reverse()) {
            const row = await engine().db.getMessage(engine().currentId(m.id));
            if (row) await engine().setFlag(row, !flag);
          }
        })().catch(error);
      });
    };

    const quickAction = (message: MailMessage, kind: QuickKind) => {
      const members = membersOf(message);
      void track((async () => {
        try {
          if (kind === 'archive') recordUsage('MAIL-006');
          if (kind === 'delete') recordUsage('MAIL-007');
          if (kind === 'flag') recordUsage('MAIL-010');
          if (kind === 'delete' && purging(message)) return deleteForever(members);
          if (members.length > 1) {
            if (kind === 'read') {
              const read = members.some((m) => !m.isRead);
              for (const m of members) if (m.isRead !== read) await engine().setRead(m, read);
            } else if (kind === 'flag') {
              await flagWithUndo(members, !members.some((m) => m.isFlagged));
            } else if (kind === 'pin') {
              const pin = !members.some((m) => m.isPinned === true);
              for (const m of members) if ((m.isPinned === true) !== pin) await engine().setPinned(m, pin);
            } else {
              await applyMany(t(kind === 'archive' ? LABEL_ARCHIVED : LABEL_DELETED), (m) => (kind === 'archive' ? engine().archive(m) : engine().delete(m)), members);
            }
            return;
          }
          if (kind === 'read') await engine().setRead(message, !message.isRead);
          else if (kind === 'flag') await flagWithUndo([message], !message.isFlagged);
          else if (kind === 'pin') await engine().setPinned(message, message.isPinned !== true);
          else await removeOne(message, kind);
        } catch (err) {
          error(err);
        }
      })());
    };

    const checkedInOrder = (): MailMessage[] => {
      const { checked, shownMessages } = now();
      return (shownMessages ?? []).filter((m) => checked.has(m.id));
    };

    const context: MessageActionContext = {
      get engine() {
        return engine();
      },
      get online() {
        return now().online;
      },
      get folders() {
        return now().folders;
      },
      get categories() {
        return now().categories;
      },
      get notify() {
        return now().notify;
      },
      get purgeFolder() {
        const role = now().folder?.role;
        return role === 'trash' || role === 'junk';
      },
      get accountId() {
        return now().services.account.id;
      },
      get team() {
        const services = now().services;
        return services.sharedAccounts.length > 0 ? { accountIds: services.sharedAccounts.map((a) => a.id), me: teamIdentity(services) } : undefined;
      },
      checkedMessages: checkedInOrder,
      membersOf,
      isMine: (m) => now().ownAddresses.some((a) => normalizeAddress(a) === normalizeAddress(m.from.address)),
      isMuted: (m) => now().isMuted(m),
      isDraft: (m) => now().folders.find((f) => f.id === m.folderId)?.role === 'drafts',
      select: (id) => now().select(id),
      clearChecked: () => now().clearChecked(),
      reply: (m, all) => now().reply(m, all),
      forward: (m) => now().forward(m),
      openCompose: (request) => now().openCompose(request),
      editDraft: (m) => now().editDraft(m),
      quickAction,
      applyOne: (m, label, op) => track(applyOne(m, label, op)),
      applyMany: (label, op, messages) => track(applyMany(label, op, messages)),
      deleteForever: (ms) => void deleteForever(ms),
      toggleMute: (m) => now().toggleMute(m),
      decideSenders: (addresses, status) => now().decideSenders(addresses, status),
      search: (q) => now().search(q),
      readerCommands: true,
      moveOther: (m) => openMovePicker(m),
      snoozeCustom: (m) => openSnoozePicker(m),
      pickDate: (title, pick) => setDateAsk({ title, pick }),
    };
    Object.defineProperty(context, 'reportPhishing', { get: () => now().reportPhishing, enumerable: true });
    Object.defineProperty(context, 'print', { get: () => now().print, enumerable: true });
    Object.defineProperty(context, 'sectionFrom', { get: () => now().sectionFrom, enumerable: true });
    Object.defineProperty(context, 'createRule', { get: () => now().createRule, enumerable: true });
    Object.defineProperty(context, 'sweep', { get: () => now().sweep, enumerable: true });
    Object.defineProperty(context, 'addTask', { get: () => now().addTask, enumerable: true });
    Object.defineProperty(context, 'saveToNotion', { get: () => now().saveToNotion, enumerable: true });
    Object.defineProperty(context, 'datevTargets', { get: () => now().datevTargets, enumerable: true });
    Object.defineProperty(context, 'sendToDatev', { get: () => now().sendToDatev, enumerable: true });
    Object.defineProperty(context, 'replyWithMeeting', { get: () => now().replyWithMeeting, enumerable: true });
    Object.defineProperty(context, 'newEvent', { get: () => now().newEvent, enumerable: true });

    const openRowMenu = (message: MailMessage, anchor: MenuAnchor) => {
      const { checked, selectedId, select } = now();
      const amongChecked = checked.size > 1 && checked.has(message.id);
      if (!amongChecked && !isNarrowScreen() && selectedId !== message.id) select(message.id);
      const show = ({ messageMenu }: MenuModule) => {
        const { title, items } = messageMenu(context, message);
        openContextMenu(items, anchor, { title, label: t('Aktionen für diese Mail') });
      };
      const loaded = loadMessageMenu.loaded();
      if (loaded) return show(loaded);
      // While the table loads, only the latest request opens, and a key or a
      // click in between (Escape, another row) drops it: a menu must not pop
      // up after the user went on.
      const ticket = ++menuTicket;
      const drop = () => {
        if (ticket === menuTicket) menuTicket++;
      };
      const listening = { capture: true } as const;
      window.addEventListener('keydown', drop, listening);
      window.addEventListener('pointerdown', drop, listening);
      const done = () => {
        window.removeEventListener('keydown', drop, listening);
        window.removeEventListener('pointerdown', drop, listening);
      };
      loadMessageMenu().then(
        (module) => {
          done();
          if (ticket === menuTicket) show(module);
        },
        (err: unknown) => {
          done();
          error(err);
        },
      );
    };

    /** The picker's choice: several members as a multi action, else a single action. */
    const runChoice = (message: MailMessage, label: string, op: MessageOp<MailMessage>) => {
      const members = membersOf(message);
      void track(members.length > 1 ? applyMany(label, op, members) : applyOne(message, label, op)).catch(error);
    };

    const moveTargetsOf = (message: MailMessage) =>
      now().folders.filter((f) => f.accountId === message.accountId && f.id !== message.folderId && f.role !== 'drafts');

    const moveTo = (message: MailMessage, folder: MailFolder) => {
      recordUsage('MAIL-018');
      runChoice(message, t('Verschoben nach „{folder}“', { folder: folder.name }), (m) => engine().move(m, folder));
    };
    const snoozeTo = (message: MailMessage, at: Date) => {
      recordUsage('MAIL-012');
      runChoice(message, t('Erinnerung am {date}', { date: toastDate(at) }), (m) => engine().snooze(m, at));
    };
    const createAndMove = async (message: MailMessage, name: string) => {
      const create = now().createFolder;
      if (!create) return undefined;
      if (!now().online) throw new Error(t('Ordner lassen sich nur mit Internetverbindung anlegen.'));
      const folder = await create(message.accountId, name);
      now().notify(t('Ordner „{name}“ angelegt', { name }));
      moveTo(message, folder);
      return folder;
    };

    function openMovePicker(message: MailMessage | undefined) {
      if (!message) {
        now().notify(t('Bitte zuerst eine Mail wählen.'), undefined, undefined, { tone: 'error' });
        return;
      }
      if (barPickers.move?.(message)) return;
      const folders = now().folders;
      const move = (folder: MailFolder) => moveTo(message, folder);
      setPicker({
        title: t('Verschieben nach …'),
        placeholder: t('Ordner suchen …'),
        entries: moveTargetsOf(message).map((f) => ({ id: f.id, label: folderPathLabel(f, folders), run: () => move(f) })),
        ...(now().createFolder ? { create: (name: string) => void createAndMove(message, name).catch(error) } : {}),
      });
    }

    function openSnoozePicker(message: MailMessage) {
      if (barPickers.snooze?.(message)) return;
      setPicker({
        title: t('Zurückstellen bis …'),
        placeholder: t('Zurückstellen bis …'),
        entries: laterPresets(new Date()).map((p) => ({
          id: p.id,
          label: t(p.label),
          detail: p.detail,
          run: () => snoozeTo(message, p.at),
        })),
      });
    }

    const swipeExtra = (message: MailMessage, action: SwipeActionId) => {
      if (action === 'mute') now().toggleMute(message);
      else if (action === 'snooze') openSnoozePicker(message);
      else if (action === 'move') openMovePicker(message);
    };

    const dropMessages = async (ids: string[], folder: MailFolder) => {
      const found = (await engine().db.getMessages(ids)).filter((m): m is MailMessage => m !== undefined);
      const { moving, otherAccount } = dropPlan(found, folder);
      if (otherAccount) now().notify(t('Mails lassen sich nur innerhalb desselben Postfachs verschieben.'), undefined, undefined, { tone: 'error' });
      if (moving.length === 0) return;
      const result = await runEach(moving, (m) => engine().move(m, folder));
      now().clearChecked();
      const { selectedId } = now();
      if (selectedId !== undefined && moving.some((m) => m.id === selectedId)) now().select(undefined);
      const label =
        result.done === 1 ? t('Verschoben nach „{folder}“', { folder: folder.name }) : t('{n} Mails verschoben nach „{folder}“', { n: result.done, folder: folder.name });
      if (result.error !== undefined) report(multiReport(t('Verschieben'), result));
      else report({ text: label, undo: multiReport(label, result).undo! });
    };

    const bulkRun = async (label: string, op: MessageOp<MailMessage>, undoable: boolean) => {
      const list = checkedInOrder();
      if (list.length === 0) return;
      leaveSelection(new Set(list.map((m) => m.id)));
      now().clearChecked();
      report(bulkReport(label, await runEach(list, op), undoable));
    };
    const done = (run: (m: MailMessage) => Promise<void>): MessageOp<MailMessage> => async (m) => {
      await run(m);
      return NOOP_UNDO;
    };

    const bulk: MessageActions['bulk'] = async (kind) => {
      if (kind === 'read') return bulkRun(t('Als gelesen markiert'), done((m) => engine().setRead(m, true)), false);
      if (kind === 'unread') return bulkRun(t('Als ungelesen markiert'), done((m) => engine().setRead(m, false)), false);
      if (kind === 'flag') return bulkRun(t('Gekennzeichnet'), done((m) => engine().setFlag(m, true)), false);
      if (kind === 'archive') return bulkRun(t(LABEL_ARCHIVED), (m) => engine().archive(m), true);
      if (kind === 'delete') return bulkRun(t(LABEL_DELETED), (m) => engine().delete(m), true);
      const list = checkedInOrder();
      now().clearChecked();
      return deleteForever(list);
    };
    const bulkMove = (folder: MailFolder) => bulkRun(t('Verschoben nach „{folder}“', { folder: folder.name }), (m) => engine().move(m, folder), true);

    const single: MessageActions['single'] = async (kind, message) => {
      try {
        if (kind === 'archive' || kind === 'delete') return quickAction(message, kind);
        const who = message.from.address;
        const op: MessageOp<MailMessage> = kind === 'junk' ? (m) => engine().markJunk(m) : (m) => engine().markNotJunk(m);
        const label =
          kind === 'junk'
            ? t('Als Spam markiert – Mails von {who} gehen künftig in „Junk-E-Mail“', { who })
            : t('Kein Spam – {who} gilt jetzt als vertrauenswürdig, die Mail liegt im Posteingang', { who });
        await applyOne(message, label, op);
      } catch (err) {
        error(err);
      }
    };

    return {
      context,
      quickAction,
      openRowMenu,
      swipeExtra,
      dropMessages: (ids, folder) => track(dropMessages(ids, folder)),
      bulk: (kind) => track(bulk(kind)),
      bulkMove: (folder) => track(bulkMove(folder)),
      single: (kind, message) => track(single(kind, message)),
      deleteForever,
      openMovePicker,
      openSnoozePicker,
      barPickers,
      snoozeTo,
      moveTo,
      createAndMove,
      moveTargets: moveTargetsOf,
      settled,
    };
  }, []);

  const closePicker = useCallback(() => setPicker(null), []);
  const closeDate = useCallback(() => setDateAsk(null), []);
  const ui = (
    <>
      {picker && (
        <PickerPalette
          title={picker.title}
          placeholder={picker.placeholder}
          entries={picker.entries}
          onClose={closePicker}
          {...(picker.create ? { onCreate: picker.create } : {})}
        />
      )}
      {dateAsk && <DateTimeDialog title={dateAsk.title} onClose={closeDate} onPick={dateAsk.pick} />}
    </>
  );
  return { ...api, ui };
}
