/**
 * Test hook of the context menu and the settings index: with sessionStorage
 * "qvl-test-hooks" set to "1" (end-to-end harness) the core test hooks load
 * this module. It offers window.__quorvelCore3, a demo row with a context
 * menu, and a stand-in of the settings dialog: the real dialog belongs to the
 * settings views, so this one only shows the sections' blocks, starts at the
 * pending target and reveals its block, as the dialog's contract asks. It
 * also does what the main screen does at start with the address parameter
 * "einstellung". A normal start never loads it.
 */
import { useEffect, useRef, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { contextMenuProps, type MenuItem } from './contextMenu.tsx';
import { t } from './i18n.ts';
import { Modal } from './Modal.tsx';
import {
  OPEN_SETTINGS_EVENT,
  SETTINGS_INDEX,
  SETTINGS_SECTIONS,
  labelSettingAnchors,
  openSettings,
  pendingSettingsTarget,
  revealSetting,
  searchSettings,
  settingById,
  settingsParamTarget,
  takeSettingsTarget,
  type SettingsSection,
} from './settingsIndex.ts';

export interface Core3TestHook {
  searchSettings: typeof searchSettings;
  openSettings: typeof openSettings;
  /** Labels of the menu entries chosen on the demo row, in order. */
  chosen: string[];
  /** How often the stand-in dialog was opened. */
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

function SettingsStandIn({ onClose }: { onClose: () => void }) {
  // Read once while opening: the section of the target, else "general".
  const [section, setSection] = useState<SettingsSection>(() => pendingSettingsTarget()?.section ?? 'general');
  const content = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const target = takeSettingsTarget();
    const item = target?.id ? settingById(target.id) : undefined;
    if (content.current && item && item.section === section) revealSetting(content.current, item, true);
  }, []); // once, when shown

  useEffect(() => {
    if (content.current) labelSettingAnchors(content.current, section);
  }, [section]);

  return (
    <Modal title={t('Einstellungen')} onClose={onClose} wide>
      <nav className="settings-nav">
        {(Object.keys(SETTINGS_SECTIONS) as SettingsSection[]).map((key) => (
          <button key={key} type="button" aria-pressed={key === section} onClick={() => setSection(key)}>
            {t(SETTINGS_SECTIONS[key])}
          </button>
        ))}
      </nav>
      <div ref={content} className="settings-content" style={{ maxHeight: '60vh', overflowY: 'auto' }}>
        <div className="settings-head">
          <h2>{t(SETTINGS_SECTIONS[section])}</h2>
        </div>
        {SETTINGS_INDEX.filter((item) => item.section === section).map((item) => (
          <fieldset key={item.id} style={{ minHeight: 160 }}>
            <legend>{t(item.anchors[0] ?? item.label)}</legend>
            <label>
              <input type="checkbox" /> {t(item.description)}
            </label>
          </fieldset>
        ))}
      </div>
    </Modal>
  );
}

let settingsRoot: Root | null = null;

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
    if (!settingsRoot) {
      const container = document.createElement('div');
      document.body.appendChild(container);
      settingsRoot = createRoot(container);
    }
    const root = settingsRoot;
    root.render(<SettingsStandIn key={hook.settingsOpened} onClose={() => root.render(null)} />);
  });

  const param = settingsParamTarget();
  if (param !== null) openSettings(param);
}
