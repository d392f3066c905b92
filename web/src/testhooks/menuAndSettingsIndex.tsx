/**
 * Test hook of the context menu and the settings index: with sessionStorage
 * "qvl-test-hooks" set to "1" (end-to-end harness) the core test hooks load
 * this module. It offers window.__quorvelCore3 (the index's search and
 * target functions, and how often a target was announced) and a demo row
 * with a context menu. The settings dialog itself belongs to the signed-in
 * main screen. A normal start never loads it.
 */
import { createRoot } from 'react-dom/client';
import { contextMenuProps, type MenuItem } from '../ui/contextMenu.tsx';
import { OPEN_SETTINGS_EVENT, openSettings, searchSettings } from '../core/settingsIndex.ts';

export interface Core3TestHook {
  searchSettings: typeof searchSettings;
  openSettings: typeof openSettings;
  /** Labels of the menu entries chosen on the demo row, in order. */
  chosen: string[];
  /** How often the settings were asked to open. */
  settingsOpened: number;
}

declare global {
  interface Window {
    __quorvelCore3?: Core3TestHook;
  }
}

function demoEntries(chosen: string[]): MenuItem[] {
  const pick = (label: string) => () => chosen.push(label);
  return [
    { id: 'reply', label: 'Antworten', run: pick('Antworten'), shortcut: 'R' },
    { id: 'archive', label: 'Archivieren', run: pick('Archivieren') },
    {
      id: 'move',
      label: 'Verschieben',
      submenu: [
        { id: 'archiv', label: 'Archiv', run: pick('Archiv') },
        { id: 'projekte', label: 'Projekte', run: pick('Projekte') },
      ],
    },
    { id: 'delete', label: 'Löschen', run: pick('Löschen'), danger: true },
  ];
}

export function installCore3TestHooks(): void {
  const hook: Core3TestHook = { searchSettings, openSettings, chosen: [], settingsOpened: 0 };
  window.__quorvelCore3 = hook;

  const row = document.createElement('div');
  row.id = 'cm-demo-host';
  document.body.appendChild(row);
  createRoot(row).render(
    <div id="cm-demo" tabIndex={0} {...contextMenuProps(() => demoEntries(hook.chosen), { title: 'Nachricht' })}>
      Nachricht von Anna Beispiel
    </div>,
  );

  window.addEventListener(OPEN_SETTINGS_EVENT, () => {
    hook.settingsOpened++;
  });
}
