/**
 * "Adressbuch": the composer's picker over contacts and known addresses.
 * A click marks an entry, a double click adds it to the field the picker
 * was opened for; the rows An, Cc and Bcc take the marked entries; "OK"
 * hands all three lists back. A remote search (CRM/ERP), when given, is
 * asked 250 ms after the last key.
 */
import { useEffect, useMemo, useState } from 'react';
import { t } from '../../core/i18n.ts';
import { Modal } from '../../ui/Modal.tsx';
import { addToList, bookEntries, matchEntries, type BookContact, type BookEntry } from './entries.ts';

export type BookField = 'to' | 'cc' | 'bcc';
export type BookLists = Record<BookField, BookEntry[]>;

export interface AddressBookPickerProps {
  contacts: readonly BookContact[];
  known: readonly string[];
  searchRemote?: (query: string) => Promise<BookEntry[]>;
  field: BookField;
  onClose: () => void;
  onApply: (lists: BookLists) => void;
}

const ROWS: readonly (readonly [BookField, string])[] = [
  ['to', 'An'],
  ['cc', 'Cc'],
  ['bcc', 'Bcc'],
];

export function AddressBookPicker({ contacts, known, searchRemote, field, onClose, onApply }: AddressBookPickerProps) {
  const [query, setQuery] = useState('');
  const [marked, setMarked] = useState<BookEntry[]>([]);
  const [lists, setLists] = useState<BookLists>({ to: [], cc: [], bcc: [] });
  const [remote, setRemote] = useState<BookEntry[]>([]);
  const entries = useMemo(() => bookEntries(contacts, known), [contacts, known]);
  const local = useMemo(() => matchEntries(entries, query), [entries, query]);
  useEffect(() => {
    setRemote([]);
    if (!searchRemote || query.trim().length < 2) return undefined;
    let live = true;
    const timer = setTimeout(() => {
      searchRemote(query.trim()).then(
        (hits) => live && setRemote(hits),
        () => live && setRemote([]),
      );
    }, 250);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, searchRemote]);
  const shown = [...local, ...remote.filter((hit) => !local.some((e) => e.address.toLowerCase() === hit.address.toLowerCase()))];
  const isMarked = (entry: BookEntry) => marked.some((m) => m.address.toLowerCase() === entry.address.toLowerCase());
  const take = (target: BookField, add: BookEntry[]) => setLists((current) => ({ ...current, [target]: addToList(current[target], add) }));

  return (
    <Modal title={t('Adressbuch')} wide onClose={onClose}>
      <input
        type="search"
        aria-label={t('Suchen')}
        value={query}
        placeholder={searchRemote ? t('Name, Firma oder Adresse – in Kontakten und im CRM/ERP') : t('Name, Firma oder Adresse')}
        onChange={(event) => setQuery(event.target.value)}
      />
      {shown.length === 0 ? (
        <p>{query.trim() ? t('Keine Treffer.') : t('Noch keine Kontakte oder bekannten Adressen.')}</p>
      ) : (
        <ul className="addressbook-list" role="listbox" aria-multiselectable="true" aria-label={t('Adressen')}>
          {shown.map((entry) => (
            <li
              key={entry.address}
              role="option"
              aria-selected={isMarked(entry)}
              onClick={() => setMarked((current) => (isMarked(entry) ? current.filter((m) => m.address.toLowerCase() !== entry.address.toLowerCase()) : [...current, entry]))}
              onDoubleClick={() => take(field, [entry])}
            >
              <strong>{entry.name}</strong> {entry.address !== entry.name && <span>{entry.address}</span>} {entry.company && <span>{entry.company}</span>}{' '}
              {entry.source && <span className="addressbook-source">{t(entry.source)}</span>}
            </li>
          ))}
        </ul>
      )}
      {ROWS.map(([target, label]) => (
        <div key={target} className="addressbook-row">
          <button
            type="button"
            disabled={marked.length === 0}
            onClick={() => {
              take(target, marked);
              setMarked([]);
            }}
          >
            {t(label)} →
          </button>
          {lists[target].map((entry) => (
            <span key={entry.address} className="compose-chip">
              {entry.name}
              <button
                type="button"
                aria-label={t('{name} entfernen', { name: entry.name })}
                onClick={() => setLists((current) => ({ ...current, [target]: current[target].filter((e) => e !== entry) }))}
              >
                ×
              </button>
            </span>
          ))}
        </div>
      ))}
      <div className="addressbook-buttons">
        <button type="button" onClick={onClose}>
          {t('Abbrechen')}
        </button>
        <button type="button" className="primary" onClick={() => onApply({ ...lists, [field]: addToList(lists[field], marked) })}>
          {t('OK')}
        </button>
      </div>
    </Modal>
  );
}

/** Appends picked entries to a recipient text: known addresses skipped, an unfinished last piece dropped. */
export function mergeIntoField(text: string, add: readonly BookEntry[], present: (text: string) => string[]): string {
  const pieces = text.split(/[,;]/);
  const last = pieces[pieces.length - 1] ?? '';
  const kept = last.includes('@') || last.trim() === '' ? text : pieces.slice(0, -1).join(',');
  const have = new Set(present(kept).map((a) => a.toLowerCase()));
  const fresh = add.filter((e) => !have.has(e.address.toLowerCase())).map((e) => (e.name && e.name !== e.address ? `${e.name} <${e.address}>` : e.address));
  if (fresh.length === 0) return kept;
  const base = kept.trim().replace(/[,;]\s*$/, '');
  return (base ? base + ', ' : '') + fresh.join(', ');
}

/** The three recipient texts with the picked lists appended. */
export function mergeBookLists(fields: Record<BookField, string>, lists: BookLists, present: (text: string) => string[]): Record<BookField, string> {
  return { to: mergeIntoField(fields.to, lists.to, present), cc: mergeIntoField(fields.cc, lists.cc, present), bcc: mergeIntoField(fields.bcc, lists.bcc, present) };
}
