/**
 * A Google account end to end in Chromium against the bridge host: the
 * desktop sign-in through the system browser (the test reads the address
 * the page asked the host to open and plays the browser against the fake
 * Google OAuth), then the main screen over the fake Gmail API, both served
 * over https on loopback with a test CA that the program trusts through
 * SSL_CERT_FILE. The page takes the fakes' roots and client from the
 * harness's test endpoints, which only a test-hooks host allows. A further
 * Google account is added in the settings the same way, and removed.
 */
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGmail, decodeRaw } from '../src/backends/gmail/testing/fakeGmail.ts';
import { FakeGoogleOauth } from '../src/backends/gmail/testing/fakeGoogleOauth.ts';
import { caFetch, makePki, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

declare global {
  interface Window {
    __quorvelMail?: Any;
  }
}

let pki: TestPki;
let oauthServer: ServedFake;
let gmailServer: ServedFake;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
const oauth = new FakeGoogleOauth();
const gmail = new FakeGmail();

const opened = () => page.evaluate(() => window.__quorvel!.invoke<string[]>('__opened'));
const folderNames = () => page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-row .folder-name').allTextContents();
const mailRow = (subject: string) => page.getByRole('option', { name: new RegExp(subject) });

beforeAll(async () => {
  pki = await makePki();
  oauthServer = await serveFake(pki, (request) => oauth.handle(request));
  gmailServer = await serveFake(pki, (request) => gmail.handle(request));
  // The Gmail API accepts exactly the access tokens the OAuth fake issued.
  (gmail as unknown as { tokens: Set<string> }).tokens = oauth.accessTokens;
  const kunden = gmail.addLabel('Kunden');
  gmail.addLabel('Kunden/Alpha');
  gmail.addMessage({
    id: 'm1',
    threadId: 't1',
    labelIds: ['INBOX', 'UNREAD'],
    headers: { Subject: 'Angebot Mai', From: 'Anna Berg <anna@berg-kunde.de>', To: 'Jana@Example.com', 'Message-ID': '<m1@example.org>', References: '<r0@example.org>' },
  });
  gmail.addMessage({ id: 'm2', labelIds: [kunden], headers: { Subject: 'Vertrag Kunde', From: 'kunde@example.org', 'Message-ID': '<m2@example.org>' } });

  host = await startBridge({ env: { SSL_CERT_FILE: join(pki.dir, 'pki', 'ca.pem') } });
  browser = await launchChromium();
  const endpoints = JSON.stringify({
    googleAccounts: oauthServer.root,
    googleOauth: oauthServer.root,
    googleUserinfo: oauthServer.root,
    gmailApi: gmailServer.root,
    googleDesktopClient: { id: oauth.clientId, secret: oauth.clientSecret },
  });
  await browser.context.addInitScript((value) => {
    sessionStorage.setItem('qvl-test-endpoints', value);
    localStorage.setItem('quorvel.language', 'de');
    localStorage.setItem('quorvel.pref.undoSeconds', '1');
  }, endpoints);
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 860 });
  await page.goto(host.url);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await oauthServer?.close();
  await gmailServer?.close();
  await pki?.remove();
});

