/**
 * The search box of the top bar. Typing starts a live (local only) search
 * 250 ms after the last key once the text looks complete; Enter submits,
 * which also searches the servers and goes into the history. One or two
 * words without a colon offer people under "Mails mit …"; the empty,
 * focused box offers the quick filters and the last searches. While the AI
 * is ready, a typed question can be turned into a query to check and run.
 */
import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type RefObject } from 'react';
import { openContextMenu } from '../ui/contextMenu.tsx';
import { savedSearchMenu } from '../ui/smallMenus.ts';
import { t } from '../core/i18n.ts';
import { inputExamples } from '../core/inputExamples.ts';
import type { MailAddress } from '../store/types.ts';
import { looksComplete } from '../store/searchQuery.ts';
import { AiSearchButton, AiSearchPreview } from '../ai/AiSearchPreview.tsx';
import { useAiSearch, type SearchContextInfo } from '../ai/aiSearch.ts';
import { useAiState } from '../ai/useAi.ts';
import { clearHistory, forgetSearch, LIVE_DELAY_MS, loadHistory, personWords, QUICK_CHIPS, rememberSearch } from './searchState.ts';
import './search.css';

export interface SearchBoxProps {
  inputRef: RefObject<HTMLInputElement | null>;
  /** The query of the search view on screen, or "". */
  activeQuery: string;
  /** Results of an older query are shown, or the server search of this one runs. */
  busy: boolean;
  suggest(text: string): MailAddress[];
  onSearch(query: string, live: boolean): void;
  onClear(): void;
  /** The folder names and the attachment index flag for a question; without it no question mode. */
  loadSearchContext?: () => Promise<SearchContextInfo>;
}

const NO_CONTEXT = async (): Promise<SearchContextInfo> => ({ folders: [], fileIndex: false });

