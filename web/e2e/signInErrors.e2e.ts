/**
 * The IMAP sign-in as a person meets its failures, from the sign-in screen
 * through the real login check of the bridge host: a port that answers in
 * plain text where SSL/TLS is set (with the offer to try STARTTLS), a port
 * nobody listens on, a port that accepts and never answers (the incoming
 * and the outgoing server end within the same connect limit), and a host
 * name that does not exist. Each shows its cause in plain German, naming
 * the server and port, without a system error code; the form says that the
 * password goes straight to the mail server.
 */
import { createServer, type Server, type Socket } from 'node:net';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { E2E_ADDRESS, E2E_PASSWORD, openImapSession, type ImapSession } from './mailFixtures.ts';

let session: ImapSession;
let page: Page;
let form: Locator;
const servers: Server[] = [];
const sockets: Socket[] = [];

/** A loopback port whose server greets with `greeting` (nothing: it stays silent) and then waits. */
async function fakePort(greeting: string): Promise<number> {
  const server = createServer((socket) => {
    sockets.push(socket);
    socket.on('error', () => undefined);
    if (greeting) socket.write(greeting);
    // STARTTLS on a server that cannot do it.
    socket.on('data', (data) => {
      const tag = /^(\S+) STARTTLS/i.exec(data.toString())?.[1];
      if (tag) socket.write(tag + ' BAD kein TLS hier\r\n');
    });
  });
  servers.push(server);
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return (server.address() as { port: number }).port;
}

interface ServerChoice {
  host?: string;
  port?: number;
  secure?: boolean;
}

async function fillServer(label: string, choice: ServerChoice): Promise<void> {
  if (choice.host !== undefined) await form.getByLabel(`${label}: Server`).fill(choice.host);
  if (choice.port !== undefined) await form.getByLabel(`${label}: Port`).fill(String(choice.port));
  if (choice.secure !== undefined) await form.getByLabel(`${label}: Verschlüsselung`).selectOption(choice.secure ? 'tls' : 'starttls');
}

/** Presses "Anmelden" (confirming the discovered host where asked) and waits for the error line; its text and the time it took. */
async function check(imap: ServerChoice, smtp: ServerChoice = {}): Promise<{ text: string; ms: number }> {
  await fillServer('Posteingang (IMAP)', { host: '127.0.0.1', port: session.peers.imapTlsPort, secure: true, ...imap });
  await fillServer('Postausgang (SMTP)', { host: '127.0.0.1', port: session.peers.smtpPort, secure: true, ...smtp });
  await form.getByLabel('Passwort', { exact: true }).fill(E2E_PASSWORD);
  const started = Date.now();
  await form.getByRole('button', { name: 'Anmelden', exact: true }).click();
  await confirmHosts(async () => (await alertText()) !== '');
  const alert = form.getByRole('alert');
  await alert.waitFor({ timeout: 40_000 });
  return { text: (await alert.textContent()) ?? '', ms: Date.now() - started };
}

/** The error line's text, or "" while there is none (without waiting for one). */
async function alertText(): Promise<string> {
  const alert = form.getByRole('alert');
  return (await alert.count()) > 0 ? ((await alert.textContent()) ?? '') : '';
}

/** Answers the question before the password goes to the discovered host, until `done`. */
async function confirmHosts(done: () => Promise<boolean>): Promise<void> {
  const ask = page.getByRole('alertdialog');
  for (let i = 0; i < 200 && !(await done()); i++) {
    if (await ask.isVisible()) await ask.getByRole('button', { name: 'Passwort senden' }).click();
    else await page.waitForTimeout(100);
  }
}

beforeAll(async () => {
  session = await openImapSession();
  page = session.page;
  await page.evaluate(() => (window as unknown as { __quorvelImap: { useNativeDnsOnly(): void } }).__quorvelImap.useNativeDnsOnly());
  await page.getByLabel('Ihre E-Mail-Adresse').fill(E2E_ADDRESS);
  await page.getByRole('button', { name: 'Weiter' }).click();
  await page.getByRole('heading', { name: 'Anderes Postfach (IMAP)' }).waitFor();
  form = page.locator('main form');
  await form.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor();
  const details = form.locator('details');
  if (!(await details.evaluate((el) => (el as HTMLDetailsElement).open))) await details.locator('summary').click();
});

afterAll(async () => {
  for (const socket of sockets) socket.destroy();
  for (const server of servers) server.close();
  await session?.stop();
});

describe('sign-in errors in plain German', () => {
  it('says the password goes straight to the mail server', async () => {
    expect(await form.textContent()).toContain('direkt an Ihren Mailserver');
    expect(await form.textContent()).not.toContain('quorvel-Gateway');
  });

  it('names a port without TLS and tries STARTTLS there on request', async () => {
    const plain = await fakePort('* OK plain IMAP ready\r\n');
    const { text } = await check({ port: plain, secure: true });
    expect(text).toContain(`Der Posteingangsserver 127.0.0.1 spricht an Port ${plain} kein TLS.`);
    expect(text).not.toContain('Zertifikat');
    await form.getByRole('button', { name: 'Mit „STARTTLS“ versuchen' }).click();
    await confirmHosts(async () => (await alertText()).includes('STARTTLS nicht möglich'));
    expect(await form.getByLabel('Posteingang (IMAP): Verschlüsselung').inputValue()).toBe('starttls');
    expect(await form.getByRole('alert').textContent()).toContain('STARTTLS nicht möglich');
  });

  it('names the outgoing server that speaks no TLS', async () => {
    const plain = await fakePort('220 plain ESMTP\r\n');
    const { text } = await check({}, { port: plain, secure: true });
    expect(text).toContain(`Der Postausgangsserver 127.0.0.1 spricht an Port ${plain} kein TLS.`);
  });

  it('names a port that refuses connections', async () => {
    const { text } = await check({ port: 9 });
    expect(text).toContain('Der Posteingangsserver 127.0.0.1 nimmt an Port 9 keine Verbindung an');
    expect(text).not.toMatch(/E[A-Z]{5,}/);
  });

  it.each([
    ['incoming', 'Posteingangsserver'],
    ['outgoing', 'Postausgangsserver'],
  ])('ends a silent %s port within the one connect limit', async (side, name) => {
    const silent = await fakePort('');
    const { text, ms } = await check(side === 'incoming' ? { port: silent } : {}, side === 'outgoing' ? { port: silent } : {});
    expect(text).toContain(`Der ${name} 127.0.0.1 antwortet an Port ${silent} nicht`);
    expect(text).not.toMatch(/E[A-Z]{5,}/);
    // The connect steps end after 15 s on both sides (the outgoing one waited 60 s before).
    expect(ms).toBeLessThan(30_000);
  }, 60_000);

  it('names a host that does not exist', async () => {
    const { text } = await check({ host: 'gibtsnicht.invalid' });
    expect(text).toContain('Den Posteingangsserver „gibtsnicht.invalid“ gibt es nicht');
  });
});
