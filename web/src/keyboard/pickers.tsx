/**
 * The command bar's small pickers: a placed menu frame (`PickMenu`), the
 * menu button, and the folder picker with its recent folders and "create
 * and move". The snooze and reminder pickers build on the same frame in
 * `timePickers.tsx`.
 *
 * Every picker closes on a press outside and on Escape and gives the focus
 * back to its button, so keyboard users never lose their place.
 */
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { t } from '../core/i18n.ts';
import { fixedReference, placeMenuBox, type MenuPlacement } from './placement.ts';
import { folderChoices, readRecentFolders, rememberFolder, type PickableFolder } from './recentFolders.ts';
import './keyboard.css';

export function finePointer(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(pointer: fine)').matches;
}

export interface PickMenuProps {
  anchor: RefObject<HTMLElement | null>;
  minWidth?: number;
  label: string;
  onClose(): void;
  children: ReactNode;
}

/** A fixed menu frame next to its anchor, placed by the shared rules. */
export function PickMenu({ anchor, minWidth = 260, label, onClose, children }: PickMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<MenuPlacement | undefined>();
  useLayoutEffect(() => {
    const element = anchor.current;
    if (!element) return;
    const rect = element.getBoundingClientRect();
    setPlace(placeMenuBox(rect, { width: window.innerWidth, height: window.innerHeight }, minWidth, fixedReference(element)));
  }, [anchor, minWidth]);
  useEffect(() => {
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (ref.current?.contains(target) || anchor.current?.contains(target)) return;
      onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      onClose();
      anchor.current?.focus();
    };
    document.addEventListener('pointerdown', onDown, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [anchor, onClose]);
  const style = place
    ? { left: place.left, top: place.top, bottom: place.bottom, minWidth: place.minWidth, maxWidth: place.maxWidth, maxHeight: place.maxHeight }
    : { visibility: 'hidden' as const };
  return (
    <div ref={ref} className="pick-menu" role="menu" aria-label={label} style={style} data-above={place?.above ? 'true' : undefined}>
      {children}
    </div>
  );
}

export interface MenuButtonItem {
  label: string;
  hint?: string;
  swatch?: string;
  tick?: boolean;
  separatorBefore?: boolean;
  disabled?: boolean;
  onSelect(): void;
}

export interface MenuButtonProps {
  label: string;
  title?: string;
  className?: string;
  items: readonly MenuButtonItem[];
}

/**
 * The button that opens a picker menu: its label with the ▾ mark, the menu
 * roles and the open state. The caller owns the state and the menu; this is
 * the one place the trigger is drawn.
 */
export function MenuTrigger({
  buttonRef,
  label,
  title,
  className,
  open,
  disabled,
  onClick,
}: {
  buttonRef: RefObject<HTMLButtonElement | null>;
  label: string;
  title?: string | undefined;
  className?: string | undefined;
  open: boolean;
  disabled?: boolean | undefined;
  onClick: () => void;
}) {
  return (
    <button
      ref={buttonRef}
      type="button"
      className={className ?? 'menu-button'}
      title={title}
      disabled={disabled}
      aria-haspopup="menu"
      aria-expanded={open}
      onClick={onClick}
    >
      {label} <span aria-hidden="true">▾</span>
    </button>
  );
}

export function MenuButton({ label, title, className, items }: MenuButtonProps) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  return (
    <>
      <MenuTrigger buttonRef={button} label={label} title={title} className={className} open={open} onClick={() => setOpen((v) => !v)} />
      {open && (
        <PickMenu anchor={button} label={label} onClose={() => setOpen(false)}>
          {items.map((item, index) => (
            <div key={index}>
              {item.separatorBefore && <div className="pick-sep" role="separator" />}
              <button
                type="button"
                role="menuitem"
                className="pick-item"
                title={item.hint}
                disabled={item.disabled}
                onClick={() => {
                  setOpen(false);
                  item.onSelect();
                }}
              >
                {item.swatch && <span className="pick-swatch" style={{ background: item.swatch }} aria-hidden="true" />}
                <span>{item.tick ? `✓ ${item.label}` : item.label}</span>
              </button>
            </div>
          ))}
        </PickMenu>
      )}
    </>
  );
}

export interface FolderPickerProps<T extends PickableFolder> {
  anchor: RefObject<HTMLElement | null>;
  folders: readonly T[];
  onPick(folder: T): void | Promise<void>;
  /** Creates a folder of that name (and moves there), answering it; without it no creation is offered. */
  onCreate?(name: string): Promise<{ id: string } | undefined>;
  onClose(): void;
}

export function FolderPicker<T extends PickableFolder>({ anchor, folders, onPick, onCreate, onClose }: FolderPickerProps<T>) {
  const [text, setText] = useState('');
  const [active, setActive] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const choices = folderChoices(folders, text, readRecentFolders(), onCreate !== undefined);
  const entries: ({ kind: 'folder'; folder: T } | { kind: 'create'; name: string })[] = [
    ...choices.recent.map((folder) => ({ kind: 'folder' as const, folder })),
    ...choices.others.map((folder) => ({ kind: 'folder' as const, folder })),
    ...(choices.create !== undefined ? [{ kind: 'create' as const, name: choices.create }] : []),
  ];
  const current = Math.min(active, Math.max(0, entries.length - 1));

  const choose = async (entry: (typeof entries)[number] | undefined) => {
    if (!entry || busy) return;
    if (entry.kind === 'folder') {
      rememberFolder(entry.folder.id);
      onClose();
      await onPick(entry.folder);
      return;
    }
    setBusy(true);
    setError('');
    try {
      const made = await onCreate?.(entry.name);
      // The new folder was picked as much as any other.
      if (made) rememberFolder(made.id);
      onClose();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };

  const row = (entry: (typeof entries)[number], index: number) => (
    <button
      key={entry.kind === 'folder' ? entry.folder.id : 'create'}
      type="button"
      role="menuitem"
      className={'pick-item' + (index === current ? ' active' : '')}
      onPointerMove={() => setActive(index)}
      onClick={() => void choose(entry)}
    >
      {entry.kind === 'folder'
        ? entry.folder.path
        : busy
          ? t('Wird angelegt …')
          : '+ ' + t('Ordner „{name}“ anlegen und verschieben', { name: entry.name })}
    </button>
  );

  return (
    <PickMenu anchor={anchor} minWidth={320} label={t('Verschieben nach …')} onClose={onClose}>
      <input
        autoFocus={finePointer()}
        value={text}
        placeholder={onCreate ? t('Ordner suchen oder neuen Namen tippen …') : t('Ordner suchen …')}
        onChange={(event) => {
          setText(event.target.value);
          setActive(0);
        }}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown') setActive(Math.min(current + 1, entries.length - 1));
          else if (event.key === 'ArrowUp') setActive(Math.max(current - 1, 0));
          else if (event.key === 'Enter') void choose(entries[current]);
          else return;
          event.preventDefault();
        }}
      />
      {choices.recent.length > 0 && <div className="pick-head">{t('Zuletzt verwendet')}</div>}
      {entries.slice(0, choices.recent.length).map((e, i) => row(e, i))}
      {text.trim() === '' && choices.others.length > 0 && <div className="pick-head">{t('Alle Ordner')}</div>}
      {entries.slice(choices.recent.length).map((e, i) => row(e, i + choices.recent.length))}
      {entries.length === 0 && <div className="pick-note">{t('Kein Ordner gefunden.')}</div>}
      {error && (
        <div className="pick-error" role="alert">
          {error}
        </div>
      )}
    </PickMenu>
  );
}
