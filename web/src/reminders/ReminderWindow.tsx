/**
 * The reminder window: everything due in the groups "Jetzt" and "Früher
 * fällig", with selection, snooze menu, dismissal with an 8 s undo bar, the
 * notification settings, and full keyboard use on the rows (arrows, Home,
 * End, Space, Enter, Entf, S, Ctrl+A, J; Escape closes). Every key stays in
 * the window except Ctrl+K, which belongs to the application.
 */
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { requestNotificationPermission, notificationPermission } from '../core/background.ts';
import { t, uiLocale } from '../core/i18n.ts';
import { getPref, setPref } from '../core/prefs.ts';
import {
  availableSnoozeOptions,
  reminderGroups,
  reminderRelativeText,
  type ReminderItem,
  type ReminderMode,
  type SnoozeOptionId,
} from './logic.ts';
import './reminders.css';

const UNDO_MS = 8000;
const REFRESH_MS = 30_000;

const KIND_LABELS: Record<ReminderItem['kind'], string> = { event: 'Termin', task: 'Aufgabe', mail: 'E-Mail', reply: 'Antwort erwartet' };

export interface ReminderWindowProps {
  due: readonly ReminderItem[];
  mode: ReminderMode;
  onModeChange(mode: ReminderMode): void;
  onClose(): void;
  dismiss(items: readonly ReminderItem[]): () => void;
  snooze(items: readonly ReminderItem[], option: SnoozeOptionId): void;
  onOpenItem(item: ReminderItem): void;
  onJoin?(item: ReminderItem): void;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Built once: a formatter costs far more to make than to use, and the
// window formats every row on each render.
let formatters: { locale: string; clock: Intl.DateTimeFormat; day: Intl.DateTimeFormat } | undefined;
function formats() {
  if (formatters?.locale !== uiLocale) {
    formatters = {
      locale: uiLocale,
      clock: new Intl.DateTimeFormat(uiLocale, { hour: '2-digit', minute: '2-digit' }),
      day: new Intl.DateTimeFormat(uiLocale, { weekday: 'short', day: 'numeric', month: 'short' }),
    };
  }
  return formatters;
}

/** Start–end of an event, else the reminder time; with weekday, day and month when not today. */
export function reminderTimeText(item: ReminderItem, now: number): string {
  const format = (formatter: Intl.DateTimeFormat, date: Date) => (Number.isNaN(date.getTime()) ? 'Invalid Date' : formatter.format(date));
  const clock = (date: Date) => format(formats().clock, date);
  const first = new Date(item.kind === 'event' && item.start ? item.start : (item.dueAt ?? item.remindAt));
  const day = sameDay(first, new Date(now)) ? '' : format(formats().day, first) + ' ';
  if (item.kind === 'event' && item.start && item.end) return day + clock(first) + '–' + clock(new Date(item.end));
  return day + clock(first);
}

function SnoozeMenu({ items, now, up, onPick, onClose }: { items: readonly ReminderItem[]; now: number; up?: boolean; onPick(id: SnoozeOptionId): void; onClose(): void }) {
  const options = availableSnoozeOptions(items, now);
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    list.current?.querySelector<HTMLButtonElement>('button')?.focus();
    const outside = (event: PointerEvent) => {
      if (list.current && !list.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [onClose]);
  const onKey = (event: KeyboardEvent) => {
    const buttons = [...(list.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])];
    const index = buttons.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      buttons[(index + step + buttons.length) % buttons.length]?.focus();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    }
  };
  return (
    <div className={'reminder-snooze-menu' + (up ? ' up' : '')} role="menu" ref={list} onKeyDown={onKey}>
      {options.map((option) => (
        <button key={option.id} type="button" role="menuitem" onClick={() => onPick(option.id)}>
          {t(option.label)}
        </button>
      ))}
    </div>
  );
}

