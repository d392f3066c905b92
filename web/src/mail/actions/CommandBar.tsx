/**
 * The command bar of the mail views: new mail and templates, then the
 * commands on the selected message (delete, archive or "Erledigt", junk,
 * report, move, reply, flag, pin, categories, reminder, read) and the
 * folder's own work ("Aufräumen", "Ordner leeren"). Buttons whose provider
 * is missing are not shown; the others are disabled while they have
 * nothing to act on.
 *
 * The bar scrolls sideways when it does not fit; before that it drops its
 * optional commands in three steps (the classes "cmd-opt-1" to "cmd-opt-3",
 * hidden by the style sheet per fit level). Its snooze and folder pickers
 * also open from the keys, the palette and the mail menus, which reach them
 * through the actions' `barPickers`.
 */
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { MENU_SEPARATOR, openContextMenu, type MenuItem } from '../../ui/contextMenu.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import type { Notify } from '../../ui/toasts.tsx';
import { recordUsage } from '../../core/usage.ts';
import type { MailEngine } from '../../store/engine.ts';
import { replyReminderDue } from '../../store/marks.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { cleanupMenu, emptyShownFolder } from './cleanup.ts';
import { laterPresets, toastDate } from './presets.ts';
import type { MessageActions } from './useMessageActions.tsx';
import { Icon, type IconName } from '../../ui/icons.tsx';
import { MoreCommandsMenu } from '../layout/MoreCommandsMenu.tsx';
import { FolderPicker } from '../../keyboard/pickers.tsx';
import { SnoozePicker } from '../../keyboard/timePickers.tsx';
import { folderPathLabel } from '../../store/folderTree.ts';

export interface CommandBarProps {
  actions: MessageActions;
  engine: MailEngine;
  notify: Notify;
  folder: MailFolder | undefined;
  message: MailMessage | undefined;
  /** The message is the user's own. */
  mine: boolean;
  checked: readonly MailMessage[];
  categories: readonly { name: string; color: string }[];
  folders: readonly MailFolder[];
  selectedId: string | undefined;
  select(id: string | undefined): void;
  compose(): void;
  reply(message: MailMessage, all?: boolean): void;
  forward(message: MailMessage): void;
  reportPhishing?(message: MailMessage): void;
  /** The templates dialog, once a provider exists. */
  onTemplates?: () => void;
  /** The rule dialog, once a provider exists. */
  onCreateRule?: (message: MailMessage) => void;
  /** The sweep dialog for a mail and the subscriptions dialog. */
  onSweep?: (message: MailMessage) => void;
  onNewsletters?: () => void;
  /** Extra entries (the view menu and the like). */
  children?: ReactNode;
}

/** Whether an element is laid out (the bar is hidden on phones). */
const shown = (element: HTMLElement | null) => element !== null && element.getClientRects().length > 0;

function Button({
  label,
  title,
  disabled,
  onClick,
  icon,
  opt,
  buttonRef,
}: {
  label: string;
  title?: string;
  disabled?: boolean;
  onClick(event: React.MouseEvent<HTMLButtonElement>): void;
  icon?: IconName;
  /** The fit level from which the bar leaves this command out. */
  opt?: 1 | 2 | 3;
  buttonRef?: React.RefObject<HTMLButtonElement | null>;
}) {
  return (
    <button ref={buttonRef} type="button" className={opt ? `cmd-opt-${opt}` : undefined} title={title ?? label} disabled={disabled} onClick={onClick}>
      {icon && <Icon name={icon} size={16} />}
      {label}
    </button>
  );
}

