/**
 * Bookings paid „Auf Rechnung“ end to end: Chromium against the bridge
 * host with an IMAP account on the project's Dovecot and SMTP sink, the
 * reference booking gateway and a Lexware Office fake over https on
 * loopback (trusted through the mail fixture's CA). The owner connects
 * Lexware Office through the CRM connection form (the main screen takes
 * it at its next start), asks for invoice drafts
 * in „Terminbuchung“ and prices the type; a guest books on the public page
 * and the owner's run puts one invoice draft into Lexware, opened from the
 * booking list's row. The guest then cancels late through the manage link
 * of the confirmation mail the sink received: the owner's next run cancels
 * the calendar event, mails the guest and lists the due fee, which
 * „Gebühr in Rechnung stellen“ turns into a second draft.
 */
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createFakeLexware, type FakeLexware } from '../src/business/testing/fakeLexware.ts';
import { FakeBookingGateway } from '../src/booking/testing/fakeBookingGateway.ts';
import { serveFake, type ServedFake } from './googleFakes.ts';
import { allParts, decodedBody, decodeWords, mediaType, parsePart } from './mailMime.ts';
import { openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

const LEXWARE_KEY = 'lexware-booking-e2e';
const GUEST = { name: 'Greta Lindqvist', email: 'greta@example.org' };

let peers: MailPeers;
let signed: SignedInPage;
let page: Page;
let servedGateway: ServedFake;
let servedLexware: ServedFake;
let lexware: FakeLexware;
const gateway = new FakeBookingGateway();

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });
const nav = () => dialog().getByRole('navigation', { name: 'Bereiche der Einstellungen' });
const statusLine = () => dialog().getByRole('status').filter({ hasText: /freie Zeiten/ });
const pageId = () => [...gateway.pages.keys()][0]!;
const guestRow = () => dialog().locator('li[data-ref]').filter({ hasText: GUEST.email });

beforeAll(async () => {
  peers = await startMailPeers();
  const pki = { dir: peers.dir, ca: await readFile(peers.caFile), cert: await readFile(join(peers.dir, 'pki', 'server.pem')), key: await readFile(join(peers.dir, 'pki', 'server.key')), remove: async () => undefined };
  servedGateway = await serveFake(pki, gateway.serve);
  gateway.root = servedGateway.root;
  // The service's limit measured at arrival, less what a first request's TLS setup may delay it on a busy machine.
  lexware = createFakeLexware(LEXWARE_KEY, Date.now, 300);
  servedLexware = await serveFake(pki, (request) => lexware.handle(request));
  const endpoints = { gateway: servedGateway.root, lexwareApi: servedLexware.root, lexwareApp: servedLexware.root };
  signed = await openSignedInPage(peers, { session: { 'qvl-test-endpoints': JSON.stringify(endpoints) } });
  page = signed.page;
  await page.getByRole('button', { name: 'Neue E-Mail' }).waitFor({ timeout: 60_000 });
}, 180_000);

afterAll(async () => {
  await signed?.stop();
  await servedGateway?.close();
  await servedLexware?.close();
  await peers?.stop();
});

/** The sink's mails to the guest whose decoded subject matches, with their plain text. */
function sunk(subject: RegExp) {
  return peers.received
    .filter((mail) => mail.to.includes(GUEST.email))
    .map((mail) => parsePart(mail.data))
    .filter((part) => subject.test(decodeWords(part.headers.get('subject') ?? '')))
    .map((part) => decodedBody(allParts(part).find((p) => mediaType(p) === 'text/plain')!).toString('utf8'));
}

async function calendarEvents(subject: string): Promise<number> {
  return page.evaluate(async (wanted) => {
    const { calendar } = (window as unknown as { __quorvelMail: { services(): { calendar: { listEvents(from: string, to: string): Promise<{ subject: string; isCancelled?: boolean }[]> } } } }).__quorvelMail.services();
    const now = Date.now();
    const events = await calendar.listEvents(new Date(now - 86_400_000).toISOString(), new Date(now + 100 * 86_400_000).toISOString());
    return events.filter((event) => event.subject === wanted && !event.isCancelled).length;
  }, subject);
}

async function refreshNow(): Promise<void> {
  await dialog().getByRole('button', { name: 'Jetzt aktualisieren' }).click();
  await dialog().getByRole('button', { name: 'Jetzt aktualisieren' }).waitFor();
  await expect.poll(() => statusLine().count(), { timeout: 60_000 }).toBe(1);
}

/** A public page address of the web origin, opened on the bridge host the test serves. */
function onHost(address: string): string {
  const url = new URL(address);
  return `${signed.host.origin}${url.pathname}${url.search}#${new URL(signed.host.url).hash.slice(1)}`;
}

