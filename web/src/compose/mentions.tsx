/**
 * Mentions in the mail text: an at sign that starts a word right before the
 * caret offers up to six people, the local suggestions for what follows it
 * first, then the remote ones (asked 250 ms after the last key, online and
 * from two characters on) with other addresses. Picking one writes a mailto
 * link "@{name}" and a no-break space in place of the trigger and puts the
 * person into To unless one of the recipient fields already has them.
 *
 * The composer owns the text and the recipient fields; this module finds the
 * trigger, gathers and shows the list, and builds what goes in. Names and
 * addresses go into the text escaped, as text, never as markup.
 */
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { t } from '../core/i18n.ts';
import { REMOTE_DELAY_MS, type RecipientSuggestion } from './RecipientField.tsx';
import { escapeHtml, formatAddress, isEmailAddress, parseAddressList } from './text.ts';

export const MENTION_SIZE = 6;

/** The query after an at sign that starts a word right before the caret, or null. */
export function mentionTrigger(textBeforeCaret: string): string | null {
  const match = /(?:^|[\s\u00a0])@([\p{L}\p{N}._-]*)$/u.exec(textBeforeCaret);
  return match ? match[1]! : null;
}

/** The link a pick writes into the text: "@" and the name (else the address), then a no-break space. */
export function mentionHtml(person: RecipientSuggestion): string {
  const name = person.name.trim() || person.address;
  return `<a href="mailto:${escapeHtml(person.address)}">@${escapeHtml(name)}</a>\u00a0`;
}

/** The To text with the person appended, or null when To, Cc or Bcc already hold the address. */
export function toWithMention(fields: { to: string; cc: string; bcc: string }, person: RecipientSuggestion): string | null {
  const wanted = person.address.toLowerCase();
  const present = [fields.to, fields.cc, fields.bcc].some((text) => parseAddressList(text).some((entry) => entry.address.toLowerCase() === wanted));
  if (present) return null;
  const head = fields.to.trim().replace(/,$/, '').trimEnd();
  return (head === '' ? '' : head + ', ') + formatAddress(person);
}

/** Local hits first, then remote ones with other addresses; only valid addresses; at most six. */
export function mentionItems(local: readonly RecipientSuggestion[], remote: readonly RecipientSuggestion[]): RecipientSuggestion[] {
  const seen = new Set<string>();
  const out: RecipientSuggestion[] = [];
  for (const hit of [...local, ...remote]) {
    const key = hit.address.trim().toLowerCase();
    if (!isEmailAddress(key) || seen.has(key)) continue;
    seen.add(key);
    out.push(hit);
  }
  return out.slice(0, MENTION_SIZE);
}

export interface MentionSources {
  suggest?: ((query: string) => Promise<RecipientSuggestion[]> | RecipientSuggestion[]) | undefined;
  suggestRemote?: ((query: string) => Promise<RecipientSuggestion[]>) | undefined;
  online: boolean;
}

/**
 * The mention list's state: `watch` with the text before the caret after
 * each change, `key` before the editor handles a key (true when the list
 * took it), `pick` with the chosen person, who is handed to `onPick` with
 * the length of the trigger to replace.
 */
export function useMentions(sources: MentionSources, onPick: (person: RecipientSuggestion, triggerLength: number) => void) {
  const [query, setQuery] = useState<string | null>(null);
  const [active, setActive] = useState(0);
  const [local, setLocal] = useState<{ query: string; hits: RecipientSuggestion[] }>({ query: '', hits: [] });
  const [remote, setRemote] = useState<{ query: string; hits: RecipientSuggestion[] }>({ query: '', hits: [] });
  const { suggest, suggestRemote, online } = sources;

  useEffect(() => {
    if (query === null || query === '' || !suggest) return undefined;
    let live = true;
    Promise.resolve(suggest(query)).then(
      (hits) => live && setLocal({ query, hits }),
      () => live && setLocal({ query, hits: [] }),
    );
    return () => {
      live = false;
    };
  }, [query, suggest]);
  useEffect(() => {
    if (query === null || query.length < 2 || !suggestRemote || !online) return undefined;
    let live = true;
    const timer = setTimeout(() => {
      suggestRemote(query).then(
        (hits) => live && setRemote({ query, hits }),
        () => live && setRemote({ query, hits: [] }),
      );
    }, REMOTE_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, suggestRemote, online]);

  const items =
    query === null || query === ''
      ? []
      : mentionItems(local.query === query ? local.hits : [], remote.query === query && query.length >= 2 && online ? remote.hits : []);
  const latest = useRef({ items, active, query });
  latest.current = { items, active, query };

  const pick = (person: RecipientSuggestion) => {
    const length = (latest.current.query ?? '').length + 1;
    setQuery(null);
    onPick(person, length);
  };
  const watch = (textBeforeCaret: string) => {
    const next = mentionTrigger(textBeforeCaret);
    if (next !== latest.current.query) setActive(0);
    setQuery(next);
  };
  const key = (event: KeyboardEvent): boolean => {
    const { items: shown, active: at } = latest.current;
    if (shown.length === 0) return false;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      setActive((at + (event.key === 'ArrowDown' ? 1 : shown.length - 1)) % shown.length);
      return true;
    }
    if (event.key === 'Enter' || event.key === 'Tab') {
      pick(shown[Math.min(at, shown.length - 1)]!);
      return true;
    }
    if (event.key === 'Escape') {
      setQuery(null);
      return true;
    }
    return false;
  };
  return { items, active, watch, key, pick };
}

export function MentionList({ items, active, onPick }: { items: readonly RecipientSuggestion[]; active: number; onPick: (person: RecipientSuggestion) => void }) {
  if (items.length === 0) return null;
  return (
    <ul className="snippet-palette" role="listbox" aria-label={t('Personen erwähnen')}>
      {items.map((person, index) => (
        <li
          key={person.address.toLowerCase()}
          role="option"
          aria-selected={index === active}
          className={index === active ? 'active' : undefined}
          // Keeps the caret in the text, so the trigger can be replaced.
          onMouseDown={(event) => {
            event.preventDefault();
            onPick(person);
          }}
        >
          <strong>{person.name.trim() || person.address}</strong> <span className="snippet-preview">{person.address}</span>
          {person.source && <span className="snippet-shortcut"> {person.source}</span>}
        </li>
      ))}
    </ul>
  );
}