function ReminderSettings({ mode, onModeChange, onDone }: { mode: ReminderMode; onModeChange(mode: ReminderMode): void; onDone(): void }) {
  const [sound, setSound] = useState(() => getPref('reminderSound') !== 'off');
  const [permission, setPermission] = useState(notificationPermission);
  const modes: [ReminderMode, string][] = [
    ['window', 'Erinnerungsfenster öffnen'],
    ['notify', 'Nur Benachrichtigung'],
    ['off', 'Aus (nur Glocke in der Kopfzeile)'],
  ];
  return (
    <div className="reminder-settings">
      <fieldset>
        <legend>{t('Wenn eine Erinnerung fällig wird')}</legend>
        {modes.map(([value, label]) => (
          <label key={value}>
            <input type="radio" name="reminder-mode" checked={mode === value} onChange={() => onModeChange(value)} /> {t(label)}
          </label>
        ))}
      </fieldset>
      <label>
        <input
          type="checkbox"
          checked={sound}
          onChange={(event) => {
            setSound(event.target.checked);
            setPref('reminderSound', event.target.checked ? 'chime' : 'off');
          }}
        />{' '}
        {t('Ton abspielen')}
      </label>
      {permission === 'default' && (
        <button type="button" onClick={() => void requestNotificationPermission().then(setPermission)}>
          {t('Systembenachrichtigungen erlauben')}
        </button>
      )}
      {permission === 'denied' && <p>{t('Systembenachrichtigungen sind im Browser blockiert.')}</p>}
      <p className="reminder-hint">
        {t('Bei „Nicht stören“ bzw. Benachrichtigungsassistent des Systems bleiben Meldungen still; das Fenster zeigt sie trotzdem.')}
      </p>
      <button type="button" onClick={onDone}>
        {t('Fertig')}
      </button>
    </div>
  );
}

