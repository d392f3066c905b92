/**
 * One recipient line (An, Cc, Bcc): a comma-separated text with address
 * suggestions for the part after the last comma, and invalid entries marked.
 */
import { useEffect, useId, useRef, useState } from 'react';
import { t } from '../core/i18n.ts';
import { formatAddress, isEmailAddress, parseAddressList } from './text.ts';

export interface RecipientSuggestion {
  name: string;
  address: string;
  source?: string;
}

export interface RecipientFieldProps {
  label: string;
  /** Makes the label a button that opens the address book. */
  onOpenBook?: () => void;
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  autoFocus?: boolean;
  suggest?: (query: string) => Promise<RecipientSuggestion[]> | RecipientSuggestion[];
  /** Server-side suggestions: asked 250 ms after the last key, from 2 characters on, after the local ones. */
  suggestRemote?: (query: string) => Promise<RecipientSuggestion[]>;
  /** Offered when the remote search needs a one-time consent for the organisation's directory. */
  onConnectDirectory?: () => void;
}

export const TEXT_INVALID_ADDRESS = 'Ungültige Adresse: {address}';
const MAX_SUGGESTIONS = 12;
export const REMOTE_DELAY_MS = 250;

/** Local hits first, then the remote ones with other addresses; none already in the field; at most 12. */
export function mergeSuggestions(local: readonly RecipientSuggestion[], remote: readonly RecipientSuggestion[], head: string): RecipientSuggestion[] {
  const known = new Set(local.map((hit) => hit.address.toLowerCase()));
  return [...local, ...remote.filter((hit) => !known.has(hit.address.toLowerCase()))].filter((hit) => !inField(head, hit.address)).slice(0, MAX_SUGGESTIONS);
}

/** The entries of a recipient text whose address is not valid. */
export function invalidAddresses(text: string): string[] {
  return parseAddressList(text)
    .map((person) => person.address)
    .filter((address) => !isEmailAddress(address));
}

function inField(text: string, address: string): boolean {
  const lower = text.toLowerCase();
  const needle = address.toLowerCase();
  return lower.includes('<' + needle + '>') || lower.split(/[\s,;<>]+/).includes(needle);
}

