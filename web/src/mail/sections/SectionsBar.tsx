/**
 * The inbox section tabs: "Alle", the visible sections and "Andere", each
 * with its unread count, and (while sections were never set up) the offer
 * of the built-in suggestions. The hook keeps the stored list, the active
 * tab and the filtered list together so the main screen only wires it.
 */
import { useCallback, useEffect, useMemo, useState, type KeyboardEvent, type ReactNode } from 'react';
import { compileViewQuery, type ViewQueryContext } from '../../classification/viewQuery.ts';
import { t } from '../../core/i18n.ts';
import type { MailMessage } from '../../store/types.ts';
import './sections.css';
import {
  assignSections,
  BUILTIN_SECTIONS,
  cycleTab,
  formatCount,
  readSections,
  SECTIONS_EVENT,
  SECTIONS_KEY,
  storeSections,
  type InboxSection,
} from './sections.ts';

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
  bar: ReactNode;
  filtered: MailMessage[] | undefined;
  cycle(step: number): boolean;
}

export function useInboxSections(messages: MailMessage[] | undefined, enabled: boolean, context: ViewQueryContext | undefined): InboxSectionsState {
  const [sections, setSections] = useState<InboxSection[] | undefined>(() => readSections());
  const [active, setActive] = useState('all');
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

  const add = (name: string, query: string) => {
    const { list, id } = addSection(sections ?? [], name, query);
    storeSections(list);
    setSections(list);
    setActive(id);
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
          return (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={id === current}
              tabIndex={id === current ? 0 : -1}
              title={t('{name}: {unread} ungelesen, {total} insgesamt', { name, unread: count.unread, total: count.total })}
              onClick={() => setActive(id)}
            >
              {name}
              {count.unread > 0 && <span className="inbox-section-count"> {formatCount(count.unread)}</span>}
            </button>
          );
        })}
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
            {'＋ ' + t(s.name)} {s.matches}
          </button>
        ))}
        <button
          type="button"
          title={t('Nicht mehr anbieten')}
          aria-label={t('Nicht mehr anbieten')}
          onClick={() => {
            storeSections([]);
            setSections([]);
          }}
        >
          ✕
        </button>
      </div>
    );
  }
  return { bar, filtered, cycle };
}
