/**
 * The move-over wizard in Chromium against the regular program, signed in
 * with the IMAP account on the project's Dovecot. Opened from the row of the
 * archive-file box, its contacts and calendar steps take a vCard and an ICS
 * file and undo them (a second import then counts the contacts as new
 * again, and the views show neither). Opened again from the Today card
 * "Erste Schritte", the contacts land in the contacts view, the event in
 * the calendar, and "Fertig" marks the move step done.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { deliverTestMail } from './dovecotMail.ts';
import { openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

let peers: MailPeers;
let session: SignedInPage;
let page: Page;

const DAY = '2027-03-02';
const VCARDS = ['Carla Umzug', 'Emil Umzug']
  .map((name) => `BEGIN:VCARD\r\nVERSION:3.0\r\nFN:${name}\r\nN:${name.split(' ')[1]};${name.split(' ')[0]};;;\r\nEMAIL:${name.split(' ')[0]!.toLowerCase()}@umzug.example\r\nEND:VCARD\r\n`)
  .join('');
const ICS = [
  'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Umzug//Test//DE',
  'BEGIN:VEVENT', 'UID:umzug-1@example.org', 'SUMMARY:Umzugstermin', `DTSTART:${DAY.replace(/-/g, '')}T090000Z`, `DTEND:${DAY.replace(/-/g, '')}T100000Z`, 'END:VEVENT',
  'BEGIN:VEVENT', 'UID:umzug-2@example.org', 'SUMMARY:Alter Termin', 'DTSTART:20200102T090000Z', 'DTEND:20200102T100000Z', 'END:VEVENT',
  'END:VCALENDAR', '',
].join('\r\n');

beforeAll(async () => {
  peers = await startMailPeers();
  deliverTestMail(peers, { from: 'Bea <bea@example.org>', subject: 'Willkommen im Umzug' });
  session = await openSignedInPage(peers);
  page = session.page;
  await page.locator('.msg-row', { hasText: 'Willkommen im Umzug' }).waitFor({ timeout: 60_000 });
}, 120_000);

afterAll(async () => {
  await session?.stop();
  await peers?.stop();
});

const wizard = () => page.getByRole('dialog', { name: 'Umzug vom Microsoft-Mailprogramm oder anderen Programmen' });
const area = (name: string) => page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name, exact: true });

async function gotoStep(label: string): Promise<void> {
  await wizard().getByRole('navigation', { name: 'Schritte' }).getByRole('button', { name: new RegExp(label) }).click();
  await wizard().getByRole('heading', { name: label }).waitFor();
}

/** Chooses one file through the step's picker button and answers the step's next status or alert line. */
async function choose(button: string, name: string, mimeType: string, text: string): Promise<string> {
  const chooser = page.waitForEvent('filechooser');
  await wizard().getByRole('button', { name: button }).click();
  await (await chooser).setFiles({ name, mimeType, buffer: Buffer.from(text) });
  return lastLine();
}

async function lastLine(): Promise<string> {
  const line = wizard().locator('.migration-body > p[role="status"], .migration-body > p[role="alert"]');
  let text = '';
  await expect.poll(async () => {
    text = (await line.count()) ? ((await line.last().textContent()) ?? '') : '';
    // A line with "…" is a step still at work ("Termine werden angelegt … 1 von 1").
    return text !== '' && !text.includes('…');
  }, { timeout: 30_000 }).toBe(true);
  return text;
}

async function importCalendar(): Promise<void> {
  const preview = wizard().getByLabel('Vorschau');
  const chooser = page.waitForEvent('filechooser');
  await wizard().getByRole('button', { name: 'Kalenderdatei wählen …' }).click();
  await (await chooser).setFiles({ name: 'kalender.ics', mimeType: 'text/calendar', buffer: Buffer.from(ICS) });
  await preview.getByText('1 Termine werden angelegt.').waitFor();
  await preview.getByText('1 vergangene Termine werden ausgelassen.').waitFor();
  await preview.getByRole('button', { name: '1 Termine anlegen' }).click();
  expect(await lastLine()).toBe('1 Termine angelegt');
}

