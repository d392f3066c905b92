/**
 * Meeting polls of the demo program as people reach them, with the
 * reference poll gateway on loopback as the "gateway" root (trusted by the
 * program through SSL_CERT_FILE): the event editor's "Terminumfrage" sends
 * a poll and opens the composer with its link; that link, opened in a
 * fresh browser, takes two votes of one address written in different case
 * as one vote, the later; "Termin festlegen" in the calendar's
 * "Umfragen (1)" creates the event in the local calendar and closes the
 * poll, which the voting page then shows as closed; the closed poll's
 * menu copies its link and offers no reminder.
 */
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakePollGateway } from '../src/calendar/testing/fakePollGateway.ts';
import { makePki, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { DEMO_PROGRAM, launchChromium, startBridge, toast, type BridgeHost, type ChromiumSession } from './harness.ts';

const gateway = new FakePollGateway();
let pki: TestPki;
let served: ServedFake;
let host: BridgeHost;
let browser: ChromiumSession;
let voter: ChromiumSession;
let page: Page;
/** The voting page in the second browser. */
let guest: Page;
let pollId = '';

/** Sets the first run of the page in a browser: German, and the fake gateway as the gateway root. */
async function prepare(session: ChromiumSession): Promise<void> {
  await session.context.addInitScript((endpoints) => {
    localStorage.setItem('quorvel.language', 'de');
    sessionStorage.setItem('qvl-test-endpoints', endpoints);
  }, JSON.stringify({ gateway: served.root }));
}

beforeAll(async () => {
  pki = await makePki();
  served = await serveFake(pki, gateway.serve);
  host = await startBridge({ program: DEMO_PROGRAM, env: { SSL_CERT_FILE: join(pki.dir, 'pki', 'ca.pem') } });
  browser = await launchChromium();
  await prepare(browser);
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 1100 });
  await page.goto(host.url);
  await page.locator('.mailapp-account').getByText('Demo-Postfach', { exact: true }).waitFor({ timeout: 60_000 });
}, 120_000);

afterAll(async () => {
  await voter?.close();
  await browser?.close();
  await host?.stop();
  await served?.close();
  await pki?.remove();
});

async function openCalendar(): Promise<void> {
  const reminders = page.locator('.reminder-window');
  if (await reminders.count()) await reminders.getByRole('button', { name: 'Alle schließen' }).click();
  await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kalender' }).click();
  await page.locator('.cal-view').waitFor();
}

