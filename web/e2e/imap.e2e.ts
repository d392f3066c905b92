/**
 * The IMAP back-end end to end in Chromium against the real bridge host:
 * discovery asks the project's dnsmasq through dns_query, the sign-in form
 * checks the login against the project's Dovecot, and the sync engine, the
 * push watch, a flag and a send go through the native mail routes. A second
 * IMAP connection of the test checks what arrived on the server.
 *
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { E2E_ADDRESS, E2E_PASSWORD, openImapSession, submitImapForm, type ImapProbe, type ImapSession, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

declare global {
  interface Window {
    __quorvelImap?: Any;
    __imapBox?: Any;
  }
}

let peers: MailPeers;
let page: Page;
let probe: ImapProbe;

async function openForm(address: string): Promise<void> {
  await page.evaluate((a) => window.__quorvelImap.openSignInForm(a), address);
}

/** Signs in through the test's form (the boot's sign-in screen stays behind it). */
async function signIn(password: string, imapPort: number): Promise<void> {
  await submitImapForm(page, page.locator('#imap-signin-test'), peers, password, imapPort);
}

async function ensureBox(): Promise<void> {
  await page.evaluate(() => {
    if (!window.__imapBox) window.__quorvelImap.startMailbox();
  });
}

let session: ImapSession | undefined;

beforeAll(async () => {
  session = await openImapSession();
  ({ peers, page, probe } = session);
});

afterAll(async () => {
  await session?.stop();
});

describe('IMAP sign-in and sync in Chromium', () => {
  it('guesses the servers of a domain nobody knows, without waiting', async () => {
    const started = Date.now();
    await openForm('niemand@unbekannt.quorvel.test');
    await page.getByText('Servereinstellungen (vermutet – bitte prüfen)').waitFor();
    expect(await page.getByLabel('Posteingang (IMAP): Server').inputValue()).toBe('imap.unbekannt.quorvel.test');
    // dnsmasq answers at once for its own zone; the 4 s probe limit is never reached.
    expect(Date.now() - started).toBeLessThan(4000);
  });

  it('signs in through the form: servers from DNS, a refused password and a closed port in the form, then saved', async () => {
    await openForm(E2E_ADDRESS);
    await page.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor();

    await signIn('falsch', peers.imapTlsPort);
    await expect.poll(() => page.locator('#imap-signin-test').getByRole('alert').textContent()).toContain('Anmeldung abgelehnt');

    await signIn(E2E_PASSWORD, 9); // nothing listens on port 9
    await expect.poll(() => page.locator('#imap-signin-test').getByRole('alert').textContent()).toContain('Der Posteingangsserver 127.0.0.1 nimmt an Port 9 keine Verbindung an');

    await signIn(E2E_PASSWORD, peers.imapTlsPort);
    await page.waitForFunction(() => window.__quorvelImap.signedIn.length === 1);
    const stored = await page.evaluate(() => ({
      record: window.__quorvelImap.signedIn[0],
      local: JSON.parse(localStorage.getItem('tarvik-mail.imap-account') ?? 'null'),
    }));
    const expected = {
      user: E2E_ADDRESS,
      email: E2E_ADDRESS,
      name: E2E_ADDRESS,
      imap: { host: '127.0.0.1', port: peers.imapTlsPort, secure: true },
      smtp: { host: '127.0.0.1', port: peers.smtpPort, secure: true },
    };
    expect(stored).toEqual({ record: expected, local: expected });
    // Password in the secrets store, never in the record.
    expect(JSON.stringify(stored)).not.toContain(E2E_PASSWORD);
  });

  it('syncs the folders and the INBOX into the database', async () => {
    await probe.deliver('INBOX', 'Erste Mail');
    await ensureBox();
    const state = await page.evaluate(async () => {
      const { db, engine } = window.__imapBox;
      await engine.syncAll();
      const folders = await db.getFolders();
      const inbox = folders.find((f: Any) => f.role === 'inbox');
      return {
        roles: folders.map((f: Any) => f.role).sort(),
        subjects: (await db.listMessages(inbox.id)).map((m: Any) => m.subject),
      };
    });
    expect(state.roles).toEqual(expect.arrayContaining(['inbox', 'sent', 'drafts', 'trash']));
    expect(state.subjects).toEqual(['Erste Mail']);
  });

  it('brings a delivered mail in through the push watch without waiting for the poll', async () => {
    await ensureBox();
    // The watch is running once IDLE reports active (the hook has no poll planner at all).
    await expect.poll(() => page.evaluate(() => window.__quorvelImap.diagnose().then((d: Any) => d.idle?.active === true)), { timeout: 20_000 }).toBe(true);
    await probe.deliver('INBOX', 'Per Push');
    await expect
      .poll(
        () =>
          page.evaluate(async () => {
            const { db } = window.__imapBox;
            return (await db.messages.toArray()).some((m: Any) => m.subject === 'Per Push');
          }),
        { timeout: 20_000 },
      )
      .toBe(true);
    expect(await page.evaluate(() => window.__imapBox.pushSyncs)).toBeGreaterThan(0);
  });

  it('puts a flag set in the page on the server', async () => {
    await ensureBox();
    const uid = await page.evaluate(async () => {
      const { db, engine } = window.__imapBox;
      await engine.syncAll();
      const message = (await db.messages.toArray()).find((m: Any) => m.subject === 'Erste Mail');
      await engine.setFlag(message, true);
      await engine.flushOutbox();
      return Number(message.remoteId.split(':')[0]);
    });
    await expect.poll(() => probe.flags('INBOX', uid)).toContain('\\Flagged');
  });

  it('sends a mail that reaches the SMTP server and the Sent folder', async () => {
    await ensureBox();
    await page.evaluate(async (address) => {
      const { engine, connector } = window.__imapBox;
      await engine.enqueue({
        kind: 'send',
        accountId: connector.account.id,
        draft: { to: [{ name: 'Bob', address: 'bob@example.org' }], cc: [], bcc: [], subject: 'Aus dem Browser', body: 'Hallo Bob', from: address },
      });
      await engine.flushOutbox();
    }, E2E_ADDRESS);
    await expect.poll(() => peers.received.length, { timeout: 20_000 }).toBe(1);
    expect(peers.received[0]).toMatchObject({ user: E2E_ADDRESS, to: ['bob@example.org'] });
    expect(peers.received[0]!.data).toContain('Aus dem Browser');
    await expect.poll(() => probe.subjects('Sent')).toContain('Aus dem Browser');
  });
});
