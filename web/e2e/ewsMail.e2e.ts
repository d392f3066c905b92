/**
 * An Exchange mailbox end to end in Chromium against the real bridge host:
 * the account is signed in through the form, and every SOAP request goes
 * through the native `ews_http` proxy (QUORVEL_EWS_CONNECT_TO points it at
 * the fake server on loopback) to a stateful fake mailbox. Folders and
 * mail appear in the main screen, a flag and a send reach the mailbox, the
 * calendar week shows its events and writes a dragged one back, and the
 * automatic reply round-trips through the engine.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeMailbox, type FakeItem } from '../src/backends/ews/testing/fakeMailbox.ts';
import { xmlChild, xmlFind } from '../src/backends/ews/xml.ts';
import { freePort, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { EWS_ADDRESS, EWS_DOMAIN, EWS_PASSWORD, nativeProxyPresent, startFakeEws, type FakeEws } from './fakeEws.ts';


let fake: FakeEws;
let mailbox: FakeMailbox;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let offer: FakeItem;
let meeting: FakeItem;

/** Today at the given UTC hour (the page runs in UTC as the host does). */
function todayAt(hour: number): string {
  const now = new Date();
  return new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate(), hour)).toISOString().replace('.000', '');
}

function seed(): FakeMailbox {
  const box = new FakeMailbox();
  box.addFolder({ id: 'F-archiv', name: 'Archiv' });
  offer = box.addItem({
    folderId: 'F-inbox',
    fields: { Subject: 'Angebot Mai', DateTimeReceived: '2024-05-02T09:00:00Z', IsRead: 'false', HasAttachments: 'false', Preview: 'Guten Tag' },
    from: { name: 'Bert Bauer', address: 'bert@kunde.example' },
    to: [{ name: 'Anna', address: EWS_ADDRESS }],
  });
  meeting = box.addItem({
    folderId: 'F-calendar',
    kind: 'CalendarItem',
    fields: { Subject: 'Wochenplanung', Start: todayAt(10), End: todayAt(11), LegacyFreeBusyStatus: 'Busy', MyResponseType: 'Organizer' },
  });
  return box;
}