export function CommandBar(props: CommandBarProps) {
  const { actions, engine, notify, folder, message, checked } = props;
  const role = folder?.role;
  const purge = role === 'trash' || role === 'junk';
  const none = message === undefined;
  const guard = (run: () => Promise<unknown>) => void run().catch((err: unknown) => notify(errorMessage(err), undefined, undefined, { tone: 'error' }));
  const targets = checked.length > 0 ? checked : message ? [message] : [];
  const dueReply = message !== undefined && role === 'inbox' && replyReminderDue(message, Date.now());
  const menuAt = (event: React.MouseEvent<HTMLButtonElement>, items: MenuItem[], title: string) => openContextMenu(items, event.currentTarget, { title, sheet: false });

  // The pickers act on the mail they were opened for (a swiped row need not be the selected one).
  const moveButton = useRef<HTMLButtonElement>(null);
  const snoozeWrap = useRef<HTMLSpanElement>(null);
  // The snooze choices name their dates in words, which is slow to format:
  // made once a minute, not on every render of the main screen (a list that
  // reads its next rows renders it).
  const minute = Math.floor(Date.now() / 60_000);
  const snoozeOptions = useMemo(() => laterPresets(new Date()), [minute]); // eslint-disable-line react-hooks/exhaustive-deps
  const [moveFor, setMoveFor] = useState<MailMessage | undefined>();
  const [snoozeFor, setSnoozeFor] = useState<MailMessage | undefined>();
  const [snoozeSignal, setSnoozeSignal] = useState(0);
  useEffect(() => {
    const pickers = actions.barPickers;
    pickers.move = (m) => {
      if (!shown(moveButton.current)) return false;
      setMoveFor(m);
      return true;
    };
    pickers.snooze = (m) => {
      if (!shown(snoozeWrap.current)) return false;
      setSnoozeFor(m);
      setSnoozeSignal((n) => n + 1);
      return true;
    };
    return () => {
      delete pickers.move;
      delete pickers.snooze;
    };
  }, [actions]);
  useEffect(() => setSnoozeFor(undefined), [message?.id]);
  const moveChoices = moveFor
    ? actions.moveTargets(moveFor).map((f) => ({ id: f.id, path: folderPathLabel(f, props.folders, '/'), folder: f }))
    : [];

  const archive = () => {
    if (!message) return;
    if (dueReply) {
      guard(async () => {
        const handle = await engine.setReplyReminder(message, null);
        notify(t('Erinnerung erledigt'), () => void handle.undo());
      });
      return;
    }
    void actions.single('archive', message);
  };
  const categoryMenu = (): MenuItem[] => [
    ...props.categories.map((c) => {
      const all = targets.length > 0 && targets.every((m) => (m.categories ?? []).includes(c.name));
      return {
        id: 'cat-' + c.name,
        label: t(c.name),
        color: c.color,
        checked: all,
        run: () =>
          guard(async () => {
            // From the stored list, not the shown one: the list may not yet show a change made a moment ago.
            for (const m of targets) {
              await engine.updateCategories(m, (list) => (all ? list.filter((n) => n !== c.name) : list.includes(c.name) ? list : [...list, c.name]));
            }
          }),
      };
    }),
    MENU_SEPARATOR,
    { id: 'cat-clear', label: t('Alle Kategorien entfernen'), run: () => guard(async () => { for (const m of targets) await engine.setCategories(m, []); }) },
  ];
  const remindMenu = (m: MailMessage): MenuItem[] =>
    laterPresets(new Date()).map((p) => ({
      id: 'remind-' + p.id,
      label: t(p.label),
      detail: p.detail,
      run: () =>
        guard(async () => {
          const handle = await engine.setReminder(m, p.at);
          notify(t('Erinnerung am {date}', { date: toastDate(p.at) }), () => void handle.undo());
        }),
    }));
  const reportMenu = (m: MailMessage): MenuItem[] => [
    props.reportPhishing && { id: 'phishing', label: t('Phishing melden'), run: () => props.reportPhishing!(m) },
    role !== 'junk' && { id: 'junk', label: t('Junk-E-Mail melden'), run: () => void actions.single('junk', m) },
    role === 'junk' && { id: 'not-junk', label: t('Kein Spam'), run: () => void actions.single('notJunk', m) },
  ];

  return (
    <MoreCommandsMenu label={t('Befehle')} wrapClassName="commandbar" fitLevels={3}>
      <button type="button" className="primary" title={t('Neue E-Mail') + ' (N)'} onClick={props.compose}>
        <Icon name="draft" size={16} />
        {t('Neue E-Mail')}
      </button>
      {props.onTemplates && <Button label={t('Vorlagen')} opt={1} onClick={props.onTemplates} />}
      <Button
        label={purge ? t('Endgültig löschen') : t('Löschen')}
        icon="trash"
        disabled={none}
        onClick={() => message && void actions.single('delete', message)}
      />
      {role === 'inbox' && (folder?.totalCount ?? 0) > 0 && (
        <Button
          label={t('Aufräumen')}
          onClick={(event) =>
            menuAt(
              event,
              cleanupMenu({
                engine,
                notify,
                folder: folder!,
                sender: message && !props.mine ? message.from.address : undefined,
                selectedId: props.selectedId,
                ...(props.onSweep && message && !props.mine ? { sweep: () => props.onSweep!(message) } : {}),
                ...(props.onNewsletters ? { newsletters: props.onNewsletters } : {}),
                select: props.select,
              }),
              t('Aufräumen'),
            )
          }
        />
      )}
      {purge && (folder?.totalCount ?? 0) > 0 && (
        <Button label={t('Ordner leeren')} onClick={() => void emptyShownFolder({ engine, notify, folder: folder!, select: props.select })} />
      )}
      <Button
        label={dueReply ? t('Erledigt') : t('Archivieren')}
        title={dueReply ? t('Erinnerung erledigt') : t('Archivieren')}
        icon="archive"
        disabled={none}
        onClick={archive}
      />
      {role === 'junk' && <Button label={t('Kein Spam')} disabled={none} onClick={() => message && void actions.single('notJunk', message)} />}
      {props.onCreateRule && <Button label={t('Regel erstellen')} disabled={none} onClick={() => message && props.onCreateRule!(message)} />}
      {message && !props.mine && <Button label={t('Melden')} icon="junk" onClick={(event) => menuAt(event, reportMenu(message), t('Melden'))} />}
      <Button label={t('Verschieben …')} icon="folder" buttonRef={moveButton} onClick={() => (moveFor ? setMoveFor(undefined) : actions.openMovePicker(message))} />
      {(
        [
          ['Antworten', 'R', 'MAIL-001', (m: MailMessage) => props.reply(m), undefined],
          ['Allen antworten', 'A', 'MAIL-002', (m: MailMessage) => props.reply(m, true), 3],
          ['Weiterleiten', 'F', 'MAIL-003', (m: MailMessage) => props.forward(m), 3],
        ] as const
      ).map(([label, key, usage, run, opt]) => (
        <Button
          key={label}
          {...(opt ? { opt } : {})}
          label={t(label)}
          title={t(label) + ' (' + key + ')'}
          disabled={none}
          onClick={() => {
            if (!message) return;
            recordUsage(usage);
            run(message);
          }}
        />
      ))}
      <Button
        label={message?.isFlagged ? t('Kennzeichnung entfernen') : t('Kennzeichnen')}
        icon="flag"
        disabled={none}
        onClick={() => message && actions.quickAction(message, 'flag')}
      />
      <Button label={message?.isPinned ? t('Lösen') : t('Anheften')} icon="pin" opt={2} disabled={none} onClick={() => message && actions.quickAction(message, 'pin')} />
      {props.categories.length > 0 && (
        <Button label={t('Kategorisieren')} disabled={targets.length === 0} onClick={(event) => menuAt(event, categoryMenu(), t('Kategorisieren'))} />
      )}
      <Button label={t('Erinnern')} icon="reminder" disabled={none} onClick={(event) => message && menuAt(event, remindMenu(message), t('Erinnern'))} />
      <Button
        label={message && !message.isRead ? t('Gelesen') : t('Ungelesen')}
        icon="read"
        disabled={none}
        onClick={() => message && guard(() => engine.setRead(message, !message.isRead))}
      />
      <span ref={snoozeWrap} className="cmd-picker">
        <SnoozePicker
          label={t('Zurückstellen')}
          title={t('Zurückstellen …')}
          className="cmd-snooze"
          options={snoozeOptions}
          openSignal={snoozeSignal}
          disabled={none && snoozeFor === undefined}
          onPick={(at) => {
            const target = snoozeFor ?? message;
            setSnoozeFor(undefined);
            if (target) actions.snoozeTo(target, at);
          }}
        />
      </span>
      {props.children}
      {moveFor && (
        <FolderPicker
          anchor={moveButton}
          folders={moveChoices}
          onClose={() => setMoveFor(undefined)}
          onPick={(choice) => actions.moveTo(moveFor, choice.folder)}
          onCreate={(name) => actions.createAndMove(moveFor, name)}
        />
      )}
    </MoreCommandsMenu>
  );
}
