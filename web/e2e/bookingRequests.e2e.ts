/**
 * Booking requests end to end: Chromium against the bridge host with an
 * IMAP account on the project's Dovecot and SMTP sink (the calendar kept on
 * the device) and the reference booking gateway on loopback. The owner
 * switches the page on in „Terminbuchung“, a guest books on the page's
 * public address of the same host, and one „Jetzt aktualisieren“ (or the
 * watch, whichever comes first) enters exactly one event and sends exactly
 * one confirmation with "termin.ics" from the owner's mailbox; a second
 * run adds nothing. A guest who booked in English gets the English mail;
 * a late cancellation leaves its due fee in the list; the booking list
 * saves the accounting list. The page's design shows in the preview and,
 * once published, on the public page; the embed snippets and the page
 * link are copied; a template adds a draft type that gets a PDF to
 * confirm and goes on the page; the type, question and booking menus do
 * their work, a spam booking is cancelled silently and its address
 * refused by the gateway. A booking notification's start address opens
 * the list.
 */
import { createHash } from 'node:crypto';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeBookingGateway } from '../src/booking/testing/fakeBookingGateway.ts';
import { serveFake, type ServedFake } from './googleFakes.ts';
import { toast } from './harness.ts';
import { allParts, decodedBody, decodeWords, mediaType, parsePart } from './mailMime.ts';
import { openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

let peers: MailPeers;
let signed: SignedInPage;
let page: Page;
let served: ServedFake;
let dir: string;
const gateway = new FakeBookingGateway();
const savePath = () => join(dir, 'buchungen.csv');

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });
const statusLine = () => dialog().getByRole('status').filter({ hasText: /freie Zeiten/ });

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'qvl-booking-'));
  peers = await startMailPeers();
  const pki = { dir: peers.dir, ca: await readFile(peers.caFile), cert: await readFile(join(peers.dir, 'pki', 'server.pem')), key: await readFile(join(peers.dir, 'pki', 'server.key')), remove: async () => undefined };
  served = await serveFake(pki, gateway.serve);
  gateway.root = served.root;
  signed = await openSignedInPage(peers, { session: { 'qvl-test-endpoints': JSON.stringify({ gateway: served.root }) }, hostEnv: { QUORVEL_TEST_SAVE_PATH: savePath() }, permissions: ['clipboard-read', 'clipboard-write'] });
  page = signed.page;
  await page.getByRole('button', { name: 'Neue E-Mail' }).waitFor({ timeout: 60_000 });
}, 180_000);

