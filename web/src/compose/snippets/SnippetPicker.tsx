/**
 * The snippet picker that Ctrl+K opens in the composer while the caret is
 * not in the mail text (there Ctrl+K edits a link): a search line over the
 * snippets, one entry per snippet with its name and shortcut, and the way to
 * the manager. Arrow keys move, Enter picks, Escape closes.
 */
import { useState, type KeyboardEvent } from 'react';
import { t } from '../../core/i18n.ts';
import { Modal } from '../../ui/Modal.tsx';
import type { Snippet } from '../../store/types.ts';
import { rankSnippets } from './placeholders.ts';

export const TEXT_PICKER_LABEL = 'Textbaustein einfügen';
export const TEXT_MANAGE_SNIPPETS = 'Textbausteine verwalten …';

/** The entries for a query: all snippets by name while it is empty, else the ranked ones. */
export function pickerEntries(snippets: readonly Snippet[], query: string): Snippet[] {
  if (query.trim() === '') return [...snippets].sort((a, b) => a.name.localeCompare(b.name));
  return rankSnippets(snippets, query);
}

export interface SnippetPickerProps {
  snippets: readonly Snippet[];
  onPick: (snippet: Snippet) => void;
  onManage?: () => void;
  onClose: () => void;
}

export function SnippetPicker({ snippets, onPick, onManage, onClose }: SnippetPickerProps) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const entries = pickerEntries(snippets, query);
  const count = entries.length + (onManage ? 1 : 0);
  const choose = (index: number) => {
    const snippet = entries[index];
    onClose();
    if (snippet) onPick(snippet);
    else onManage?.();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (count === 0) return;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      setActive((index) => (index + (event.key === 'ArrowDown' ? 1 : count - 1)) % count);
    } else if (event.key === 'Enter') {
      event.preventDefault();
      choose(Math.min(active, count - 1));
    }
  };
  return (
    <Modal title={t(TEXT_PICKER_LABEL)} onClose={onClose} className="snippet-picker">
      <input
        autoFocus
        className="compose-input"
        aria-label={t(TEXT_PICKER_LABEL)}
        placeholder={t('Textbaustein suchen, z. B. „danke“, „termin“')}
        value={query}
        onChange={(event) => {
          setQuery(event.target.value);
          setActive(0);
        }}
        onKeyDown={onKeyDown}
      />
      <ul className="snippet-palette" role="listbox" aria-label={t(TEXT_PICKER_LABEL)}>
        {entries.map((snippet, index) => (
          <li key={snippet.id} role="option" aria-selected={index === active} className={index === active ? 'active' : undefined} onClick={() => choose(index)}>
            {snippet.name} <span className="snippet-shortcut">;{snippet.shortcut}</span>
          </li>
        ))}
        {onManage && (
          <li role="option" aria-selected={active === entries.length} className={active === entries.length ? 'active' : undefined} onClick={() => choose(entries.length)}>
            {t(TEXT_MANAGE_SNIPPETS)}
          </li>
        )}
      </ul>
    </Modal>
  );
}