describe('a Google account on the desktop', () => {
  it('signs in through the system browser and stores the account, its refresh token only in the secrets store', async () => {
    await page.getByRole('button', { name: 'Mit Google anmelden' }).click();
    // The page asked the host to open the authorization address in the browser.
    await expect.poll(async () => (await opened()).filter((url) => url.includes('/o/oauth2/v2/auth')).length, { timeout: 15_000 }).toBe(1);
    const authorize = new URL((await opened()).find((url) => url.includes('/o/oauth2/v2/auth'))!);
    expect(authorize.origin).toBe(oauthServer.root);
    expect(authorize.searchParams.get('code_challenge_method')).toBe('S256');
    expect(authorize.searchParams.get('scope')).toContain('gmail.modify');
    // The browser: the consent page redirects to the program's loopback listener.
    const consent = await caFetch(pki)(authorize.toString());
    expect(consent.status).toBe(302);
    const back = await fetch(consent.headers.get('location')!);
    expect(back.ok).toBe(true);

    await expect.poll(folderNames, { timeout: 20_000 }).toEqual(expect.arrayContaining(['Posteingang', 'Kunden']));
    const stored = await page.evaluate(() => ({ account: localStorage.getItem('tarvik-mail.google-account'), all: JSON.stringify({ ...localStorage }) }));
    expect(JSON.parse(stored.account!)).toMatchObject({ email: 'Jana@Example.com', name: 'Jana Kühn' });
    expect(stored.all).not.toContain('1//refresh-');
    expect(oauth.tokenRequests.map((form) => form.get('grant_type'))).toEqual(['authorization_code']);
  });

  it('shows the labels as folders with German names, a nested label under its parent, and the INBOX', async () => {
    const names = await folderNames();
    for (const name of ['Posteingang', 'Gesendete Elemente', 'Entwürfe', 'Junk-E-Mail', 'Papierkorb', 'Kunden', 'Alpha']) expect(names).toContain(name);
    expect(names.indexOf('Alpha')).toBe(names.indexOf('Kunden') + 1);
    await mailRow('Angebot Mai').waitFor();
    expect(await mailRow('Vertrag Kunde').count()).toBe(0);
  });

  it('removes UNREAD at Gmail when a mail is opened', async () => {
    await mailRow('Angebot Mai').click();
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: 'Angebot Mai' }).waitFor();
    await expect.poll(() => gmail.messages.get('m1')!.labelIds, { timeout: 20_000 }).not.toContain('UNREAD');
  });

  it('sends a reply as raw MIME in the thread with In-Reply-To and References', async () => {
    await page.locator('.message-list').click({ position: { x: 5, y: 5 } });
    await mailRow('Angebot Mai').click();
    await page.keyboard.press('r');
    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    await expect.poll(() => dialog.getByLabel('Betreff', { exact: true }).inputValue()).toBe('AW: Angebot Mai');
    await dialog.getByRole('textbox', { name: 'Nachricht' }).press('Control+Home');
    await page.keyboard.type('Danke, passt.');
    await dialog.getByRole('button', { name: 'Senden', exact: true }).click();
    const sent = () => [...gmail.messages.values()].filter((m) => m.labelIds.includes('SENT') && m.raw);
    await expect.poll(() => sent().length, { timeout: 20_000 }).toBe(1);
    const reply = sent()[0]!;
    expect(reply.threadId).toBe('t1');
    const text = decodeRaw(reply.raw!);
    expect(text).toMatch(/\r\nIn-Reply-To: <m1@example\.org>\r\n/);
    expect(text).toMatch(/\r\nReferences: <r0@example\.org>(?:\r\n)? <m1@example\.org>\r\n/);
    expect(text).toMatch(/\r\nSubject: AW: Angebot Mai\r\n/);
  });

  it('after a reload without the session tokens, the refresh token serves without a browser step', async () => {
    const before = (await opened()).length;
    await page.evaluate(() => sessionStorage.removeItem('tarvik-mail.google-tokens'));
    gmail.addMessage({ id: 'm3', labelIds: ['INBOX', 'UNREAD'], headers: { Subject: 'Nach dem Neuladen', From: 'anna@berg-kunde.de', 'Message-ID': '<m3@example.org>' } });
    await page.reload();
    await mailRow('Nach dem Neuladen').waitFor({ timeout: 20_000 });
    expect((await opened()).length).toBe(before);
    expect(oauth.tokenRequests.map((form) => form.get('grant_type'))).toContain('refresh_token');
  });

  it('adds a further Google account in the settings through the system browser, and removes it again', async () => {
    const settings = page.getByRole('dialog', { name: 'Einstellungen' });
    const openMailSection = async () => {
      await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
      await settings.getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    };
    const further = () => settings.locator('fieldset', { has: page.locator('legend', { hasText: 'Weitere Postfächer' }) });
    await openMailSection();
    await further().getByText('Weitere Google-Konten. Sie erscheinen links unter Ihrem Postfach.').waitFor();

    oauth.user = { sub: '2088', email: 'team@example.com', name: 'Team Postfach' };
    const before = (await opened()).length;
    await further().getByRole('button', { name: 'Google-Konto hinzufügen' }).click();
    await expect.poll(async () => (await opened()).slice(before).filter((url) => url.includes('/o/oauth2/v2/auth')).length, { timeout: 15_000 }).toBe(1);
    const authorize = (await opened()).slice(before).find((url) => url.includes('/o/oauth2/v2/auth'))!;
    const consent = await caFetch(pki)(authorize);
    expect(consent.status).toBe(302);
    // The browser comes back to the loopback listener; the page reloads with the account added.
    await Promise.all([page.waitForEvent('load', { timeout: 30_000 }), fetch(consent.headers.get('location')!)]);
    await expect.poll(() => page.evaluate(() => localStorage.getItem('tarvik-mail.google-shared'))).toContain('team@example.com');
    await mailRow('Nach dem Neuladen').first().waitFor({ timeout: 20_000 });

    await openMailSection();
    const row = further().locator('li', { hasText: 'team@example.com' });
    await row.getByRole('button', { name: 'Entfernen' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Entfernen' }).click();
    await row.waitFor({ state: 'detached' });
    await further().getByText('Entfernte Postfächer verschwinden nach dem Schließen der Einstellungen aus der Ordnerleiste.').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('tarvik-mail.google-shared'))).not.toContain('team@example.com');
    expect(await page.evaluate(() => Object.keys(localStorage).join(' '))).not.toContain('team@example.com');
    await Promise.all([page.waitForEvent('load'), settings.getByRole('button', { name: 'Abbrechen' }).click()]);
  });
});
