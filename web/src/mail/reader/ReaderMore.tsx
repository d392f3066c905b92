/**
 * The reading pane's "Mehr" panel: the further actions on the shown mail,
 * each present only when its handler or service is there ("Ablegen" with
 * one entry per mail drop, meeting reply, task, mute, private note,
 * unsubscribe, print, read aloud, the colour scheme, the text size, archive
 * and delete), and the category chips of the head, which show the first
 * three names and a "+" for the rest. The pane owns the state; these are
 * its drawings, kept apart so the pane stays one readable file.
 */
import type { MouseEvent, ReactNode } from 'react';
import { t } from '../../core/i18n.ts';
import { contextMenuProps, openContextMenu, type MenuItem } from '../../ui/contextMenu.tsx';
import { Icon, type IconName } from '../../ui/icons.tsx';
import { categoryChipMenu } from '../../ui/smallMenus.ts';
import type { MailMessage } from '../../store/types.ts';
import type { MailScheme } from './renderMail.ts';

const TEXT_FILE_AWAY = 'Ablegen';
const TEXT_FILE_AWAY_TITLE = 'Mail in Notion oder an eine Ablage-Adresse (z. B. autocrm, Evernote) senden';
const TEXT_TO_DROP = 'An {name} senden';
const TEXT_TO_DROP_HINT = 'Mail samt Anhängen an {name} senden ({address})';
const SHOWN_CHIPS = 3;

export interface MailDropOffer {
  name: string;
  address: string;
}

/** The "Ablegen" entries: Notion when connected, then one per offered drop. */
function fileAwayEntries(drops: readonly MailDropOffer[], send: (drop: MailDropOffer) => void, notion?: () => void): MenuItem[] {
  const toNotion: MenuItem[] = notion ? [{ id: 'notion', label: t('In Notion ablegen'), run: notion }] : [];
  return toNotion.concat(drops.map((drop, index) => ({
    id: 'drop-' + index,
    label: t(TEXT_TO_DROP, { name: drop.name }),
    detail: t(TEXT_TO_DROP_HINT, { name: drop.name, address: drop.address }),
    run: () => send(drop),
  })));
}

function Action({ icon, label, title, onClick, disabled, pressed }: {
  icon?: IconName;
  label: ReactNode;
  title?: string;
  onClick: (event: MouseEvent<HTMLButtonElement>) => void;
  disabled?: boolean;
  pressed?: boolean;
}) {
  return (
    <button type="button" title={title} disabled={disabled} aria-pressed={pressed} onClick={onClick}>
      {icon && <Icon name={icon} size={16} />}
      {label}
    </button>
  );
}

export interface ReaderMoreProps {
  message: MailMessage;
  muted?: boolean | undefined;
  mailDrops?: readonly MailDropOffer[] | undefined;
  onForwardTo?: ((message: MailMessage, drop: MailDropOffer) => unknown) | undefined;
  onReplyWithMeeting?: ((message: MailMessage) => void) | undefined;
  onAddTask?: ((message: MailMessage) => void) | undefined;
  onSaveToNotion?: ((message: MailMessage) => void) | undefined;
  onMute?: ((message: MailMessage) => void) | undefined;
  noteLabel: string;
  onNote(): void;
  unsubscribe?: { done: boolean; run(): void } | undefined;
  onPrint(): void;
  /** The scheme toggle, in the dark theme for HTML bodies. */
  scheme?: { current: MailScheme; toggle(): void } | undefined;
  zoom: number;
  onZoom(step: 1 | -1 | 0): void;
  onArchive?: ((message: MailMessage) => void) | undefined;
  onDelete?: ((message: MailMessage) => void) | undefined;
  readAloud: ReactNode;
  extraActions?: ReactNode;
}