describe('invoice drafts of bookings „Auf Rechnung“', () => {
  it('Lexware Office connected through its form drafts the invoice of a booking, opened from the list', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await nav().getByRole('button', { name: /CRM/ }).click();
    await dialog().getByRole('button', { name: /Dienst hinzufügen/ }).click();
    await dialog().getByRole('list', { name: 'Verfügbare Dienste' }).getByRole('listitem', { name: 'Lexware Office' }).getByRole('button').click();
    const form = dialog().getByRole('group', { name: 'Lexware Office verbinden' });
    await form.getByLabel('API-Schlüssel').fill(LEXWARE_KEY);
    await form.getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await form.getByText(/^✓ Verbunden/).waitFor({ timeout: 30_000 });
    // The main screen builds its CRM at start: the program is started again.
    await page.reload();
    await page.getByRole('button', { name: 'Neue E-Mail' }).waitFor({ timeout: 60_000 });
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await nav().getByRole('button', { name: /Terminbuchung/ }).click();
    await dialog().getByLabel('Link zum Impressum').fill('https://praxis.example/impressum');
    await dialog().getByLabel('Link zur Datenschutzerklärung').fill('https://praxis.example/datenschutz');
    const payment = dialog().locator('fieldset').filter({ has: page.locator('legend', { hasText: 'Bezahlung' }) });
    await payment.getByRole('checkbox', { name: '„Auf Rechnung“: Rechnungsentwurf in Lexware Office anlegen (prüfen und versenden dort)' }).check();
    const type = dialog().locator('details.booking-type').filter({ has: page.locator('summary', { hasText: /^Beratung/ }) });
    await type.locator('summary').click();
    await type.getByRole('combobox', { name: 'Preis', exact: true }).selectOption({ label: 'Pauschal' });
    await type.getByLabel('Betrag (€)').fill('100');
    await type.getByLabel('Umsatzsteuer').selectOption({ label: '19 %' });
    await type.getByText(/^Gast sieht: 119,00\s€ für 30 Minuten$/).waitFor();
    // A week's free period: the first bookable time always lies inside it, whatever the hour.
    await type.getByLabel('Stornoregel').selectOption({ label: 'kostenlos bis 168 Std. vorher' });
    await type.getByLabel('Art der Gebühr').selectOption({ label: 'Prozent des Preises' });
    await type.getByLabel('Höhe der Gebühr').fill('50');
    await dialog().getByRole('checkbox', { name: 'Buchungsseite einschalten' }).check();
    await expect.poll(() => statusLine().textContent(), { timeout: 30_000 }).toMatch(/freie Zeiten veröffentlicht$/);
    await refreshNow();
    const published = (gateway.pages.get(pageId())!.body.page as { types: { slots: string[]; price?: { grossCents: number } }[] }).types[0]!;
    expect(published.price).toMatchObject({ grossCents: 11900 });

    const slot = published.slots[0]!;
    const guest = await signed.browser.newPage();
    await guest.goto(onHost(`https://web.quorvel.app/buchen/${pageId()}`));
    await guest.getByRole('heading', { name: /^(Terminart|Tag) wählen$/ }).waitFor({ timeout: 60_000 });
    if (await guest.getByRole('heading', { name: 'Terminart wählen' }).count()) await guest.getByRole('button', { name: /^Beratung/ }).click();
    await guest.getByRole('combobox', { name: 'Zeitzone' }).selectOption('UTC');
    await guest.locator(`[data-day="${slot.slice(0, 10)}"]`).click();
    await guest.getByRole('button', { name: slot.slice(11, 16), exact: true }).click();
    await guest.getByLabel('Name').fill(GUEST.name);
    await guest.getByLabel('E-Mail').fill(GUEST.email);
    const consent = guest.getByRole('checkbox', { name: /Ich bin einverstanden/ });
    if (await consent.count()) await consent.check();
    await guest.getByText(/^Stornoregel: .*168/).waitFor();
    await guest.getByRole('button', { name: 'Zahlungspflichtig buchen' }).click();
    await guest.getByRole('heading', { name: /^Ihr Termin am / }).waitFor({ timeout: 30_000 });
    await guest.close();

    await refreshNow();
    await expect.poll(() => sunk(/^Terminbestätigung: Beratung am /).length, { timeout: 60_000 }).toBe(1);
    expect(sunk(/^Terminbestätigung: /)[0]).toContain('Die Rechnung erhalten Sie gesondert.');
    await expect.poll(() => lexware.invoices.length, { timeout: 30_000 }).toBe(1);
    const ref = (await guestRow().getAttribute('data-ref'))!;
    expect(lexware.invoices[0]).toMatchObject({
      address: { name: GUEST.name },
      lineItems: [{ type: 'custom', name: 'Beratung', quantity: 1, unitName: 'Termin', unitPrice: { currency: 'EUR', netAmount: 100, taxRatePercentage: 19 } }],
      remark: `Buchungsnummer: ${ref}`,
    });
    expect(new Set(lexware.received.map((r) => `${r.authorization}|${r.origin}`))).toEqual(new Set([`Bearer ${LEXWARE_KEY}|null`]));
    expect(await guestRow().textContent()).toContain('119,00');

    // The browser does not trust the fake's certificate: the new window's request is what counts.
    const opened = page.context().waitForEvent('request', (request) => request.url().includes('/permalink/'));
    await guestRow().getByRole('button', { name: 'Rechnungsentwurf öffnen' }).click();
    expect((await opened).url()).toBe(`${servedLexware.root}/permalink/invoices/edit/inv-1`);
    for (const other of page.context().pages().filter((p) => p !== page)) await other.close();
  });

  it('the guest cancels late through the mail\'s manage link; the owner\'s run takes it and the fee becomes a draft', async () => {
    const [confirmation] = sunk(/^Terminbestätigung: Beratung am /);
    const link = /Verschieben oder absagen: (https:\S+)/.exec(confirmation!)![1]!;
    expect(link).toMatch(new RegExp(`^https://web\\.quorvel\\.app/buchen/${pageId()}\\?b=[0-9a-f]{16}\\.[0-9a-f]{32}$`));
    const guest = await signed.browser.newPage();
    await guest.goto(onHost(link));
    await guest.getByRole('heading', { name: 'Ihre Buchung' }).waitFor({ timeout: 60_000 });
    await guest.getByText('Absagen …').click();
    await guest.getByText(/^Die kostenlose Stornofrist ist abgelaufen\. Sie können trotzdem absagen; nach der Stornoregel kann eine Gebühr anfallen: /).waitFor();
    await guest.getByLabel('Grund (optional)').fill('Krank geworden');
    await guest.getByRole('button', { name: 'Termin verbindlich absagen' }).click();
    await guest.getByRole('heading', { name: 'Termin abgesagt' }).waitFor({ timeout: 30_000 });
    await guest.close();

    await refreshNow();
    const row = guestRow();
    await row.getByText('Stornogebühr fällig:').waitFor({ timeout: 30_000 });
    expect(await row.textContent()).toMatch(/ · abgesagt.*59,50\s€ – der Gast hat am .+ nach der kostenlosen Frist abgesagt\./);
    await expect.poll(() => sunk(/^Termin abgesagt: Beratung am /).length, { timeout: 60_000 }).toBe(1);
    const cancelled = sunk(/^Termin abgesagt: /)[0]!;
    expect(cancelled).toContain('Grund: Krank geworden');
    expect(cancelled).toContain('Nach der bei der Buchung angezeigten Stornoregel kann eine Stornogebühr von 59,50');
    expect(await calendarEvents(`Beratung: ${GUEST.name}`)).toBe(0);

    await row.getByRole('button', { name: 'Gebühr in Rechnung stellen' }).click();
    const question = page.getByRole('alertdialog');
    await question.getByText(/^Für Greta Lindqvist einen Rechnungsentwurf über 59,50\s€ \(Stornogebühr\) in Lexware Office anlegen\? Geprüft und versendet wird er dort\.$/).waitFor();
    await question.getByRole('button', { name: 'Gebühr in Rechnung stellen' }).click();
    await row.getByText('Rechnungsentwurf angelegt.', { exact: false }).waitFor({ timeout: 30_000 });
    expect(lexware.invoices).toHaveLength(2);
    const ref = (await row.getAttribute('data-ref'))!;
    expect(lexware.invoices[1]).toMatchObject({
      lineItems: [{ name: 'Stornogebühr: Beratung', quantity: 1, unitName: 'Pauschale', unitPrice: { netAmount: 50, taxRatePercentage: 19 } }],
      remark: `Buchungsnummer: ${ref}`,
    });
    expect(String((lexware.invoices[1]!.lineItems as { description: string }[])[0]!.description)).toMatch(/^Absage am .+ für den Termin am .+ \(.+\)$/);
    // Invoiced, the fee asks nothing more of the owner.
    expect(await row.getByRole('button', { name: 'Gebühr in Rechnung stellen' }).count()).toBe(0);
    expect(await row.getByRole('button', { name: 'Keine Gebühr berechnen' }).count()).toBe(0);
  });
});