export function ReminderWindow(props: ReminderWindowProps) {
  const { due, onClose } = props;
  const [now, setNow] = useState(() => Date.now());
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [focus, setFocus] = useState(0);
  const [menu, setMenu] = useState<{ items: readonly ReminderItem[]; up?: boolean } | null>(null);
  const [settings, setSettings] = useState(false);
  const [undo, setUndo] = useState<{ count: number; run: () => void } | null>(null);
  const rows = useRef<(HTMLLIElement | null)[]>([]);
  const windowRef = useRef<HTMLElement>(null);

  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => setNow(Date.now()), [due]);
  useEffect(() => {
    if (!undo) return;
    const timer = setTimeout(() => setUndo(null), UNDO_MS);
    return () => clearTimeout(timer);
  }, [undo]);

  // Escape closes also when the focus left the window (a dismissed row took it along).
  const escape = useRef({ menu, settings, onClose });
  escape.current = { menu, settings, onClose };
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      const state = escape.current;
      if (state.menu) setMenu(null);
      else if (state.settings) setSettings(false);
      else state.onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const groups = useMemo(() => reminderGroups(due, now), [due, now]);
  const ordered = useMemo(() => groups.flatMap((group) => group.items), [groups]);
  const chosen = ordered.filter((item) => selected.has(item.key));

  useEffect(() => {
    setSelected((current) => new Set([...current].filter((key) => due.some((item) => item.key === key))));
    const index = Math.min(focus, Math.max(0, due.length - 1));
    setFocus(index);
    // A dismissed row took the focus with it: hand it to the row now in its place.
    if (document.activeElement === document.body) (rows.current[index] ?? windowRef.current)?.focus();
    // Only when the list changes.
  }, [due]);

  const focusRow = (index: number) => {
    setFocus(index);
    rows.current[index]?.focus();
  };

  const dismiss = (items: readonly ReminderItem[]) => {
    if (items.length === 0) return;
    const back = props.dismiss(items);
    setSelected(new Set());
    setUndo({ count: items.length, run: back });
  };
  const snooze = (items: readonly ReminderItem[], option: SnoozeOptionId) => {
    props.snooze(items, option);
    setMenu(null);
    setSelected(new Set());
  };
  const toggle = (key: string, on?: boolean) =>
    setSelected((current) => {
      const next = new Set(current);
      if (on ?? !next.has(key)) next.add(key);
      else next.delete(key);
      return next;
    });

  const onWindowKey = (event: KeyboardEvent) => {
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'k') return;
    event.stopPropagation();
    if (event.key === 'Escape') {
      if (menu) setMenu(null);
      else if (settings) setSettings(false);
      else onClose();
      event.preventDefault();
    }
  };

  const onRowKey = (event: KeyboardEvent, index: number) => {
    if (menu || settings) return;
    const item = ordered[index];
    if (!item) return;
    const last = ordered.length - 1;
    const key = event.key;
    let handled = true;
    if (key === 'ArrowDown' || key === 'ArrowUp') {
      const next = key === 'ArrowDown' ? (index >= last ? 0 : index + 1) : index <= 0 ? last : index - 1;
      if (event.shiftKey) {
        toggle(item.key, true);
        toggle(ordered[next]!.key, true);
      }
      focusRow(next);
    } else if (key === 'Home') focusRow(0);
    else if (key === 'End') focusRow(last);
    else if (key === ' ') toggle(item.key);
    else if (key === 'Enter') {
      props.onOpenItem(item);
      onClose();
    } else if (key === 'Delete' || key === 'Backspace') dismiss(chosen.length > 0 ? chosen : [item]);
    else if (key.toLowerCase() === 's' && !event.ctrlKey && !event.metaKey) setMenu({ items: chosen.length > 0 ? chosen : [item] });
    else if (key.toLowerCase() === 'a' && (event.ctrlKey || event.metaKey)) setSelected(new Set(ordered.map((i) => i.key)));
    else if (key.toLowerCase() === 'j' && item.meeting && props.onJoin) {
      props.onJoin(item);
      dismiss([item]);
    } else handled = false;
    if (handled) event.preventDefault();
  };

  const header = due.length === 0 ? t('Keine fälligen Erinnerungen') : due.length === 1 ? t('1 Erinnerung') : t('{n} Erinnerungen', { n: due.length });
  let rowIndex = 0;

  return (
    <div className="reminder-backdrop" onPointerDown={(event) => event.target === event.currentTarget && onClose()}>
      <section ref={windowRef} tabIndex={-1} className="reminder-window" role="dialog" aria-modal="true" aria-label={t('Erinnerungen')} onKeyDown={onWindowKey}>
        <header className="reminder-head">
          <h2>{header}</h2>
          <button type="button" title={t('Einstellungen für Erinnerungen')} aria-label={t('Einstellungen für Erinnerungen')} onClick={() => setSettings(!settings)}>
            ⚙
          </button>
          <button type="button" title={t('Fenster ausblenden (Esc)')} aria-label={t('Fenster ausblenden (Esc)')} onClick={onClose}>
            ✕
          </button>
        </header>
        {settings && <ReminderSettings mode={props.mode} onModeChange={props.onModeChange} onDone={() => setSettings(false)} />}
        {due.length > 1 && (
          <div className="reminder-bar">
            <label>
              <input type="checkbox" checked={chosen.length === due.length} onChange={(event) => setSelected(new Set(event.target.checked ? ordered.map((i) => i.key) : []))} />{' '}
              {chosen.length === 0 ? t('Alle auswählen') : t('{n} ausgewählt', { n: chosen.length })}
            </label>
            {chosen.length > 0 && (
              <>
                <button type="button" onClick={() => setMenu({ items: chosen })}>
                  <span aria-hidden="true">⏰ </span>
                  {t('Erneut erinnern')}
                </button>
                <button type="button" onClick={() => dismiss(chosen)}>
                  {t('Schließen')}
                </button>
              </>
            )}
          </div>
        )}
        {due.length === 0 ? (
          <p className="reminder-empty">{t('Alles erledigt. Neue Erinnerungen erscheinen hier automatisch.')}</p>
        ) : (
          groups.map((group) => (
            <section key={group.id} className="reminder-group" aria-label={t(group.label)}>
              <h3>{t(group.label)}</h3>
              <ul role="listbox" aria-multiselectable="true">
                {group.items.map((item) => {
                  const index = rowIndex++;
                  const relative = reminderRelativeText(item, now);
                  const running = item.kind === 'event' && item.start !== undefined && Date.parse(item.start) <= now;
                  const overdue = item.kind !== 'event' && now - Date.parse(item.dueAt ?? item.remindAt) > 3_600_000;
                  return (
                    <li
                      key={item.key}
                      ref={(element) => {
                        rows.current[index] = element;
                      }}
                      role="option"
                      aria-selected={selected.has(item.key)}
                      tabIndex={index === focus ? 0 : -1}
                      className={'reminder-row' + (running ? ' running' : '') + (overdue ? ' overdue' : '')}
                      onFocus={() => setFocus(index)}
                      onKeyDown={(event) => onRowKey(event, index)}
                    >
                      <input type="checkbox" aria-label={t('Auswählen')} tabIndex={-1} checked={selected.has(item.key)} onChange={() => toggle(item.key)} />
                      <span className="reminder-kind">{t(KIND_LABELS[item.kind])}</span>
                      <span className="reminder-title">{item.title}</span>
                      <span className="reminder-time">{reminderTimeText(item, now)}</span>
                      <span className="reminder-relative">{t(relative.text, relative.vars)}</span>
                      {item.snoozed && <span className="reminder-again">{t('erneut')}</span>}
                      {item.location && <span className="reminder-location">{item.location}</span>}
                      {item.kind !== 'event' && item.note && <span className="reminder-note">{item.note}</span>}
                      <span className="reminder-actions">
                        {item.meeting && props.onJoin && (
                          <button
                            type="button"
                            tabIndex={-1}
                            title={t('{provider} öffnen und die Erinnerung schließen (J)', { provider: item.meeting.provider })}
                            onClick={() => {
                              props.onJoin!(item);
                              dismiss([item]);
                            }}
                          >
                            <span aria-hidden="true">▶ </span>
                            {t('Teilnehmen')}
                          </button>
                        )}
                        <button
                          type="button"
                          tabIndex={-1}
                          title={t('Öffnen (Enter)')}
                          onClick={() => {
                            props.onOpenItem(item);
                            onClose();
                          }}
                        >
                          {t('Öffnen')}
                        </button>
                        <button type="button" tabIndex={-1} title={t('Erneut erinnern (S)')} onClick={() => setMenu({ items: [item] })}>
                          <span aria-hidden="true">⏰ </span>
                          {t('Erneut erinnern')}
                          <span aria-hidden="true"> ▾</span>
                        </button>
                        <button type="button" tabIndex={-1} title={t('Schließen (Entf)')} aria-label={t('Schließen (Entf)')} onClick={() => dismiss([item])}>
                          ✕
                        </button>
                      </span>
                    </li>
                  );
                })}
              </ul>
            </section>
          ))
        )}
        {menu && <SnoozeMenu items={menu.items} now={now} {...(menu.up ? { up: true } : {})} onPick={(id) => snooze(menu.items, id)} onClose={() => setMenu(null)} />}
        {undo && (
          <div className="reminder-undo" role="status">
            {undo.count === 1 ? t('Erinnerung geschlossen') : t('{n} Erinnerungen geschlossen', { n: undo.count })}
            <button
              type="button"
              onClick={() => {
                undo.run();
                setUndo(null);
              }}
            >
              {t('Rückgängig')}
            </button>
          </div>
        )}
        {due.length > 0 && (
          <footer className="reminder-foot">
            <button type="button" onClick={() => setMenu({ items: ordered, up: true })}>
              <span aria-hidden="true">⏰ </span>
              {t('Alle erneut erinnern')}
              <span aria-hidden="true"> ▾</span>
            </button>
            <button type="button" onClick={() => dismiss(ordered)}>
              {t('Alle schließen')}
            </button>
            <span className="reminder-keys">{t('↑↓ wählen · Enter öffnen · S erneut · Entf schließen')}</span>
          </footer>
        )}
      </section>
    </div>
  );
}