describe('meeting polls in the demo program', () => {
  it('"Umfrage senden" creates the poll and opens the composer with its link', async () => {
    await openCalendar();
    await page.getByRole('button', { name: 'Neuer Termin', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Neuer Termin' });
    await dialog.getByRole('textbox', { name: 'Titel' }).fill('Strategietag „Q3“');
    await dialog.getByLabel('Teilnehmende', { exact: true }).fill('Jana Kraus <jana@firma.example>');
    await dialog.getByRole('button', { name: /Terminumfrage/ }).click();
    const send = dialog.getByRole('button', { name: 'Umfrage senden' });
    for (const time of ['10:00', '14:00']) {
      await dialog.getByLabel('Beginn (Uhrzeit)').fill(time);
      await dialog.getByRole('button', { name: /Diese Zeit vorschlagen/ }).click();
    }
    await dialog.getByRole('list', { name: 'Vorschläge' }).getByRole('listitem').nth(1).waitFor();
    await send.click();
    await dialog.waitFor({ state: 'detached', timeout: 30_000 });

    expect(gateway.polls.size).toBe(1);
    pollId = [...gateway.polls.keys()][0]!;
    const composer = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    await composer.waitFor();
    expect(await composer.getByLabel('Betreff', { exact: true }).inputValue()).toBe('Terminumfrage: Strategietag „Q3“');
    const text = composer.getByRole('textbox', { name: 'Nachricht' });
    await expect.poll(() => text.textContent(), { timeout: 20_000 }).toContain(`https://web.quorvel.app/umfrage/${pollId}`);
    expect(await text.textContent()).toContain('wann passt es Ihnen für „Strategietag „Q3““?');
    expect(await composer.getByLabel('An', { exact: true }).inputValue()).toContain('jana@firma.example');
    // the owner key reached the gateway, but not the plain list
    expect(await page.evaluate(() => localStorage.getItem('quorvel.polls'))).toContain(pollId);
    expect(gateway.polls.get(pollId)!.keyHash).toMatch(/^[0-9a-f]{64}$/);
    await composer.getByRole('button', { name: 'Verwerfen' }).click();
    await page.getByRole('button', { name: 'Umfragen (1)' }).waitFor();
  });

  it('the link in a fresh browser counts two votes of one address in different case once', async () => {
    voter = await launchChromium();
    await prepare(voter);
    guest = await voter.newPage();
    // the desktop's link names the web application; its path opens the same page here
    await guest.goto(`${host.origin}/umfrage/${pollId}#token=${encodeURIComponent(host.token)}`);
    await guest.getByRole('heading', { name: 'Strategietag „Q3“' }).waitFor({ timeout: 30_000 });
    expect(await guest.title()).toBe('Strategietag „Q3“');
    await guest.getByText(/^Zeiten in Ihrer Zeitzone: \S+/).waitFor();
    const vote = async (name: string, email: string, option: number, answer: string) => {
      await guest.getByRole('radiogroup').nth(option).getByRole('radio', { name: answer, exact: true }).check();
      await guest.getByLabel('Name').fill(name);
      await guest.getByLabel('E-Mail').fill(email);
      await guest.getByRole('checkbox', { name: /Ich bin einverstanden/ }).check();
      await guest.getByRole('button', { name: 'Abstimmen' }).click();
      await guest.getByRole('heading', { name: `Vielen Dank, ${name}!` }).waitFor();
    };
    const submit = guest.getByRole('button', { name: 'Abstimmen' });
    expect(await submit.isDisabled()).toBe(true);
    await vote('Bert', 'Bert@Example.org', 0, 'Ja');
    await guest.reload();
    await guest.getByText('1 Ja, 0 Vielleicht').waitFor();
    await vote('Bert Brandt', 'bert@example.ORG', 1, 'Vielleicht');
    const votes = gateway.polls.get(pollId)!.votes;
    expect(votes).toEqual([{ name: 'Bert Brandt', email: 'bert@example.org', answers: { o0: 'no', o1: 'maybe' }, at: expect.any(String) }]);
    await guest.getByText('Sie können über denselben Link jederzeit erneut abstimmen – die letzte Stimme zählt.').waitFor();
  });

  it('"Termin festlegen" creates the event in the calendar and closes the poll', async () => {
    await page.getByRole('button', { name: 'Umfragen (1)' }).click();
    const dialog = page.getByRole('dialog', { name: 'Terminumfragen' });
    const card = dialog.getByRole('article', { name: 'Strategietag „Q3“' });
    await card.getByText('· 1 Antworten').waitFor({ timeout: 30_000 });
    await card.getByRole('columnheader', { name: 'Bert Brandt' }).waitFor();
    await card.getByRole('row').nth(2).getByRole('button', { name: 'Termin festlegen' }).click();
    const question = page.getByRole('alertdialog');
    await question.getByText(/^Termin am .+ festlegen und alle einladen\?$/).waitFor();
    await question.getByRole('button', { name: 'Festlegen und einladen' }).click();
    await card.getByRole('status').filter({ hasText: 'Termin festgelegt – Einladungen verschickt' }).waitFor({ timeout: 30_000 });
    await card.getByText('✓ Festgelegt').waitFor();
    expect(gateway.polls.get(pollId)!.chosen).toBe('o1');
    expect(await card.getByRole('button', { name: 'Termin festlegen' }).count()).toBe(0);

    const made = await page.evaluate(
      () =>
        new Promise<{ subject: string; start: string; attendees: { address: string }[] }[]>((resolve, reject) => {
          const request = indexedDB.open('quorvel-calendar-demo');
          request.onerror = () => reject(request.error);
          request.onsuccess = () => {
            const all = request.result.transaction('events').objectStore('events').getAll();
            all.onsuccess = () => {
              resolve(all.result);
              request.result.close();
            };
          };
        }),
    );
    const event = made.find((entry) => entry.subject === 'Strategietag „Q3“');
    expect(Date.parse(event!.start)).toBe(Date.parse(gateway.polls.get(pollId)!.options[1]!.start));
    expect(event?.attendees.map((person) => person.address)).toEqual(['jana@firma.example']);
    // A closed poll's menu has no reminder; its link is copied from there.
    await card.getByRole('button', { name: 'Aktionen für Strategietag „Q3“' }).click();
    await page.getByRole('menuitem', { name: /Umfrage löschen/ }).waitFor();
    expect(await page.getByRole('menuitem', { name: /Erinnerung per Mail senden/ }).count()).toBe(0);
    await page.getByRole('menuitem', { name: /Link kopieren/ }).click();
    await toast(page, 'Link kopiert').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`https://web.quorvel.app/umfrage/${pollId}`);
    await dialog.getByRole('button', { name: 'Schließen' }).first().click();

    await guest.reload();
    await guest.getByText(/^Die Umfrage ist abgeschlossen\. Der Termin findet statt am .+\.$/).waitFor();
  });
});