async function contactNames(): Promise<string> {
  await area('Kontakte').click();
  const view = page.locator('.contacts-view');
  await view.waitFor();
  return (await view.textContent()) ?? '';
}

async function dayText(): Promise<string> {
  await area('Kalender').click();
  await page.locator('.cal-view').waitFor();
  await page.getByRole('button', { name: 'Woche', exact: true }).click();
  for (let i = 0; i < 200 && (await page.locator(`.cal-column[data-day="${DAY}"]`).count()) === 0; i++) {
    const first = await page.locator('.cal-column').first().getAttribute('data-day');
    await page.getByRole('button', { name: first! > DAY ? 'Zurück' : 'Weiter' }).click();
  }
  return (await page.locator(`.cal-column[data-day="${DAY}"]`).textContent()) ?? '';
}

describe('the move-over wizard', () => {
  it('imports contacts and a calendar from files and undoes both', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Einstellungen' });
    await settings.getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    await settings.getByRole('button', { name: 'Umzugs-Assistent öffnen' }).click();
    await wizard().getByText('Schritt 1 von 10').waitFor();

    await gotoStep('Kontakte');
    expect(await choose('Kontaktdatei wählen …', 'adressen.vcf', 'text/vcard', VCARDS)).toBe('Kontakte importiert: 2');
    await wizard().getByRole('button', { name: 'Rückgängig: Kontakte importiert: 2' }).click();
    expect(await lastLine()).toBe('Rückgängig gemacht: Kontakte importiert: 2');
    // Had the undo left them, the same file would count both as duplicates now.
    expect(await choose('Kontaktdatei wählen …', 'adressen.vcf', 'text/vcard', VCARDS)).toBe('Kontakte importiert: 2');
    await wizard().getByRole('button', { name: 'Rückgängig: Kontakte importiert: 2' }).click();
    expect(await lastLine()).toBe('Rückgängig gemacht: Kontakte importiert: 2');
    expect(await wizard().getByRole('button', { name: 'Überspringen' }).isVisible()).toBe(true);

    await gotoStep('Kalender');
    await importCalendar();
    await wizard().getByRole('button', { name: 'Rückgängig: 1 Termine angelegt' }).click();
    expect(await lastLine()).toBe('Rückgängig gemacht: 1 Termine angelegt');

    await gotoStep('Fertig');
    const log = wizard().locator('.migration-log');
    expect(await log.getByText('rückgängig gemacht').count()).toBe(3);
    await wizard().getByLabel('Schließen').first().click();
    await wizard().waitFor({ state: 'hidden' });
    await settings.getByLabel('Schließen').first().click();
    await settings.waitFor({ state: 'hidden' });

    expect(await contactNames()).not.toContain('Carla');
    expect(await dayText()).not.toContain('Umzugstermin');
  }, 180_000);

  it('from "Erste Schritte": the imports show in their views and "Fertig" marks the move done', async () => {
    await area('Heute').click();
    const tile = page.locator('.today-view').getByRole('region', { name: 'Erste Schritte' });
    await tile.getByRole('button', { name: 'Umzug starten' }).click();
    await wizard().getByText('Schritt 1 von 10').waitFor();

    await gotoStep('Kontakte');
    expect(await choose('Kontaktdatei wählen …', 'adressen.vcf', 'text/vcard', VCARDS)).toBe('Kontakte importiert: 2');
    await gotoStep('Kalender');
    await importCalendar();
    await gotoStep('Fertig');
    await wizard().getByText('Das wurde übernommen:').waitFor();
    await wizard().getByRole('button', { name: 'Fertig', exact: true }).click();
    await wizard().waitFor({ state: 'hidden' });
    await tile.getByText(/^Erledigt: .*Umziehen: Kontakte, Kalender, Archive/).waitFor();
    expect(await tile.getByRole('button', { name: 'Umzug starten' }).count()).toBe(0);

    await expect.poll(contactNames, { timeout: 30_000 }).toContain('Carla');
    expect(await contactNames()).toContain('Emil');
    await expect.poll(dayText, { timeout: 30_000 }).toContain('Umzugstermin');
  }, 180_000);
});