export function ReaderMore(props: ReaderMoreProps) {
  const { message } = props;
  const drops = props.onForwardTo ? (props.mailDrops ?? []) : [];
  const fileAway = (event: MouseEvent<HTMLButtonElement>) =>
    openContextMenu(
      fileAwayEntries(drops, (drop) => void props.onForwardTo!(message, drop), props.onSaveToNotion && (() => props.onSaveToNotion!(message))),
      event.currentTarget,
      { title: t(TEXT_FILE_AWAY), sheet: false },
    );
  return (
    <div className="reader-more">
      {(drops.length > 0 || props.onSaveToNotion) && <Action icon="folder" label={t(TEXT_FILE_AWAY)} title={t(TEXT_FILE_AWAY_TITLE)} onClick={fileAway} />}
      {props.onReplyWithMeeting && (
        <Action
          icon="calendar"
          label={t('Besprechung')}
          title={t('Mit Besprechung antworten (Webex, Teams, Google Meet …)')}
          onClick={() => props.onReplyWithMeeting!(message)}
        />
      )}
      {props.onAddTask && (
        <Action icon="check" label={t('Als Aufgabe')} title={t('Mail als Aufgabe übernehmen – mit Verweis auf die Mail')} onClick={() => props.onAddTask!(message)} />
      )}
      {props.onMute && (
        <Action
          label={props.muted ? t('Stummschaltung aufheben') : t('Stummschalten')}
          title={
            props.muted
              ? t('Stummschaltung aufheben – neue Antworten erscheinen wieder im Posteingang')
              : t('Unterhaltung stummschalten – neue Antworten landen direkt im Archiv')
          }
          onClick={() => props.onMute!(message)}
        />
      )}
      <Action icon="draft" label={props.noteLabel} title={t('Internen Vermerk zu dieser Mail anlegen – der Absender sieht ihn nie')} onClick={props.onNote} />
      {props.unsubscribe && (
        <Action
          label={props.unsubscribe.done ? '✓ ' + t('Abgemeldet') : t('Abmelden')}
          title={t('Keine weiteren Mails dieser Liste erhalten')}
          disabled={props.unsubscribe.done}
          onClick={props.unsubscribe.run}
        />
      )}
      <Action icon="printer" label={t('Drucken')} title={t('Drucken (Strg+P)')} onClick={props.onPrint} />
      {props.scheme && (
        <Action
          icon="eye"
          label={props.scheme.current === 'light' ? t('Dunkel anzeigen') : t('Original anzeigen')}
          title={t('Darstellung dieser Mail umschalten – gilt künftig für alle Mails dieses Absenders')}
          onClick={props.scheme.toggle}
        />
      )}
      <span className="reader-zoom" role="group" aria-label={t('Schriftgröße des Mailtexts')}>
        <button type="button" title={t('Kleiner (Strg+−)')} onClick={() => props.onZoom(-1)}>
          A−
        </button>
        <button type="button" title={t('Auf 100 % zurücksetzen (Strg+0)')} onClick={() => props.onZoom(0)}>
          {Math.round(props.zoom * 100)} %
        </button>
        <button type="button" title={t('Größer (Strg++)')} onClick={() => props.onZoom(1)}>
          A+
        </button>
      </span>
      {props.onArchive && <Action icon="archive" label={t('Archiv')} onClick={() => props.onArchive!(message)} />}
      {props.onDelete && (
        <Action icon="trash" label={t('Löschen')} title={t('Löschen (Entf) · endgültig: Umschalt+Entf')} onClick={() => props.onDelete!(message)} />
      )}
      {props.readAloud}
      {props.extraActions}
    </div>
  );
}

export interface CategoryChipsProps {
  names: readonly string[];
  expanded: boolean;
  onExpand(): void;
  color(name: string): string;
  search?: ((text: string) => void) | undefined;
  remove(name: string): void;
  /** The chip's title (the AI's reason for its label); the name without it. */
  title?: ((name: string) => string) | undefined;
}

/** The first three category chips and "+{n}" for the rest, which shows them all. */
export function CategoryChips({ names, expanded, onExpand, color, search, remove, title }: CategoryChipsProps) {
  if (names.length === 0) return null;
  const shown = expanded ? names : names.slice(0, SHOWN_CHIPS);
  const rest = names.slice(shown.length);
  return (
    <div className="reader-categories">
      {shown.map((name) => (
        <span
          key={name}
          className="category-chip"
          title={title?.(name) ?? name}
          style={{ background: color(name) }}
          {...contextMenuProps(() => categoryChipMenu(name, { ...(search ? { search } : {}), remove: () => remove(name) }), { label: name })}
        >
          {name}
        </span>
      ))}
      {rest.length > 0 && (
        <button type="button" className="category-more" title={rest.join(', ')} aria-label={t('Alle Kategorien anzeigen')} onClick={onExpand}>
          {'+' + rest.length}
        </button>
      )}
    </div>
  );
}