export function SearchBox({ inputRef, activeQuery, busy, suggest, onSearch, onClear, loadSearchContext }: SearchBoxProps) {
  const [text, setText] = useState(activeQuery);
  const [focused, setFocused] = useState(false);
  const [listOpen, setListOpen] = useState(true);
  const [highlighted, setHighlighted] = useState(-1);
  const [history, setHistory] = useState<string[]>(loadHistory);
  const [pending, setPending] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const question = useAiSearch(loadSearchContext ?? NO_CONTEXT);
  const questionMode = useAiState() === 'ready' && loadSearchContext !== undefined;

  // A search started elsewhere (a chip, the history, "Suche beenden") shows in the box;
  // the user's own text stays as typed (a live search must not eat a trailing blank).
  useEffect(() => {
    setText((current) => (current.trim() === activeQuery ? current : activeQuery));
  }, [activeQuery]);

  const cancelLive = () => {
    if (timer.current !== undefined) clearTimeout(timer.current);
    timer.current = undefined;
    setPending(false);
  };
  useEffect(() => () => clearTimeout(timer.current), []);

  const people = focused && listOpen && personWords(text) ? suggest(text) : [];

  const submit = (query: string) => {
    cancelLive();
    question.close();
    const trimmed = query.trim();
    setListOpen(false);
    setHighlighted(-1);
    if (trimmed === '') {
      onClear();
      return;
    }
    setHistory(rememberSearch(trimmed));
    setText(trimmed);
    onSearch(trimmed, false);
  };

  const change = (value: string) => {
    cancelLive();
    question.close();
    setText(value);
    setListOpen(true);
    setHighlighted(-1);
    if (value === '') {
      if (activeQuery !== '') onClear();
      return;
    }
    const trimmed = value.trim();
    if (trimmed === activeQuery || !looksComplete(trimmed)) return;
    setPending(true);
    timer.current = setTimeout(() => {
      timer.current = undefined;
      setPending(false);
      onSearch(trimmed, true);
    }, LIVE_DELAY_MS);
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      if (people.length === 0) return;
      event.preventDefault();
      const delta = event.key === 'ArrowDown' ? 1 : -1;
      setHighlighted((i) => (i < 0 ? (delta > 0 ? 0 : people.length - 1) : (i + delta + people.length) % people.length));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const person = highlighted >= 0 ? people[highlighted] : undefined;
      submit(person ? 'mit:' + person.address : text);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      if (question.state.kind !== 'none') {
        question.close();
        return;
      }
      if (people.length > 0 && listOpen) {
        setListOpen(false);
        return;
      }
      if (text !== '') {
        cancelLive();
        setText('');
        onClear();
      }
    }
  };

  const historyMenu = (query: string, event: MouseEvent) => {
    event.preventDefault();
    openContextMenu(
      savedSearchMenu({
        search: () => submit(query),
        edit: () => {
          setText(query);
          inputRef.current?.focus();
        },
        remove: () => setHistory(forgetSearch(query)),
        clear: () => setHistory(clearHistory()),
      }),
      event.currentTarget instanceof Element && event.type !== 'contextmenu' ? event.currentTarget : { x: event.clientX, y: event.clientY },
    );
  };

  const { search: example, searchFilters: filters } = inputExamples();
  const showEmptyPanel = focused && text === '';
  const spinner = pending || busy;
  // Keeps the focus in the box while a suggestion or chip is clicked.
  const keepFocus = (event: MouseEvent) => event.preventDefault();

  return (
    <form
      className="topbar-search search-box"
      role="search"
      // Leaving the search field (and its question panel) drops the question.
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) question.close();
      }}
      onSubmit={(event) => {
        event.preventDefault();
        submit(text);
      }}
    >
      <input
        ref={inputRef}
        type="search"
        value={text}
        placeholder={t('Suchen')}
        aria-label={t('Suchen')}
        title={t('Beispiel: {example} · Filter: {filters}', { example, filters })}
        autoComplete="off"
        aria-expanded={people.length > 0 || showEmptyPanel}
        aria-controls="search-suggestions"
        onChange={(event) => change(event.target.value)}
        onKeyDown={onKey}
        onFocus={() => {
          setFocused(true);
          setListOpen(true);
        }}
        onBlur={() => setFocused(false)}
      />
      {questionMode && text.trim() !== '' && (
        <AiSearchButton
          onAsk={() => {
            setListOpen(false);
            void question.ask(text);
          }}
        />
      )}
      <AiSearchPreview state={question.state} onEdit={question.edit} onRun={submit} onClose={question.close} />
      {spinner && (
        <span className="search-spinner" role="status">
          {t('Suche läuft …')}
        </span>
      )}
      {people.length > 0 && (
        <div className="search-panel" id="search-suggestions" onMouseDown={keepFocus}>
          <p className="search-panel-head">{t('Mails mit …')}</p>
          <ul role="listbox" aria-label={t('Mails mit …')}>
            {people.map((person, i) => (
              <li key={person.address} role="option" aria-selected={i === highlighted} className={i === highlighted ? 'active' : ''}>
                <button type="button" tabIndex={-1} onClick={() => submit('mit:' + person.address)}>
                  <span className="search-person-name">{person.name || person.address}</span>
                  {person.name && <span className="search-person-address">{person.address}</span>}
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
      {showEmptyPanel && (
        <div className="search-panel" id="search-suggestions" onMouseDown={keepFocus}>
          <div className="search-chips">
            {QUICK_CHIPS.map((chip) => (
              <button key={chip.query} type="button" tabIndex={-1} title={chip.query} onClick={() => submit(chip.query)}>
                {t(chip.label)}
              </button>
            ))}
          </div>
          {history.length > 0 && (
            <>
              <p className="search-panel-head">{t('Zuletzt gesucht')}</p>
              <ul aria-label={t('Zuletzt gesucht')}>
                {history.map((query) => (
                  <li key={query} className="search-history-entry" onContextMenu={(event) => historyMenu(query, event)}>
                    <button type="button" tabIndex={-1} onClick={() => submit(query)}>
                      {query}
                    </button>
                    <button
                      type="button"
                      tabIndex={-1}
                      className="search-history-more"
                      aria-label={t('Optionen für „{query}“', { query })}
                      onClick={(event) => historyMenu(query, event)}
                    >
                      ⋯
                    </button>
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
      )}
    </form>
  );
}