describe.skipIf(!nativeProxyPresent())('Exchange mailbox through the native proxy', () => {
  beforeAll(async () => {
    fake = await startFakeEws({
      jsonUrl: (name) => (name.startsWith('autodiscover.') ? `https://mail.${name.slice('autodiscover.'.length)}/EWS/Exchange.asmx` : undefined),
    });
    mailbox = seed();
    fake.mailbox = mailbox;
    const connectTo = ['autodiscover.', 'mail.', ''].map((prefix) => `${prefix}${EWS_DOMAIN}:443=127.0.0.1:${fake.port}`).join(',');
    // The address sign-in's mail-server discovery asks a closed local port for DNS: nothing leaves the machine.
    host = await startBridge({ env: { SSL_CERT_FILE: fake.caFile, QUORVEL_EWS_CONNECT_TO: connectTo, QUORVEL_DNS_SERVER: `127.0.0.1:${await freePort()}`, TZ: 'UTC' } });
    browser = await launchChromium();
    await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
    page = await browser.newPage();
    await page.setViewportSize({ width: 1400, height: 1100 });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(host.url);
    await page.getByRole('heading', { name: 'Quorvel.app' }).waitFor();
  });

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    await fake?.close();
  });

  it('signs in through the form and lists the folders with their German names and the inbox', async () => {
    // Discovery fetches no document (no traffic off the machine).
    await page.waitForFunction(() => (window as { __quorvelImap?: unknown }).__quorvelImap !== undefined);
    await page.evaluate(() => (window as unknown as { __quorvelImap: { useNativeDnsOnly(): void } }).__quorvelImap.useNativeDnsOnly());
    await page.getByLabel('Ihre E-Mail-Adresse').fill(EWS_ADDRESS);
    await page.getByRole('button', { name: 'Weiter' }).click();
    await page.getByText(`ℹ️ Exchange-Server gefunden: mail.${EWS_DOMAIN}`).waitFor();
    await page.getByLabel('Benutzername').fill('FIRMA\\anna');
    await page.getByLabel('Passwort', { exact: true }).fill(EWS_PASSWORD);
    await page.getByRole('button', { name: 'Anmelden' }).click();
    await page.getByText('Angebot Mai').first().waitFor({ timeout: 30_000 });
    for (const name of ['Posteingang', 'Gesendete Elemente', 'Archiv']) await page.getByText(name, { exact: true }).first().waitFor();
    const folders: [string, string][] = await page.evaluate(async () => {
      const services = window.__quorvelMail!.services()!;
      return (await services.db.folders.toArray()).map((f: { name: string; role: string }): [string, string] => [f.name, f.role]);
    });
    expect(folders).toEqual(expect.arrayContaining([['Posteingang', 'inbox'], ['Archiv', 'archive'], ['Entwürfe', 'drafts']]));
    expect(folders.map(([name]) => name)).not.toContain('Kalender');
  });

  it('a flag set in the page is on the mailbox', async () => {
    await page.evaluate(async () => {
      const { db, engine } = window.__quorvelMail!.services()!;
      const message = (await db.messages.toArray()).find((m: { subject: string }) => m.subject === 'Angebot Mai');
      await engine.setFlag(message, true);
      await engine.flushOutbox();
    });
    await expect.poll(() => mailbox.items.get(offer.id)?.props?.[0x1090], { timeout: 20_000 }).toBe('2');
  });

  it('a sent mail arrives as CreateItem with the Bcc only in BccRecipients', async () => {
    await page.evaluate(async () => {
      const { account, engine } = window.__quorvelMail!.services()!;
      await engine.enqueue({
        kind: 'send',
        accountId: account.id,
        draft: { to: [{ name: 'Bert', address: 'bert@kunde.example' }], cc: [], bcc: [{ name: 'Chefin', address: 'chefin@firma.example' }], subject: 'Aus Chromium', body: 'Hallo Bert' },
      });
      await engine.flushOutbox();
    });
    await expect.poll(() => mailbox.requestsOf('CreateItem').length, { timeout: 20_000 }).toBe(1);
    const request = mailbox.requestsOf('CreateItem')[0]!.element;
    expect(request.attrs.MessageDisposition).toBe('SendAndSaveCopy');
    const message = xmlFind(request, 'Message')!;
    const mime = Buffer.from(xmlChild(message, 'MimeContent')!.text, 'base64').toString('utf8');
    expect(mime).toContain('Subject: Aus Chromium');
    expect(mime).not.toContain('chefin@firma.example');
    expect(xmlFind(xmlChild(message, 'BccRecipients'), 'EmailAddress')?.text).toBe('chefin@firma.example');
  });

  it('the calendar week shows the mailbox events; a dragged event is written with UpdateItem', async () => {
    await page.waitForFunction(() => window.__quorvelCalendar !== undefined);
    await page.evaluate(() => window.__quorvelCalendar!.mount('active'));
    await page.locator('.cal-view').waitFor();
    await page.getByRole('button', { name: 'Woche', exact: true }).click();
    const chip = page.locator('.cal-chip', { hasText: 'Wochenplanung' });
    await chip.waitFor({ timeout: 20_000 });
    expect(await chip.textContent()).toContain('10:00 – 11:00');
    await chip.scrollIntoViewIfNeeded();
    const box = (await chip.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + 10;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + 20, { steps: 4 });
    await page.mouse.move(x, y + 2 * 56, { steps: 8 });
    await page.mouse.up();
    await expect.poll(() => mailbox.requestsOf('UpdateItem').length, { timeout: 20_000 }).toBeGreaterThan(0);
    await expect.poll(() => mailbox.items.get(meeting.id)?.fields.Start).toBe(todayAt(12));
    expect(mailbox.items.get(meeting.id)?.fields.End).toBe(todayAt(13));
    const update = mailbox.requestsOf('UpdateItem').at(-1)!;
    expect(update.element.attrs.SendMeetingInvitationsOrCancellations).toBe('SendToNone');
    await page.evaluate(() => window.__quorvelCalendar!.unmount());
  });

  it('the automatic reply round-trips through the engine', async () => {
    const read = await page.evaluate(async () => {
      const { account, engine } = window.__quorvelMail!.services()!;
      await engine.setAutomaticReplies(account.id, { status: 'alwaysEnabled', message: 'Bin im Urlaub\nab Montag zurück' });
      return engine.getAutomaticReplies(account.id);
    });
    expect(mailbox.oof.state).toBe('Enabled');
    expect(read).toEqual({ status: 'alwaysEnabled', message: 'Bin im Urlaub\nab Montag zurück' });
  });
});
