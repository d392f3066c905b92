/**
 * The "Tastaturkürzel" overview: every action of the current scheme with its
 * bindings, grouped, searchable by label and key text. It reads the same
 * tables as the matcher, so what it shows is what the keys do.
 */
import { useMemo, useState } from 'react';
import { Modal } from '../ui/Modal.tsx';
import { t } from '../core/i18n.ts';
import { getPref } from '../core/prefs.ts';
import { isMac } from '../core/accounts.ts';
import { foldPaletteText } from './palette.ts';
import {
  SCHEME_LABELS,
  SHORTCUT_ACTIONS,
  SHORTCUT_GROUPS,
  bindingShown,
  effectiveBindings,
  formatBinding,
  normalizeScheme,
  type ShortcutAction,
  type ShortcutScheme,
} from './shortcuts.ts';

export interface ShortcutRow {
  action: ShortcutAction;
  label: string;
  group: string;
  keys: string[];
}

/** The overview's rows: actions with at least one shown binding, filtered by every typed word. */
export function shortcutRows(scheme: ShortcutScheme, singleKeys: boolean, apple: boolean, query: string): ShortcutRow[] {
  const bindings = effectiveBindings(scheme, singleKeys).filter((b) => bindingShown(b.keys, apple));
  const wanted = foldPaletteText(query).split(' ').filter(Boolean);
  const out: ShortcutRow[] = [];
  for (const group of SHORTCUT_GROUPS) {
    for (const action of SHORTCUT_ACTIONS) {
      if (action.group !== group.id) continue;
      const keys = bindings.filter((b) => b.action === action.id).map((b) => formatBinding(b.keys, apple));
      if (keys.length === 0) continue;
      const label = t(action.label);
      const text = foldPaletteText(`${label} ${action.label} ${keys.join(' ')}`);
      if (!wanted.every((w) => text.includes(w))) continue;
      out.push({ action: action.id, label, group: t(group.label), keys });
    }
  }
  return out;
}

export interface ShortcutHelpProps {
  onClose(): void;
  onOpenSettings(): void;
  onOpenHelp?(): void;
}

export function ShortcutHelp({ onClose, onOpenSettings, onOpenHelp }: ShortcutHelpProps) {
  const [query, setQuery] = useState('');
  const scheme = normalizeScheme(getPref('shortcutScheme'));
  const singleKeys = getPref('singleKeyShortcuts') !== 'off';
  const apple = isMac();
  const rows = useMemo(() => shortcutRows(scheme, singleKeys, apple, query), [scheme, singleKeys, apple, query]);
  const groups = [...new Set(rows.map((r) => r.group))];
  return (
    <Modal title={t('Tastaturkürzel')} onClose={onClose} wide className="shortcut-help">
      <p className="shortcut-scheme">
        {t('Schema: {scheme}', { scheme: t(SCHEME_LABELS[scheme]) })}
        {!singleKeys && ` · ${t('Einzeltasten-Kürzel aus')}`}{' '}
        <button type="button" className="link-button" onClick={onOpenSettings}>
          {t('Ändern')}
        </button>
        {onOpenHelp && (
          <>
            {' · '}
            <button type="button" className="link-button" onClick={onOpenHelp}>
              {t('Hilfe und Tastenkürzel')}
            </button>
          </>
        )}
      </p>
      <input
        type="search"
        className="shortcut-search"
        autoFocus
        placeholder={t('Kürzel suchen, z. B. „antworten“')}
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
      {rows.length === 0 && <p className="shortcut-empty">{t('Kein Kürzel gefunden')}</p>}
      {groups.map((group) => (
        <section key={group} className="shortcut-group">
          <h3>{group}</h3>
          <dl>
            {rows
              .filter((r) => r.group === group)
              .map((row) => (
                <div key={row.action} className="shortcut-row">
                  <dt>{row.label}</dt>
                  <dd>
                    {row.keys.map((k, i) => (
                      <span key={k}>
                        {i > 0 && <span className="shortcut-or"> {t('oder')} </span>}
                        <kbd>{k}</kbd>
                      </span>
                    ))}
                  </dd>
                </div>
              ))}
          </dl>
        </section>
      ))}
    </Modal>
  );
}
