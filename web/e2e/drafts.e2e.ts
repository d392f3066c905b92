/**
 * Drafts that survive and the outbox banner, in Chromium against the real
 * bridge host over an IMAP account on the project's Dovecot and the SMTP
 * sink: a pause in typing leaves exactly one server draft, more typing
 * still one, "Verwerfen" none; a composer closed while offline comes back
 * after a reload and its mail goes out once; a planned mail shows in the
 * banner, "Jetzt senden" delivers it and "Abbrechen" sends nothing.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openImapSession, signInTestAccount, startTestMailbox, type ImapProbe, type ImapSession, type MailPeers } from './mailFixtures.ts';
import { decodeWords } from './mailMime.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

declare global {
  interface Window {
    __imapBox?: Any;
    __quorvelCompose?: Any;
  }
}

let peers: MailPeers;
let page: Page;
let probe: ImapProbe;
let session: ImapSession | undefined;

const dialog = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
const draftsNamed = async (subject: string) => (await probe.subjects('Drafts')).filter((s) => decodeWords(s) === subject).length;
const sentTo = (address: string) => peers.received.filter((mail) => mail.to.includes(address)).length;

async function write(to: string, subject: string, text: string): Promise<void> {
  await dialog().getByLabel('An', { exact: true }).fill(to);
  await dialog().getByLabel('Betreff', { exact: true }).fill(subject);
  await dialog().getByRole('textbox', { name: 'Nachricht' }).click();
  await page.keyboard.type(text);
}

beforeAll(async () => {
  session = await openImapSession();
  ({ peers, page, probe } = session);
  await signInTestAccount(page, peers);
  await startTestMailbox(page);
  await page.evaluate(() => localStorage.setItem('quorvel.pref.undoSeconds', '1'));
});

afterAll(async () => {
  await session?.stop();
});

describe('drafts against Dovecot', () => {
  it('leaves exactly one server draft after a pause, still one after more typing, and none after "Verwerfen"', async () => {
    await page.evaluate(() => window.__quorvelCompose.open());
    await write('dora@example.org', 'Ein Entwurf', 'Erste Zeile.');
    await dialog().getByText(/Gespeichert · \d\d:\d\d/).waitFor({ timeout: 20_000 });
    expect(await draftsNamed('Ein Entwurf')).toBe(1);

    await page.keyboard.type(' Noch mehr Text.');
    await expect
      .poll(
        async () => {
          await probe.command('SELECT "Drafts"');
          return /^\* SEARCH \d/m.test(await probe.command('SEARCH BODY "Noch mehr Text"'));
        },
        { timeout: 20_000 },
      )
      .toBe(true);
    await expect.poll(() => draftsNamed('Ein Entwurf'), { timeout: 10_000 }).toBe(1);

    await dialog().getByRole('button', { name: 'Verwerfen' }).click();
    await expect.poll(() => draftsNamed('Ein Entwurf'), { timeout: 20_000 }).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('tarvik-mail.draft'))).toBeNull();
  });

  it('restores a composer closed while offline after a reload, keeps one draft and sends the mail once', async () => {
    await page.evaluate(() => window.__quorvelCompose.open());
    await page.context().setOffline(true);
    await write('emil@example.org', 'Offline geschrieben', 'Im Zug getippt.');
    await dialog().getByText('Offline – auf diesem Gerät gespeichert').waitFor({ timeout: 20_000 });
    await page.keyboard.press('Escape');
    await expect.poll(() => page.evaluate(() => window.__quorvelCompose.isOpen())).toBe(false);
    await page.context().setOffline(false);
    expect(await draftsNamed('Offline geschrieben')).toBe(0);

    await page.reload();
    await startTestMailbox(page);
    await page.evaluate(() => window.__quorvelCompose.open());
    await page.getByText('Neue E-Mail (Entwurf wiederhergestellt)').waitFor();
    expect(await dialog().getByLabel('Betreff', { exact: true }).inputValue()).toBe('Offline geschrieben');
    expect(await dialog().getByRole('textbox', { name: 'Nachricht' }).innerText()).toContain('Im Zug getippt.');
    // Restored without a server draft, it counts as unsaved and is stored once online.
    await expect.poll(() => draftsNamed('Offline geschrieben'), { timeout: 20_000 }).toBe(1);

    await dialog().getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => sentTo('emil@example.org'), { timeout: 20_000 }).toBe(1);
    await expect.poll(() => draftsNamed('Offline geschrieben'), { timeout: 20_000 }).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem('tarvik-mail.draft'))).toBeNull();
    await page.evaluate(() => window.__imapBox.engine.flushOutbox());
    expect(sentTo('emil@example.org')).toBe(1);
  });
});

describe('planned mails in the banner', () => {
  async function plan(to: string, subject: string): Promise<void> {
    await page.evaluate(() => window.__quorvelCompose.open());
    await write(to, subject, 'Bitte später senden.');
    await dialog().getByRole('button', { name: 'Weitere Sendeoptionen' }).click();
    await dialog().getByRole('menuitem', { name: 'Später senden …' }).click();
    await dialog().getByRole('menuitem', { name: 'Datum & Uhrzeit…' }).click();
    const at = await page.evaluate(() => {
      const d = new Date(Date.now() + 3 * 3600_000);
      const two = (n: number) => String(n).padStart(2, '0');
      return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
    });
    await dialog().getByLabel('Datum & Uhrzeit…').fill(at);
    await dialog().getByRole('button', { name: 'OK', exact: true }).click();
    await expect.poll(() => page.evaluate(() => window.__quorvelCompose.isOpen())).toBe(false);
  }

  // The composer's test page shows the banner as the main screen does (which may show it behind, too).
  const banner = () => page.locator('#compose-test').getByRole('region', { name: 'Geplante Mails' });

  it('"Jetzt senden" delivers a planned mail to the sink, "Abbrechen" on a second one sends nothing', async () => {
    await plan('Fritz <fritz@example.org>', 'Später: Bericht');
    const line = banner().getByRole('listitem').filter({ hasText: 'An Fritz geplant für' });
    await line.getByText('· Später: Bericht').waitFor();
    await banner().getByText('nur, wenn Quorvel.app zu diesem Zeitpunkt geöffnet ist').waitFor();
    expect(sentTo('fritz@example.org')).toBe(0);
    await line.getByRole('button', { name: 'Jetzt senden' }).click();
    await expect.poll(() => sentTo('fritz@example.org'), { timeout: 20_000 }).toBe(1);
    await banner().waitFor({ state: 'detached' });

    await plan('greta@example.org', 'Später: Absage');
    const second = banner().getByRole('listitem').filter({ hasText: 'An greta@example.org geplant für' });
    await second.getByRole('button', { name: 'Abbrechen' }).click();
    await page.getByText('Geplanter Versand abgebrochen').first().waitFor();
    await banner().waitFor({ state: 'detached' });
    await page.evaluate(() => window.__imapBox.engine.flushOutbox());
    expect(await page.evaluate(async () => (await window.__imapBox.db.listOutbox()).length)).toBe(0);
    expect(sentTo('greta@example.org')).toBe(0);
    expect(sentTo('fritz@example.org')).toBe(1);
  });
});
