/**
 * The core modules in the built page in Chromium against the real bridge
 * host: the secrets store over reloads, the dialog frame and the promise
 * dialogs, and lazy language modules.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

interface CoreHook {
  loadSecrets(): Promise<void>;
  getSecret(name: string): string;
  setSecret(name: string, value: string, options?: { sessionOnly?: boolean }): Promise<boolean>;
  secretsUnlocked(): boolean;
  secretsNotice(): string | null;
  ask(options: { title?: string; message: string; confirmLabel: string; danger?: boolean }): Promise<boolean>;
  openModal(title: string, labels: string[]): void;
  closedModals: string[];
  loadLanguage(): Promise<void>;
  t(text: string): string;
  uiLanguage: string;
}

declare global {
  interface Window {
    __quorvelCore?: CoreHook;
    __answers?: string[];
  }
}

const PASSWORD = 'Kennwort-ä-7f3Q-x9';
const SESSION_TOKEN = 'Sitzung-4c2e-b1';

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

async function ready(): Promise<void> {
  await page.getByRole('heading', { name: 'Quorvel' }).waitFor();
  await page.waitForFunction(() => window.__quorvelCore !== undefined);
}

async function reload(): Promise<void> {
  await page.reload();
  await ready();
}

/** Every key and value of both web storages and every IndexedDB record, as text. */
async function everythingStored(): Promise<{ text: string; keys: { db: string; extractable: boolean | null }[] }> {
  return page.evaluate(async () => {
    const parts: string[] = [];
    for (const storage of [localStorage, sessionStorage]) {
      for (let i = 0; i < storage.length; i++) {
        const name = storage.key(i)!;
        parts.push(name, storage.getItem(name) ?? '');
      }
    }
    const keys: { db: string; extractable: boolean | null }[] = [];
    const wait = <T,>(request: IDBRequest<T>) =>
      new Promise<T>((resolve, reject) => {
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    for (const info of await indexedDB.databases()) {
      const db = await wait(indexedDB.open(info.name!));
      for (const storeName of [...db.objectStoreNames]) {
        const store = db.transaction(storeName, 'readonly').objectStore(storeName);
        const [values, storeKeys] = await Promise.all([wait(store.getAll()), wait(store.getAllKeys())]);
        parts.push(storeName, JSON.stringify(storeKeys));
        for (const value of values) {
          if (value instanceof CryptoKey) {
            keys.push({ db: info.name!, extractable: value.extractable });
            const exported = await crypto.subtle.exportKey('raw', value).then(
              (raw) => new TextDecoder('latin1').decode(raw),
              () => '',
            );
            parts.push(exported);
          } else {
            parts.push(JSON.stringify(value));
          }
        }
      }
      db.close();
    }
    return { text: parts.join('\n'), keys };
  });
}

beforeAll(async () => {
  host = await startBridge();
  browser = await launchChromium();
  // The page start loads the UI language: these tests read the German texts
  // unless a test chooses a language itself.
  await browser.context.addInitScript(() => {
    if (localStorage.getItem('quorvel.language') === null) localStorage.setItem('quorvel.language', 'de');
  });
  page = await browser.newPage();
  await page.goto(host.url);
  await ready();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('the secrets store in Chromium', () => {
  it('keeps secrets over a reload and stores no plaintext anywhere', async () => {
    const saved = await page.evaluate(
      async ([password, token]) => {
        const core = window.__quorvelCore!;
        await core.loadSecrets();
        return [
          core.secretsUnlocked(),
          await core.setSecret('imap-password', password),
          await core.setSecret('webex-token', token, { sessionOnly: true }),
        ];
      },
      [PASSWORD, SESSION_TOKEN] as const,
    );
    expect(saved).toEqual([true, true, true]);

    const stored = await everythingStored();
    expect(stored.keys).toEqual([{ db: 'tarvik-mail-secrets', extractable: false }]);
    expect(stored.text).toContain('tarvik-mail.secrets.v1');
    expect(stored.text).toContain('tarvik-mail.session-secrets.v1');
    expect(stored.text).not.toContain(PASSWORD);
    expect(stored.text).not.toContain(SESSION_TOKEN);

    await reload();
    const read = await page.evaluate(async () => {
      const core = window.__quorvelCore!;
      await core.loadSecrets();
      return [core.getSecret('imap-password'), core.getSecret('webex-token'), core.secretsNotice()];
    });
    expect(read).toEqual([PASSWORD, SESSION_TOKEN, null]);
  });

  it('shows a notice and starts empty when the stored entry cannot be decrypted', async () => {
    await page.evaluate(() => {
      const entry = JSON.parse(localStorage.getItem('tarvik-mail.secrets.v1')!) as { iv: string; data: string };
      // Flip the first character of the ciphertext: the tag no longer matches.
      const flipped = (entry.data[0] === 'A' ? 'B' : 'A') + entry.data.slice(1);
      localStorage.setItem('tarvik-mail.secrets.v1', JSON.stringify({ iv: entry.iv, data: flipped }));
    });
    await reload();
    const state = await page.evaluate(async () => {
      const core = window.__quorvelCore!;
      await core.loadSecrets();
      return [core.getSecret('imap-password'), core.secretsUnlocked()];
    });
    expect(state).toEqual(['', true]);
    const notice = page.getByRole('alertdialog', { name: 'Hinweis' });
    await notice.waitFor();
    expect(await notice.textContent()).toContain('ließen sich nicht entschlüsseln');
    await page.getByRole('button', { name: 'OK' }).click();
    await notice.waitFor({ state: 'detached' });
    // The page start would show the notice again on every load while the entry stays unreadable.
    await page.evaluate(() => localStorage.removeItem('tarvik-mail.secrets.v1'));
  });
});

describe('dialogs in Chromium', () => {
  it('traps the focus in the top dialog and closes only the top one on Escape', async () => {
    await reload();
    await page.evaluate(() => {
      window.__quorvelCore!.openModal('Unten', ['u1', 'u2']);
      window.__quorvelCore!.openModal('Oben', ['o1', 'o2', 'o3']);
    });
    const upper = page.getByRole('dialog', { name: 'Oben' });
    await upper.waitFor();
    const focused = () =>
      page.evaluate(() => {
        const active = document.activeElement as HTMLElement | null;
        return active?.getAttribute('aria-label') ?? active?.textContent ?? null;
      });
    expect(await focused()).toBe('Oben');

    const seen: (string | null)[] = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      seen.push(await focused());
    }
    expect(seen).toEqual(['Schließen', 'o1', 'o2', 'o3', 'Schließen']);
    await page.keyboard.press('Shift+Tab');
    expect(await focused()).toBe('o3');

    await page.keyboard.press('Escape');
    await upper.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => window.__quorvelCore!.closedModals)).toEqual(['Oben']);
    await expect(page.getByRole('dialog', { name: 'Unten' }).isVisible()).resolves.toBe(true);
    // The focus went back to where it was before the upper dialog opened.
    expect(await focused()).toBe('Unten');

    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Unten' }).waitFor({ state: 'detached' });
    expect(await page.evaluate(() => window.__quorvelCore!.closedModals)).toEqual(['Oben', 'Unten']);
  });

  it('shows three ask calls one after another and resolves them in order', async () => {
    await page.evaluate(() => {
      const core = window.__quorvelCore!;
      const answers: string[] = (window.__answers = []);
      for (const name of ['Erste', 'Zweite', 'Dritte']) {
        void core
          .ask({ title: name, message: `${name} Frage?`, confirmLabel: 'Ja', danger: name === 'Dritte' })
          .then((answer) => answers.push(`${name}:${answer}`));
      }
    });
    const dialogs = page.getByRole('alertdialog');

    await page.getByRole('alertdialog', { name: 'Erste' }).waitFor();
    expect(await dialogs.count()).toBe(1);
    await page.getByRole('button', { name: 'Ja' }).click();

    await page.getByRole('alertdialog', { name: 'Zweite' }).waitFor();
    await page.keyboard.press('Escape');

    await page.getByRole('alertdialog', { name: 'Dritte' }).waitFor();
    // A dangerous question starts on cancel, so Enter cancels.
    await page.keyboard.press('Enter');

    await page.waitForFunction(() => (window.__answers ?? []).length === 3);
    expect(await page.evaluate(() => window.__answers)).toEqual(['Erste:true', 'Zweite:false', 'Dritte:false']);
    expect(await dialogs.count()).toBe(0);
  });
});

describe('language modules in Chromium', () => {
  it('loads only the UI language, as a chunk of its own', async () => {
    await page.evaluate(() => localStorage.setItem('quorvel.language', 'it'));
    const scripts: string[] = [];
    const onRequest = (request: { url(): string }) => {
      if (request.url().endsWith('.js')) scripts.push(new URL(request.url()).pathname);
    };
    page.on('request', onRequest);
    await reload();
    const result = await page.evaluate(async () => {
      const core = window.__quorvelCore!;
      await core.loadLanguage();
      return { lang: core.uiLanguage, root: document.documentElement.lang, close: core.t('Schließen') };
    });
    page.off('request', onRequest);
    await page.evaluate(() => localStorage.removeItem('quorvel.language'));
    expect(result).toEqual({ lang: 'it', root: 'it', close: 'Chiudi' });
    expect(scripts.filter((path) => /\/it-[\w-]+\.js$/.test(path))).toHaveLength(1);
    expect(scripts.filter((path) => /\/(en|fr|nl)-[\w-]+\.js$/.test(path))).toEqual([]);
  });
});