export function RecipientField({ label, value, onChange, placeholder, autoFocus, suggest, suggestRemote, onOpenBook, onConnectDirectory }: RecipientFieldProps) {
  const inputId = useId();
  const listId = useId();
  const hintId = useId();
  const [focused, setFocused] = useState(false);
  // The entry being typed is checked once the field is left.
  const [typing, setTyping] = useState(false);
  const [local, setLocal] = useState<RecipientSuggestion[]>([]);
  const [remote, setRemote] = useState<{ query: string; hits: RecipientSuggestion[]; consent?: boolean }>({ query: '', hits: [] });
  const [active, setActive] = useState(0);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const inputRef = useRef<HTMLInputElement>(null);
  // A field that opens with the focus and a text goes on after that text.
  useEffect(() => {
    const input = inputRef.current;
    if (autoFocus && input && document.activeElement === input) input.setSelectionRange(input.value.length, input.value.length);
    // Only when the field first shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const comma = Math.max(value.lastIndexOf(','), value.lastIndexOf(';'));
  const head = comma >= 0 ? value.slice(0, comma + 1) : '';
  const query = value.slice(comma + 1).trim();
  const invalid = typing ? invalidAddresses(head) : invalidAddresses(value);

  useEffect(() => {
    if (!focused || !suggest || query.length < 1) {
      setLocal([]);
      return;
    }
    let live = true;
    void Promise.resolve(suggest(query))
      .then((found) => {
        if (!live) return;
        setLocal(found);
        setActive(0);
      })
      .catch(() => live && setLocal([]));
    return () => {
      live = false;
    };
  }, [focused, query, suggest]);
  useEffect(() => {
    if (!focused || !suggestRemote || query.length < 2) return;
    let live = true;
    const timer = setTimeout(() => {
      suggestRemote(query).then(
        (hits) => live && setRemote({ query, hits }),
        (err: unknown) => live && setRemote({ query, hits: [], consent: err instanceof Error && err.name === 'ConsentRequiredError' }),
      );
    }, REMOTE_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [focused, query, suggestRemote]);
  const [dismissed, setDismissed] = useState('');
  const items = dismissed === value ? [] : mergeSuggestions(local, remote.query === query ? remote.hits : [], head);

  useEffect(() => () => clearTimeout(closeTimer.current), []);

  const pick = (hit: RecipientSuggestion) => {
    const before = head.trim() === '' ? '' : head.trimEnd() + ' ';
    const next = before + formatAddress(hit) + ', ';
    onChange(next);
    setDismissed(next);
  };

  const consent = onConnectDirectory !== undefined && remote.consent === true && remote.query === query && query.length >= 2 && dismissed !== value;
  const open = (items.length > 0 || consent) && focused;
  return (
    <div className="compose-row">
      {onOpenBook ? (
        <button type="button" className="compose-label link-button" title={t('Adressbuch öffnen')} onClick={onOpenBook}>
          {label}
        </button>
      ) : (
        <label className="compose-label" htmlFor={inputId}>
          {label}
        </label>
      )}
      <div className="compose-field">
        <input
          {...(onOpenBook ? { 'aria-label': label } : {})}
          ref={inputRef}
          id={inputId}
          className={'compose-input' + (invalid.length > 0 ? ' compose-input-invalid' : '')}
          value={value}
          placeholder={placeholder}
          autoFocus={autoFocus}
          autoComplete="off"
          spellCheck={false}
          role="combobox"
          aria-expanded={open}
          aria-controls={listId}
          aria-autocomplete="list"
          aria-invalid={invalid.length > 0}
          aria-describedby={invalid.length > 0 ? hintId : undefined}
          onChange={(event) => onChange(event.target.value)}
          onFocus={() => {
            clearTimeout(closeTimer.current);
            setFocused(true);
            setTyping(true);
          }}
          onBlur={() => {
            setTyping(false);
            closeTimer.current = setTimeout(() => setFocused(false), 150);
          }}
          onKeyDown={(event) => {
            if (!open || items.length === 0) return;
            if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
              event.preventDefault();
              const step = event.key === 'ArrowDown' ? 1 : items.length - 1;
              setActive((index) => (index + step) % items.length);
            } else if (event.key === 'Enter' || event.key === 'Tab') {
              event.preventDefault();
              pick(items[active]!);
            } else if (event.key === 'Escape') {
              event.stopPropagation();
              setDismissed(value);
            }
          }}
        />
        {open && (
          <ul id={listId} className="compose-suggestions" role="listbox" aria-label={t('Vorschläge')}>
            {items.map((hit, index) => (
              <li
                key={hit.address}
                role="option"
                aria-selected={index === active}
                className={index === active ? 'active' : undefined}
                onMouseDown={(event) => {
                  event.preventDefault();
                  pick(hit);
                }}
              >
                <span className="compose-suggestion-name">{hit.name || hit.address}</span>
                <span className="compose-suggestion-address">{hit.address}</span>
                {hit.source && <span className="compose-suggestion-source">{hit.source}</span>}
              </li>
            ))}
            {consent && (
              <li
                role="option"
                aria-selected={false}
                className="compose-suggestion-consent"
                onMouseDown={(event) => {
                  event.preventDefault();
                  onConnectDirectory?.();
                }}
              >
                🔍 {t('Auch im Verzeichnis der Organisation suchen – einmal freigeben')}
              </li>
            )}
          </ul>
        )}
        {invalid.length > 0 && (
          <div id={hintId} className="compose-invalid">
            {t(TEXT_INVALID_ADDRESS, { address: invalid[0] })}
          </div>
        )}
      </div>
    </div>
  );
}
