/**
 * The inbox section tabs: "Alle", the visible sections and "Andere", each
 * with its unread count, and (while sections were never set up) the offer
 * of the built-in suggestions. Custom tabs are reordered by dragging or
 * from their context menu, which also renames, edits, hides and deletes
 * (the last two with undo); "⚙" opens the editor. The hook keeps the
 * stored list, the active tab and the filtered list together so the main
 * screen only wires it.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type ReactNode } from 'react';
import { compileViewQuery, type ViewQueryContext } from '../../classification/viewQuery.ts';
import { contextMenuProps, type MenuItem } from '../../ui/contextMenu.tsx';
import { sectionMenu } from '../../ui/smallMenus.ts';
import { askText } from '../../ui/dialogs.tsx';
import { t } from '../../core/i18n.ts';
import type { Notify } from '../../ui/toasts.tsx';
import type { MailMessage } from '../../store/types.ts';
import './sections.css';
import {
  assignSections,
  BUILTIN_SECTIONS,
  cycleTab,
  formatCount,
  moveSection,
  readSections,
  SECTIONS_EVENT,
  SECTIONS_KEY,
  sectionFromMail,
  stepSection,
  storeSections,
  updateSection,
  type InboxSection,
} from './sections.ts';
import { lazyView } from '../../ui/lazyView.tsx';
import type { SectionsEditorProps } from './SectionsEditor.tsx';

/** Drag data of a custom tab: its section id. */
// The sections editor loads when first opened.
const SectionsEditor = lazyView<SectionsEditorProps>(() => import('./SectionsEditor.tsx'), 'SectionsEditor');

export const SECTION_DRAG_TYPE = 'application/x-quorvel-section';

function newSectionId(): string {
  try {
    return crypto.randomUUID();
  } catch {
    return 's-' + Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 8).padEnd(6, '0');
  }
}

/** Adds a section (or shows and selects the one with the same query); answers its id. */
export function addSection(list: readonly InboxSection[], name: string, query: string): { list: InboxSection[]; id: string } {
  const same = list.find((s) => s.query.trim().toLowerCase() === query.trim().toLowerCase());
  if (same) return { list: list.map((s) => (s === same ? { id: s.id, name: s.name, query: s.query } : s)), id: same.id };
  const id = newSectionId();
  return { list: [...list, { id, name: name.trim() || query, query }], id };
}

export interface InboxSectionsState {
  shown: boolean;
  active: string;
  bar: ReactNode;
  /** The editor while it is open. */
  dialog: ReactNode;
  filtered: MailMessage[] | undefined;
  reset(): void;
  cycle(step: number): boolean;
  /** A section of the mail's sender or domain, selected at once; undefined for a mail without sender. */
  createFromMail(message: MailMessage, kind: 'sender' | 'domain'): { name: string; undo(): void } | undefined;
  manage(): void;
}

export interface InboxSectionsOptions {
  notify?: Notify;
  /** Called when the active tab changes (the main screen clears its checked mails). */
  onSwitch?: () => void;
  savedViews?: readonly { name: string; query: string }[];
}