afterAll(async () => {
  await signed?.stop();
  await served?.close();
  await peers?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

const pageId = () => [...gateway.pages.keys()][0]!;

/** The sink's mails whose decoded subject matches. */
function sunk(subject: RegExp) {
  return peers.received.map((mail) => ({ mail, part: parsePart(mail.data) })).filter(({ part }) => subject.test(decodeWords(part.headers.get('subject') ?? '')));
}

async function calendarEvents(subject: string): Promise<number> {
  return page.evaluate(async (wanted) => {
    const { calendar } = (window as unknown as { __quorvelMail: { services(): { calendar: { listEvents(from: string, to: string): Promise<{ subject: string; isCancelled?: boolean }[]> } } } }).__quorvelMail.services();
    const now = Date.now();
    const events = await calendar.listEvents(new Date(now).toISOString(), new Date(now + 100 * 86_400_000).toISOString());
    return events.filter((event) => event.subject === wanted && !event.isCancelled).length;
  }, subject);
}

async function refreshNow(): Promise<string> {
  await dialog().getByRole('button', { name: 'Jetzt aktualisieren' }).click();
  await dialog().getByRole('button', { name: 'Jetzt aktualisieren' }).waitFor();
  await expect.poll(() => statusLine().count(), { timeout: 60_000 }).toBe(1);
  return (await statusLine().textContent())!;
}

describe('booking requests', () => {
  it('a guest books on the public page; one run makes one event and one confirmation, a second run nothing', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: /Terminbuchung/ }).click();
    await dialog().getByLabel('Link zum Impressum').fill('https://praxis.example/impressum');
    await dialog().getByLabel('Link zur Datenschutzerklärung').fill('https://praxis.example/datenschutz');
    // With the imprint given, the page goes on without asking.
    await dialog().getByRole('checkbox', { name: 'Buchungsseite einschalten' }).check();
    await expect.poll(() => statusLine().textContent(), { timeout: 30_000 }).toMatch(/^\d+ freie Zeiten veröffentlicht$/);
    expect(await page.getByRole('button', { name: 'Trotzdem veröffentlichen' }).count()).toBe(0);
    await dialog().getByText('Noch keine Buchungen.', { exact: false }).waitFor();

    const slot = (gateway.pages.get(pageId())!.body.page as { types: { slots: string[] }[] }).types[0]!.slots[0]!;
    const guest = await signed.browser.newPage();
    await guest.goto(`${signed.host.origin}/buchen/${pageId()}#${new URL(signed.host.url).hash.slice(1)}`);
    await guest.getByRole('heading', { name: /^(Terminart|Tag) wählen$/ }).waitFor({ timeout: 60_000 });
    if (await guest.getByRole('heading', { name: 'Terminart wählen' }).count()) await guest.getByRole('button', { name: /^Beratung/ }).click();
    await guest.getByRole('combobox', { name: 'Zeitzone' }).selectOption('UTC');
    await guest.locator(`[data-day="${slot.slice(0, 10)}"]`).click();
    await guest.getByRole('button', { name: slot.slice(11, 16), exact: true }).click();
    await guest.getByLabel('Name').fill('Erika <i>Muster</i>');
    await guest.getByLabel('E-Mail').fill('erika@example.org');
    const consent = guest.getByRole('checkbox', { name: /Ich bin einverstanden/ });
    if (await consent.count()) await consent.check();
    await guest.getByRole('button', { name: 'Termin buchen' }).click();
    await guest.getByRole('heading', { name: /^Ihr Termin am / }).waitFor({ timeout: 30_000 });
    await guest.close();

    // The watch may have taken it over already; either way the booking is entered once.
    expect(await refreshNow()).toMatch(/^(1 neue Buchung\(en\) übernommen · )?\d+ freie Zeiten veröffentlicht$/);
    await expect.poll(() => sunk(/^Terminbestätigung: Beratung am /).length, { timeout: 60_000 }).toBe(1);
    const [{ mail, part }] = sunk(/^Terminbestätigung: Beratung am /);
    expect(mail.to).toEqual(['erika@example.org']);
    const text = allParts(part).find((p) => mediaType(p) === 'text/plain');
    const body = decodedBody(text!).toString('utf8');
    // The guest's name arrives as typed, as text.
    expect(body).toContain('Guten Tag Erika <i>Muster</i>,');
    expect(allParts(part).some((p) => mediaType(p) === 'text/html')).toBe(false);
    const ics = allParts(part).find((p) => mediaType(p) === 'text/calendar')!;
    expect(ics.headers.get('content-type')).toMatch(/charset="?utf-8"?;\s*method="?PUBLISH"?/i);
    expect(ics.headers.get('content-disposition') ?? ics.headers.get('content-type')).toContain('termin.ics');
    const file = decodedBody(ics).toString('utf8');
    expect(file.endsWith('\r\n')).toBe(true);
    for (const line of file.slice(0, -2).split('\r\n')) expect(Buffer.byteLength(line, 'utf8'), line).toBeLessThanOrEqual(75);
    expect(file).toContain('METHOD:PUBLISH\r\n');
    expect(await calendarEvents('Beratung: Erika <i>Muster</i>')).toBe(1);

    expect(await refreshNow()).toMatch(/^\d+ freie Zeiten veröffentlicht$/);
    expect(sunk(/^Terminbestätigung: /)).toHaveLength(1);
    expect(await calendarEvents('Beratung: Erika <i>Muster</i>')).toBe(1);
    await dialog().getByRole('list', { name: 'Buchungen' }).getByText('Erika <i>Muster</i> <erika@example.org> · kostenlos').waitFor();
  });

  it('a guest who booked in English gets the English confirmation', async () => {
    const seeded = gateway.seedRequest(pageId(), { typeId: (gateway.pages.get(pageId())!.body.page as { types: { id: string }[] }).types[0]!.id, start: new Date(Date.now() + 5 * 86_400_000).toISOString().slice(0, 10) + 'T12:00:00.000Z', minutes: 30, name: 'Jane Doe', email: 'jane@example.org' });
    Object.assign(seeded, { lang: 'en', timeZone: 'Europe/London' });
    await refreshNow();
    await expect.poll(() => sunk(/^Appointment confirmation: Beratung on /).length, { timeout: 60_000 }).toBe(1);
    const [{ part }] = sunk(/^Appointment confirmation: /);
    const body = decodedBody(allParts(part).find((p) => mediaType(p) === 'text/plain')!).toString('utf8');
    expect(body).toMatch(/^Hello Jane Doe,\r?\n\r?\nYour appointment “Beratung” is confirmed\./);
    expect(body).toContain('(Europe/London, 30 minutes)');
  });

  it('„Abrechnungsliste (CSV)“ saves the ledger with BOM, ";" and CR LF', async () => {
    await dialog().getByRole('button', { name: 'Abrechnungsliste (CSV)' }).click();
    await toast(page, /^Gespeichert unter .+: buchungen\.csv/).waitFor();
    const csv = await readFile(savePath(), 'utf8');
    expect(csv.startsWith('\uFEFF"Buchung";"Beginn";"Minuten"')).toBe(true);
    const rows = csv.slice(1).split('\r\n');
    expect(rows).toHaveLength(3);
    expect(rows.some((row) => row.includes('"Erika <i>Muster</i>";"erika@example.org"'))).toBe(true);
  });

  it('a guest who cancels 5 hours before under a 24-hour rule leaves a due fee in the list', async () => {
    const typeId = (gateway.pages.get(pageId())!.body.page as { types: { id: string }[] }).types[0]!.id;
    const start = new Date(Math.ceil(Date.now() / 3_600_000) * 3_600_000 + 5 * 3_600_000).toISOString();
    const seeded = gateway.seedRequest(pageId(), { typeId, start, minutes: 30, name: 'Lena Hoff', email: 'lena@example.org' });
    Object.assign(seeded, {
      price: { kind: 'flat', amountCents: 11900, netCents: 10000, grossCents: 11900, taxRate: 19 },
      payment: 'invoice',
      cancel: { hours: 24, kind: 'percent', value: 50, text: 'Kostenlos stornierbar bis 24 Stunden vor Beginn.' },
    });
    await refreshNow();
    await expect.poll(() => sunk(/^Terminbestätigung: Beratung am /).filter(({ mail }) => mail.to.includes('lena@example.org')).length, { timeout: 60_000 }).toBe(1);
    // What the gateway hands out once the guest cancelled through the manage link.
    const ref = String(seeded.ref);
    gateway.pages.get(pageId())!.changes.push({ item: { ref, eventId: '', typeId, personId: '', minutes: 30, action: 'cancel', start, oldStart: start, reason: '', at: new Date().toISOString(), fee: true }, claimedUntil: 0 });
    await refreshNow();
    const row = dialog().locator(`li[data-ref="${ref}"]`);
    await row.getByText('Stornogebühr fällig:').waitFor({ timeout: 30_000 });
    expect(await row.textContent()).toMatch(/59,50\s€ – der Gast hat am .+ nach der kostenlosen Frist abgesagt\./);
    await expect.poll(() => sunk(/^Termin abgesagt: Beratung am /).length, { timeout: 60_000 }).toBe(1);
    expect(await calendarEvents('Beratung: Lena Hoff')).toBe(0);
    // The row's menu holds the rest of the owner's actions.
    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Adresse des Gastes kopieren/ }).waitFor();
    await page.keyboard.press('Escape');
    await row.getByRole('button', { name: 'Keine Gebühr berechnen' }).click();
    await expect.poll(() => row.getByText('Stornogebühr fällig:').count(), { timeout: 30_000 }).toBe(0);
  });

  it('the payment block keeps the PayPal.Me name and the own payment link', async () => {
    const block = dialog().locator('fieldset').filter({ has: page.locator('legend', { hasText: 'Bezahlung' }) });
    await block.getByLabel('PayPal.me-Name').fill('praxisnordstadt');
    await block.getByLabel('Eigener Zahlungslink (Stripe, Mollie …)').fill('https://pay.example/p?betrag={betrag}&ref={referenz}');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quorvel.booking') ?? '{}') as { paypalMe?: string; paymentLink?: string });
    expect(stored).toMatchObject({ paypalMe: 'praxisnordstadt', paymentLink: 'https://pay.example/p?betrag={betrag}&ref={referenz}' });
  });

  it('a cut-off invitation code is refused with its text and nothing is stored', async () => {
    const block = dialog().locator('fieldset').filter({ has: page.locator('legend', { hasText: 'Mitglied einer Buchungsseite' }) });
    await block.getByLabel('Einladungscode oder -link').fill(`${pageId()}.anna.0123abcd`);
    await block.getByRole('button', { name: 'Beitreten' }).click();
    await block.getByRole('alert').filter({ hasText: 'Dieser Einladungscode ist unvollständig. Bitte den ganzen Code bzw. den ganzen Link kopieren.' }).waitFor();
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('quorvel.booking') ?? '{}').membership)).toBeUndefined();
    expect(gateway.calls.filter((c) => c.route === 'bookingmember')).toHaveLength(0);
  });

  it('the design shows in the preview at once and on the public page once published', async () => {
    const block = dialog().locator('fieldset').filter({ has: page.locator('legend', { hasText: 'Gestaltung' }) });
    const preview = block.getByRole('region', { name: 'Vorschau der Buchungsseite' });
    await block.getByLabel('Akzentfarbe').fill('#2a7ab0');
    await block.getByLabel('Darstellung').selectOption({ label: 'Immer dunkel' });
    await expect.poll(() => preview.getAttribute('data-scheme')).toBe('dark');
    expect(await preview.getAttribute('style')).toContain('--qb-dark-accent: #2a7ab0');
    await preview.getByRole('button', { name: /^Beratung/ }).waitFor();
    // Dark grey text on the dark card is hard to read: the block says so, and no longer once the own colour goes.
    await block.getByLabel('Eigene Textfarbe').fill('#444444');
    const warning = block.getByRole('list', { name: 'Hinweise zur Lesbarkeit' });
    expect(await warning.textContent()).toMatch(/^Text auf der Karte ist schwer lesbar \(Kontrast \d+,\d : 1, nötig sind mindestens 4,5 : 1\)\. Bitte Text oder Karte heller bzw\. dunkler wählen\.$/);
    await block.getByRole('button', { name: 'Standard' }).click();
    await warning.waitFor({ state: 'detached' });

    const pageBlock = dialog().getByRole('group', { name: 'Buchungsseite', exact: true });
    await pageBlock.getByLabel('Begrüßung (optional)').fill('Willkommen in der Praxis Nordstadt.');
    await pageBlock.getByLabel('Höchstens offene Buchungen je E-Mail-Adresse').selectOption('5');
    await pageBlock.getByLabel('Nach der Buchung weiter zu (optional)').fill('https://praxis.example/danke');
    await pageBlock.getByRole('checkbox', { name: /^Nach kurzer Anzeige automatisch weiterleiten/ }).check();

    await refreshNow();
    const published = gateway.pages.get(pageId())!.body.page as { color: string; theme: Record<string, unknown> };
    expect(published).toMatchObject({ color: '#2a7ab0', theme: { mode: 'dark' }, intro: 'Willkommen in der Praxis Nordstadt.', guestLimit: 5, redirect: { url: 'https://praxis.example/danke', auto: true } });
    expect(published.theme.text).toBeUndefined();
    const guest = await signed.browser.newPage();
    await guest.goto(`${signed.host.origin}/buchen/${pageId()}#${new URL(signed.host.url).hash.slice(1)}`);
    const shown = guest.locator('.qb-page');
    await guest.getByRole('heading', { name: /^(Terminart|Tag) wählen$/ }).waitFor({ timeout: 60_000 });
    expect(await shown.getAttribute('data-scheme')).toBe('dark');
    expect(await shown.getAttribute('style')).toContain('--qb-dark-accent: #2a7ab0');
    await guest.getByText('Willkommen in der Praxis Nordstadt.').waitFor();
    await guest.close();
  });

  it('the embed block writes the snippets to copy, and the page link menu copies the link', async () => {
    const block = dialog().locator('fieldset').filter({ has: page.locator('legend', { hasText: 'Auf Ihrer Website einbinden' }) });
    await block.getByLabel('Terminart', { exact: true }).selectOption({ label: 'Beratung' });
    await block.getByLabel('Text auf Knopf und Link').fill('Jetzt <b>buchen</b>');
    const inline = await block.getByRole('textbox', { name: 'In die Seite eingebettet' }).inputValue();
    expect(inline).toBe(
      `<div data-qvl-buchung="${pageId()}" data-terminart="beratung"><a href="https://web.quorvel.app/buchen/${pageId()}/beratung">Jetzt &lt;b>buchen&lt;/b></a></div>\n<script src="https://web.quorvel.app/buchen/einbetten.js" async></script>`,
    );
    await block.getByRole('checkbox', { name: /^Schwebender Knopf/ }).check();
    await block.getByRole('button', { name: 'Knopf, der die Buchung in einem Fenster öffnet kopieren' }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toContain(`data-qvl-buchung-fenster="${pageId()}" data-terminart="beratung" data-stil="schwebend">`);
    // The desktop's page lives on the web address, so the preview opens there.
    await block.getByRole('button', { name: 'Vorschau im Browser öffnen' }).waitFor();

    await dialog().locator('.booking-link-row').click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Per Mail teilen/ }).waitFor();
    await page.getByRole('menuitem', { name: /Link kopieren/ }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(`https://web.quorvel.app/buchen/${pageId()}`);
  });

  it('a template adds a draft; it gets a PDF and questions, goes on the page, and its copy is removed with an undo', async () => {
    const block = dialog().locator('fieldset').filter({ has: page.locator('legend', { hasText: 'Terminarten' }) });
    await block.getByRole('group', { name: 'Vorlagen' }).getByRole('listitem').filter({ hasText: /^Sprechstunde/ }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Vorlage anlegen …/ }).click();
    const question = page.getByRole('alertdialog');
    await question.getByText('Als Entwürfe neben Ihren Terminarten angelegt werden: „Sprechstunde“.').waitFor();
    await question.getByRole('button', { name: 'Vorlage anlegen' }).click();
    await block.getByRole('status').filter({ hasText: /^Vorlage angelegt\./ }).waitFor();
    const draft = block.locator('details.booking-type').filter({ has: page.locator('summary', { hasText: /^Sprechstunde Entwurf/ }) });
    await draft.getByText('Entwurf – noch nicht auf der Buchungsseite.', { exact: false }).waitFor();

    const pdf = Buffer.from('%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n');
    await draft.getByLabel('+ PDF hochladen').setInputFiles({ name: 'agb.pdf', mimeType: 'application/pdf', buffer: pdf });
    await draft.getByText('PDF: agb.pdf').waitFor({ timeout: 30_000 });
    const sha = createHash('sha256').update(pdf).digest('hex');
    expect([...gateway.pages.get(pageId())!.docs.keys()]).toEqual([sha]);

    for (const [n, label] of [[1, 'Firma'], [2, 'Anliegen']] as const) {
      await draft.getByRole('button', { name: '+ Frage hinzufügen' }).click();
      await draft.getByLabel(`Frage ${n}`, { exact: true }).fill(label);
    }
    await draft.getByRole('button', { name: 'Aktionen für Anliegen' }).click();
    await page.getByRole('menuitem', { name: /Nach oben/ }).click();
    await expect.poll(() => draft.getByLabel('Frage 1', { exact: true }).inputValue()).toBe('Anliegen');

    await draft.getByRole('button', { name: 'Auf der Buchungsseite zeigen' }).click();
    await block.getByRole('status').filter({ hasText: '„Sprechstunde“ erscheint in wenigen Sekunden auf der Buchungsseite.' }).waitFor();
    await refreshNow();
    const types = (gateway.pages.get(pageId())!.body.page as { types: { name: string; documents: { title: string; pdf: string }[]; questions: { label: string }[] }[] }).types;
    const office = types.find((type) => type.name === 'Sprechstunde')!;
    expect(office.documents).toMatchObject([{ title: 'agb', pdf: sha }]);
    expect(office.questions.map((q) => q.label)).toEqual(['Anliegen', 'Firma']);
    // Dragging a question onto another puts it there.
    const shownType = block.locator('details.booking-type').filter({ has: page.locator('summary', { hasText: /^Sprechstunde ·/ }) });
    await shownType.locator('.booking-question').nth(1).dragTo(shownType.locator('.booking-question').nth(0));
    await expect.poll(() => shownType.getByLabel('Frage 1', { exact: true }).inputValue()).toBe('Firma');

    const live = block.locator('details.booking-type').filter({ has: page.locator('summary', { hasText: /^Sprechstunde ·/ }) });
    await live.getByText(`https://web.quorvel.app/buchen/${pageId()}/sprechstunde`, { exact: true }).waitFor();
    await live.getByLabel('Kategorie (optional)').fill('Sprechstunden');
    await live.getByRole('checkbox', { name: 'Dauer wählbar' }).check();
    await live.getByText('Gast sieht: 15 Min., 30 Min., 45 Min., 60 Min.').waitFor();
    await live.getByLabel('Ort', { exact: true }).selectOption({ label: 'Adresse / Ort vor Ort' });
    await live.getByLabel('Adresse', { exact: true }).fill('Praxis Nordstadt, Raum 2');
    await live.getByLabel('Stornoregel').selectOption({ label: 'kostenlos bis 24 Std. vorher' });
    await live.getByRole('checkbox', { name: 'Freitag', exact: true }).uncheck();
    await refreshNow();
    const edited = (gateway.pages.get(pageId())!.body.page as { types: { name: string; category?: string; durations: number[]; location: string; place: string; cancel?: { hours: number }; slots: string[] }[] }).types.find(
      (type) => type.name === 'Sprechstunde',
    )!;
    expect(edited).toMatchObject({ category: 'Sprechstunden', durations: [15, 30, 45, 60], location: 'Praxis Nordstadt, Raum 2', place: 'onsite' });
    // A free type publishes no fee rule; the rule stays with the type for when it gets a price.
    expect(edited.cancel).toBeUndefined();
    const rule = await page.evaluate(() => (JSON.parse(localStorage.getItem('quorvel.booking')!) as { types: { name: string; cancelRule: { freeHours: number } }[] }).types.find((type) => type.name === 'Sprechstunde')!.cancelRule);
    expect(rule.freeHours).toBe(24);
    expect(edited.slots.length).toBeGreaterThan(0);
    expect(await page.evaluate((slots) => slots.filter((slot) => new Date(slot).getDay() === 5).length, edited.slots)).toBe(0);

    await live.locator('summary').click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Terminart duplizieren/ }).click();
    const copy = block.locator('details.booking-type').filter({ has: page.locator('summary', { hasText: /^Sprechstunde \(Kopie\)/ }) });
    await copy.getByRole('button', { name: 'Aktionen für Sprechstunde (Kopie)' }).click();
    await page.getByRole('menuitem', { name: /Terminart entfernen/ }).click();
    await toast(page, 'Terminart entfernt').waitFor();
    await copy.waitFor({ state: 'detached' });

    // The paid template's draft stays a draft until its amount and its terms are there.
    await block.getByRole('button', { name: 'Vorlage „Bezahlter Support“ anlegen …' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Vorlage anlegen' }).click();
    const support = block.locator('details.booking-type').filter({ has: page.locator('summary', { hasText: /^Technik-Support Entwurf · Support/ }) });
    await support.getByRole('button', { name: 'Auf der Buchungsseite zeigen' }).click();
    const problems = support.getByRole('alert').filter({ hasText: '„Technik-Support“ ist noch nicht bereit' });
    expect(await problems.getByRole('listitem').allTextContents()).toEqual([
      'Bitte unter „Preis“ einen Betrag eintragen.',
      '„AGB“: bitte eine sichere Adresse (https://…) eintragen oder eine PDF hochladen.',
    ]);
    await support.getByText('Bitte einen Betrag eintragen – ohne Betrag ist der Termin kostenlos.').waitFor();
    await support.getByLabel('Betrag (€)').fill('30');
    await support.getByText(/^Gast sieht: 35,70\s€ für 15 Minuten$/).waitFor();
    // The template has its phone question already: only the company preset is offered.
    expect(await support.getByRole('button', { name: '+ Vorlage Telefon' }).count()).toBe(0);
    await support.getByRole('button', { name: '+ Vorlage Firma' }).click();
    await expect.poll(() => support.getByLabel('Frage 3', { exact: true }).inputValue()).toBe('Firma');
    await support.getByRole('button', { name: '+ Vorlage Firma' }).waitFor({ state: 'detached' });
    await support.getByLabel('Adresse von Dokument 1').fill('https://praxis.example/agb.pdf');
    await support.getByRole('button', { name: 'Auf der Buchungsseite zeigen' }).click();
    await block.getByRole('status').filter({ hasText: '„Technik-Support“ erscheint in wenigen Sekunden auf der Buchungsseite.' }).waitFor();
    const stored = await page.evaluate(() => (JSON.parse(localStorage.getItem('quorvel.booking')!) as { types: { name: string; draft?: boolean; price: { kind: string; amount: number } }[] }).types);
    expect(stored.find((type) => type.name === 'Technik-Support')).toMatchObject({ price: { kind: 'quarter', amount: 30 } });
    expect(stored.find((type) => type.name === 'Technik-Support')!.draft).toBeUndefined();
  });

  it('„Als Spam absagen“ cancels without a word to the guest and the gateway refuses the address', async () => {
    const row = dialog().locator('li[data-ref]').filter({ hasText: 'erika@example.org' });
    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Als Spam absagen und Adresse sperren/ }).click();
    const question = page.getByRole('alertdialog');
    await question.getByText(/^Die Buchung von Erika <i>Muster<\/i> am .+ absagen, ohne dem Gast zu schreiben, und erika@example\.org auf dieser Buchungsseite sperren\? Die Zeit wird wieder frei\.$/).waitFor();
    await question.getByRole('button', { name: 'Absagen und sperren' }).click();
    await row.getByText('als Spam abgesagt, Adresse gesperrt', { exact: false }).waitFor({ timeout: 30_000 });
    expect(await calendarEvents('Beratung: Erika <i>Muster</i>')).toBe(0);
    expect(gateway.pages.get(pageId())!.blocked).toHaveLength(1);
    const slot = (gateway.pages.get(pageId())!.body.page as { types: { id: string; slots: string[] }[] }).types[0]!;
    const again = await gateway.handle(`${served.root}/v1/bookingrequest`, {
      method: 'POST',
      body: JSON.stringify({ id: pageId(), typeId: slot.id, personId: '', start: slot.slots.at(-1), minutes: 30, name: 'Erika', email: 'Erika@example.org', consent: true }),
    });
    expect(again.status).toBe(403);
    expect(sunk(/^Termin abgesagt: /).filter(({ mail }) => mail.to.includes('erika@example.org'))).toHaveLength(0);
  });

  it('a booking notification ("open=booking:") opens the booking list', async () => {
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await dialog().waitFor({ state: 'detached' });
    const url = new URL(signed.host.url);
    url.searchParams.set('open', 'booking:');
    await page.goto(url.toString());
    const list = dialog().locator('[data-setting="buchung-buchungen"]');
    await list.waitFor({ timeout: 60_000 });
    await list.getByText('Jane Doe <jane@example.org>', { exact: false }).waitFor();
    expect(new URL(page.url()).searchParams.has('open')).toBe(false);
  });
});
