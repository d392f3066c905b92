/**
 * The command palette (Ctrl+K) and, with another label and placeholder, the
 * picker palettes of the command bar (snooze, categories, folders). A plain
 * list box over the filtered commands; the input keeps the focus so typing
 * never stops while the arrows move the active entry.
 */
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { t } from '../core/i18n.ts';
import { filterPaletteCommands, type PaletteCommand } from './palette.ts';
import './keyboard.css';

export interface CommandPaletteProps {
  commands: readonly PaletteCommand[];
  label?: string;
  placeholder?: string;
  onClose(): void;
}

export function CommandPalette({ commands, label, placeholder, onClose }: CommandPaletteProps) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const listRef = useRef<HTMLUListElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const listId = useId();
  const shown = useMemo(() => filterPaletteCommands(commands, query), [commands, query]);
  const current = Math.min(active, Math.max(0, shown.length - 1));

  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      if (boxRef.current && !boxRef.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [onClose]);

  useEffect(() => {
    listRef.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [current, shown]);

  const run = (command: PaletteCommand | undefined) => {
    if (!command) return;
    onClose();
    command.run();
  };

  const onKey = (event: KeyboardEvent) => {
    const inInput = event.target instanceof HTMLInputElement;
    switch (event.key) {
      case 'ArrowDown':
        setActive(Math.min(current + 1, shown.length - 1));
        break;
      case 'ArrowUp':
        setActive(Math.max(current - 1, 0));
        break;
      case 'Home':
        if (inInput) return;
        setActive(0);
        break;
      case 'End':
        if (inInput) return;
        setActive(Math.max(0, shown.length - 1));
        break;
      case 'Enter':
        run(shown[current]);
        break;
      case 'Escape':
        onClose();
        break;
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  return (
    <div className="palette-overlay" role="presentation">
      <div className="palette" role="dialog" aria-label={label ?? t('Befehle')} ref={boxRef} onKeyDown={onKey}>
        <input
          className="palette-input"
          autoFocus
          role="combobox"
          aria-expanded="true"
          aria-controls={listId}
          aria-activedescendant={shown[current] ? `${listId}-${current}` : undefined}
          placeholder={placeholder ?? t('Befehl suchen, z. B. „archiv“, „gehe zu gesendet“, „erinnern morgen“')}
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setActive(0);
          }}
        />
        {shown.length === 0 ? (
          <p className="palette-empty">{t('Kein Befehl gefunden')}</p>
        ) : (
          <ul className="palette-list" role="listbox" id={listId} ref={listRef} tabIndex={-1}>
            {shown.map((command, index) => (
              <li
                key={command.id}
                id={`${listId}-${index}`}
                role="option"
                aria-selected={index === current}
                className={'palette-item' + (index === current ? ' active' : '')}
                onPointerMove={() => setActive(index)}
                onClick={() => run(command)}
              >
                <span className="palette-label">{command.label}</span>
                {command.shortcut && <kbd className="palette-key">{command.shortcut}</kbd>}
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
