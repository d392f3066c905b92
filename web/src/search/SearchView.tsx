/**
 * The search view's data and its parts above the result list. The local
 * results follow the store live; a submitted search also asks every
 * mailbox's server 500 ms later (a newer query or leaving the view cancels
 * it), keeps the server hits that pass the rest of the query and merges
 * them behind the local rows without duplicates. The scope line says how far
 * the search reached; "Auch gefunden" lists matching contacts and
 * appointments.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useMemo, useState } from 'react';
import { t, uiLocale } from '../core/i18n.ts';
import type { MailDatabase } from '../store/db.ts';
import type { MailEngine } from '../store/engine.ts';
import type { MailMessage } from '../store/types.ts';
import { DIRECTORY_DELAY_MS, findAlso, findInDirectory, isNothing, NOTHING_FOUND, type AlsoFoundLists, type AlsoFoundSources } from './alsoFound.ts';
import { highlighterFor, type Highlighter } from './highlight.ts';
import { parseSearchQuery, withoutText } from '../store/searchQuery.ts';
import { filterServerHits, mergeResults, scopeText, SERVER_DELAY_MS, serverSearchArgs, type ServerSearchState } from './searchState.ts';
import './search.css';

export interface SearchResults {
  /** Undefined while the first local results load. */
  messages: MailMessage[] | undefined;
  /** The results on screen belong to an older query, or the server search runs. */
  busy: boolean;
  scope: ReturnType<typeof scopeText>;
  highlighter: Highlighter | null;
}

/** Everything the search view shows for `query` (undefined: no search view). */
export function useSearchResults(db: MailDatabase, engine: MailEngine, query: string | undefined, live: boolean, online: boolean): SearchResults {
  const local = useLiveQuery(
    async () => (query === undefined ? undefined : { query, rows: await db.searchLocal(query) }),
    [db, query],
  );
  const [server, setServer] = useState<ServerSearchState | undefined>(undefined);

  useEffect(() => {
    setServer(undefined);
    if (query === undefined) return;
    const args = serverSearchArgs(query, live, online);
    if (!args) return;
    let cancelled = false;
    setServer({ query, state: 'busy', list: [] });
    const timer = setTimeout(() => {
      void (async () => {
        try {
          const hits = await engine.search(args.text, args.options);
          const context = await db.searchContext(withoutText(parseSearchQuery(query)));
          if (!cancelled) setServer({ query, state: 'done', list: filterServerHits(query, hits, context) });
        } catch {
          if (!cancelled) setServer({ query, state: 'error', list: [] });
        }
      })();
    }, SERVER_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [db, engine, query, live, online]);

  const current = local !== undefined && local.query === query;
  const messages = useMemo(
    () => (query === undefined || local === undefined ? undefined : mergeResults(local.rows, server, query)),
    [local, server, query],
  );
  const highlighter = useMemo(() => (query === undefined ? null : highlighterFor(query)), [query]);
  return {
    messages,
    busy: query !== undefined && (!current || (server?.query === query && server.state === 'busy')),
    scope: query === undefined ? undefined : scopeText(server, query),
    highlighter,
  };
}

export interface AlsoFoundProps {
  query: string;
  sources: AlsoFoundSources;
  onOpenContact(id: string): void;
  onOpenCalendar(): void;
  onOpenTasks(): void;
  onCall(phone: string, name: string): void;
}

function useAlsoFound(query: string, sources: AlsoFoundSources): AlsoFoundLists {
  const [lists, setLists] = useState<AlsoFoundLists>(NOTHING_FOUND);
  useEffect(() => {
    let cancelled = false;
    setLists(NOTHING_FOUND);
    void findAlso(sources, query, Date.now()).then((found) => {
      if (!cancelled) setLists((previous) => ({ ...found, directory: previous.directory }));
    });
    const timer = setTimeout(() => {
      void findInDirectory(sources, query).then((directory) => {
        if (!cancelled) setLists((previous) => ({ ...previous, directory }));
      });
    }, DIRECTORY_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [query, sources]);
  return lists;
}

function eventDate(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleString(uiLocale, { dateStyle: 'medium', timeStyle: 'short' });
}

/** The scope line and "Auch gefunden" above the results. */
export function SearchTop({ scope, alsoFound }: { scope: SearchResults['scope']; alsoFound: AlsoFoundProps }) {
  const lists = useAlsoFound(alsoFound.query, alsoFound.sources);
  return (
    <>
      {scope && (
        <p className={'search-scope ' + scope.tone} role="status">
          {scope.text}
        </p>
      )}
      {!isNothing(lists) && (
        <section className="also-found" aria-label={t('Auch gefunden')}>
          <h3>{t('Auch gefunden')}</h3>
          <ul>
            {lists.contacts.map((c) => (
              <li key={'c' + c.id}>
                <button type="button" title={t('Kontakt öffnen')} onClick={() => alsoFound.onOpenContact(c.id)}>
                  ☺ {c.name}
                  {c.detail && c.detail !== c.name ? ' · ' + c.detail : ''}
                </button>
              </li>
            ))}
            {lists.events.map((e) => (
              <li key={'e' + e.id}>
                <button type="button" title={t('Im Kalender öffnen')} onClick={alsoFound.onOpenCalendar}>
                  ▦ {e.subject} · {eventDate(e.start)}
                  {e.location ? ' · ' + e.location : ''}
                </button>
              </li>
            ))}
            {lists.directory.map((d) => (
              <li key={'d' + d.phone}>
                <button type="button" title={t('{name} anrufen: {phone}', { name: d.name, phone: d.phone })} onClick={() => alsoFound.onCall(d.phone, d.name)}>
                  ☎ {d.name} · {d.phone}
                </button>
              </li>
            ))}
            {lists.tasks.map((task) => (
              <li key={'t' + task.id}>
                <button type="button" title={t('Aufgaben öffnen')} onClick={alsoFound.onOpenTasks}>
                  ✔ {task.title} ·{' '}
                  {task.done ? t('Erledigt') : task.due ? t('Fällig am {date}', { date: new Date(task.due).toLocaleDateString(uiLocale) }) : t('Aufgabe')}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </>
  );
}
