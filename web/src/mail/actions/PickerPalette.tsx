/**
 * The picker palettes of the message actions ("Zurückstellen bis …",
 * "Verschieben nach …"): a filtered list in a dialog, arrow keys and Enter
 * to choose; a typed name that matches no folder can become a new folder
 * where the caller allows it. Matching folds case and accents like the
 * command palette does.
 */
import { useMemo, useState } from 'react';
import { Modal } from '../../ui/Modal.tsx';
import { t } from '../../core/i18n.ts';
import { foldPaletteText } from '../../keyboard/palette.ts';

export interface PickerEntry {
  id: string;
  label: string;
  detail?: string;
  run(): void;
}

/** The command palette's folding, so both find the same entries for the same text. */
export const foldText = foldPaletteText;

export function PickerPalette({
  title,
  placeholder,
  entries,
  onClose,
  onCreate,
}: {
  title: string;
  placeholder: string;
  entries: readonly PickerEntry[];
  onClose(): void;
  onCreate?(name: string): void;
}) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const shown = useMemo(() => {
    const words = foldText(query).split(' ').filter((w) => w !== '');
    return entries.filter((e) => words.every((w) => foldText(e.label).includes(w))).slice(0, 12);
  }, [entries, query]);
  const name = query.trim();
  const creating = onCreate && name !== '' && !entries.some((e) => foldText(e.label) === foldText(name));
  const choose = (entry: PickerEntry | undefined) => {
    if (entry) {
      onClose();
      entry.run();
    } else if (creating) {
      onClose();
      onCreate!(name);
    }
  };
  return (
    <Modal title={title} onClose={onClose} className="picker-palette">
      <input
        autoFocus
        className="picker-input"
        value={query}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(event) => {
          setQuery(event.target.value);
          setActive(0);
        }}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
            event.preventDefault();
            const count = shown.length;
            if (count > 0) setActive((i) => (i + (event.key === 'ArrowDown' ? 1 : count - 1)) % count);
          } else if (event.key === 'Enter') {
            event.preventDefault();
            choose(shown[active]);
          }
        }}
      />
      <ul className="picker-list" role="listbox" aria-label={title}>
        {shown.map((entry, index) => (
          <li key={entry.id} role="option" aria-selected={index === active}>
            <button type="button" onClick={() => choose(entry)} onMouseEnter={() => setActive(index)}>
              <span>{entry.label}</span>
              {entry.detail && <span className="picker-detail">{entry.detail}</span>}
            </button>
          </li>
        ))}
        {creating && (
          <li>
            <button type="button" onClick={() => choose(undefined)}>
              {t('Neuer Ordner „{name}“', { name })}
            </button>
          </li>
        )}
        {shown.length === 0 && !creating && <li className="picker-empty">{t('Kein Eintrag gefunden')}</li>}
      </ul>
    </Modal>
  );
}
