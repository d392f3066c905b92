/**
 * Test hook of the core modules: with sessionStorage "qvl-test-hooks" set to
 * "1" (end-to-end harness), main.tsx loads this module and it offers the
 * secrets store, the dialogs and the translation as window.__quorvelCore.
 * A normal start never loads it.
 */
import { createRoot } from 'react-dom/client';
import { badgeImage } from '../core/background.ts';
import { ask, askText, tell } from '../ui/dialogs.tsx';
import { loadLanguage, t, uiLanguage } from '../core/i18n.ts';
import { Modal } from '../ui/Modal.tsx';
import { getSecret, loadSecrets, resetSecrets, secretsNotice, secretsUnlocked, setSecret } from '../core/secrets.ts';

export interface CoreTestHook {
  loadSecrets(): Promise<void>;
  getSecret: typeof getSecret;
  setSecret: typeof setSecret;
  resetSecrets: typeof resetSecrets;
  secretsUnlocked: typeof secretsUnlocked;
  secretsNotice: typeof secretsNotice;
  ask: typeof ask;
  tell: typeof tell;
  askText: typeof askText;
  /** Opens a Modal with one button per label; closing it records its title in `closedModals`. */
  openModal(title: string, labels: string[]): void;
  closedModals: string[];
  loadLanguage: typeof loadLanguage;
  t: typeof t;
  uiLanguage: string;
  badgeImage: typeof badgeImage;
}

declare global {
  interface Window {
    __quorvelCore?: CoreTestHook;
  }
}

export function installCoreTestHooks(): void {
  const closedModals: string[] = [];
  window.__quorvelCore = {
    // The notice about unreadable secrets is shown as a real dialog here.
    loadSecrets: () => loadSecrets({ notify: (text) => void tell({ message: t(text) }) }),
    getSecret,
    setSecret,
    resetSecrets,
    secretsUnlocked,
    secretsNotice,
    ask,
    tell,
    askText,
    openModal(title, labels) {
      const container = document.createElement('div');
      document.body.appendChild(container);
      const root = createRoot(container);
      const close = () => {
        closedModals.push(title);
        root.unmount();
        container.remove();
      };
      root.render(
        <Modal title={title} onClose={close} portal={false}>
          {labels.map((label) => (
            <button key={label} type="button">
              {label}
            </button>
          ))}
        </Modal>,
      );
    },
    closedModals,
    loadLanguage,
    t,
    uiLanguage,
    badgeImage,
  };
  void import('./menuAndSettingsIndex.tsx').then((hooks) => hooks.installCore3TestHooks());
}