export function useInboxSections(
  messages: MailMessage[] | undefined,
  enabled: boolean,
  context: ViewQueryContext | undefined,
  options: InboxSectionsOptions = {},
): InboxSectionsState {
  const [sections, setSections] = useState<InboxSection[] | undefined>(() => readSections());
  const [active, setActiveState] = useState('all');
  const [editing, setEditing] = useState(false);
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const activeRef = useRef(active);
  activeRef.current = active;
  const setActive = useCallback((id: string) => {
    if (activeRef.current !== id) optionsRef.current.onSwitch?.();
    activeRef.current = id;
    setActiveState(id);
  }, []);
  useEffect(() => {
    const reload = () => setSections(readSections());
    const onStorage = (e: StorageEvent) => (e.key === null || e.key === SECTIONS_KEY) && reload();
    window.addEventListener(SECTIONS_EVENT, reload);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(SECTIONS_EVENT, reload);
      window.removeEventListener('storage', onStorage);
    };
  }, []);

  const visible = useMemo(() => (sections ?? []).filter((s) => !s.hidden), [sections]);
  const assignment = useMemo(
    () => (enabled && messages && context && visible.length > 0 ? assignSections(messages, visible, context) : undefined),
    [enabled, messages, context, visible],
  );
  const tabs = assignment ? ['all', ...visible.filter((s) => assignment.counts.has(s.id)).map((s) => s.id), 'rest'] : [];
  const current = tabs.includes(active) ? active : 'all';

  const filtered = useMemo(() => {
    if (!messages || !assignment || current === 'all') return messages;
    return messages.filter((m) => assignment.of.get(m.id) === current);
  }, [messages, assignment, current]);

  const cycle = useCallback(
    (step: number) => {
      const next = cycleTab(tabs, current, step);
      if (next === undefined) return false;
      setActive(next);
      return true;
    },
    [tabs.join('\n'), current], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const store = (list: InboxSection[] | undefined) => {
    storeSections(list);
    setSections(list);
  };
  const add = (name: string, query: string) => {
    const { list, id } = addSection(sections ?? [], name, query);
    store(list);
    setActive(id);
  };
  const notify = (text: string, undo?: () => void) => optionsRef.current.notify?.(text, undo);

  const createFromMail = (message: MailMessage, kind: 'sender' | 'domain') => {
    const made = sectionFromMail(message, kind);
    if (!made) return undefined;
    const before = readSections();
    add(made.name, made.query);
    const undo = () => {
      store(before);
      setActive('all');
    };
    notify(t('Bereich „{name}“ angelegt', { name: made.name }), undo);
    return { name: made.name, undo };
  };

  // Hiding or deleting takes the tab away; when it was the active one, "Alle" is shown.
  const takeAway = (section: InboxSection, kind: 'hide' | 'delete') => {
    const list = sections ?? [];
    if (current === section.id) setActive('all');
    store(kind === 'hide' ? updateSection(list, section.id, { hidden: true }) : list.filter((s) => s.id !== section.id));
    notify(t(kind === 'hide' ? 'Bereich „{name}“ ausgeblendet' : 'Bereich „{name}“ gelöscht', { name: section.name }), () => store(list));
  };

  const rename = async (section: InboxSection) => {
    const name = await askText({ title: t('Bereich umbenennen'), message: t('Neuer Name des Bereichs'), initial: section.name, confirmLabel: t('Umbenennen'), cancelLabel: t('Abbrechen') });
    if (name === null) return;
    store(updateSection(readSections() ?? [], section.id, { name }));
  };

  const menuOf = (section: InboxSection): MenuItem[] => {
    const list = sections ?? [];
    const visibleIds = list.filter((s) => !s.hidden).map((s) => s.id);
    const at = visibleIds.indexOf(section.id);
    return sectionMenu(
      { active: current === section.id, own: true, first: at <= 0, last: at >= visibleIds.length - 1 },
      {
        show: () => setActive(section.id),
        rename: () => void rename(section),
        editFilter: () => setEditing(true),
        left: () => store(stepSection(list, section.id, -1)),
        right: () => store(stepSection(list, section.id, 1)),
        hide: () => takeAway(section, 'hide'),
        manage: () => setEditing(true),
        remove: () => takeAway(section, 'delete'),
      },
    );
  };

  const onDrop = (target: InboxSection) => (event: DragEvent) => {
    const id = event.dataTransfer.getData(SECTION_DRAG_TYPE);
    if (!id || id === target.id) return;
    event.preventDefault();
    const list = sections ?? [];
    store(moveSection(list, id, list.findIndex((s) => s.id === target.id)));
  };

  let bar: ReactNode = null;
  if (enabled && assignment) {
    const nameOf = (id: string) => (id === 'all' ? t('Alle') : id === 'rest' ? t('Andere') : (visible.find((s) => s.id === id)?.name ?? id));
    const onKey = (e: KeyboardEvent) => {
      const index = tabs.indexOf(current);
      const target =
        e.key === 'ArrowRight' ? tabs[(index + 1) % tabs.length] : e.key === 'ArrowLeft' ? tabs[(index - 1 + tabs.length) % tabs.length] : e.key === 'Home' ? tabs[0] : e.key === 'End' ? tabs[tabs.length - 1] : undefined;
      if (target === undefined) return;
      e.preventDefault();
      setActive(target);
    };
    bar = (
      <div className="inbox-sections" role="tablist" aria-label={t('Posteingangsbereiche')} onKeyDown={onKey}>
        {tabs.map((id) => {
          const count = assignment.counts.get(id) ?? { total: 0, unread: 0 };
          const name = nameOf(id);
          const section = visible.find((s) => s.id === id);
          const custom = section
            ? {
                draggable: true,
                onDragStart: (event: DragEvent) => {
                  event.dataTransfer.setData(SECTION_DRAG_TYPE, section.id);
                  event.dataTransfer.effectAllowed = 'move';
                },
                onDragOver: (event: DragEvent) => {
                  if (event.dataTransfer.types.includes(SECTION_DRAG_TYPE)) event.preventDefault();
                },
                onDrop: onDrop(section),
                ...contextMenuProps(() => menuOf(section), { label: name }),
              }
            : {};
          return (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={id === current}
              tabIndex={id === current ? 0 : -1}
              title={t('{name}: {unread} ungelesen, {total} insgesamt', { name, unread: count.unread, total: count.total })}
              onClick={() => setActive(id)}
              {...custom}
            >
              {name}
              {count.unread > 0 && <span className="inbox-section-count"> {formatCount(count.unread)}</span>}
            </button>
          );
        })}
        <button type="button" className="inbox-sections-manage" title={t('Bereiche verwalten')} aria-label={t('Bereiche verwalten')} onClick={() => setEditing(true)}>
          ⚙
        </button>
      </div>
    );
  } else if (enabled && sections === undefined && messages && messages.length > 0 && context) {
    const offers = BUILTIN_SECTIONS.map((s) => {
      const test = compileViewQuery(s.query);
      return { ...s, matches: test ? messages.filter((m) => test(m, context)).length : 0 };
    }).sort((a, b) => Number(b.matches > 0) - Number(a.matches > 0));
    bar = (
      <div className="inbox-sections-offer">
        <span>{t('Posteingang in Bereiche aufteilen?')}</span>
        {offers.map((s) => (
          <button key={s.key} type="button" title={t(s.hint)} onClick={() => add(t(s.name), s.query)}>
            {'+ ' + t(s.name)} {s.matches}
          </button>
        ))}
        <button type="button" onClick={() => setEditing(true)}>
          {t('Eigener Bereich …')}
        </button>
        <button
          type="button"
          title={t('Nicht mehr anbieten')}
          aria-label={t('Nicht mehr anbieten')}
          onClick={() => store([])}
        >
          ✕
        </button>
      </div>
    );
  }
  const dialog = editing ? (
    <SectionsEditor
      sections={sections ?? []}
      onChange={store}
      onAdd={add}
      {...(options.savedViews ? { savedViews: options.savedViews } : {})}
      onClose={() => setEditing(false)}
    />
  ) : null;
  return {
    shown: assignment !== undefined,
    active: current,
    bar,
    dialog,
    filtered,
    reset: () => setActive('all'),
    cycle,
    createFromMail,
    manage: () => setEditing(true),
  };
}
