/**
 * The message list's badges and its filter reset in Chromium against the
 * bridge host, signed in as Anna on the project's Dovecot: a mail from a
 * look-alike of Anna's own domain, or of a domain she wrote to, shows
 * "Verdacht auf Betrug" alone with the rest counted in "+n", a reminder that fell due shows "Erinnerung fällig"
 * (the page's clock jumps to the next morning), and an inbox section that
 * hides every mail offers "Filter zurücksetzen". Reminders and the section
 * are set through the row's menu and the command palette.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { deliverTestMail, doveadm } from './dovecotMail.ts';
import { E2E_ADDRESS, openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

/** The own domain is e2e.quorvel.test; this mail's differs by one letter. */
const FRAUD = 'Offene Rechnung 4711';
/** From a look-alike of kanzlei-berger.example, which Anna wrote to. */
const WRITTEN = 'Neue Bankverbindung';
const PLAIN = 'Treffen am Freitag';
/** Carl's only mail, which the section test archives. */
const CARL = 'Rückruf erbeten';

let peers: MailPeers;
let session: SignedInPage;
let page: Page;

const row = (subject: string) => page.locator('.msg-row', { hasText: subject });
const chips = (subject: string) => row(subject).locator('.msg-chip').allTextContents();

/** "Erinnern" › "Morgen früh" from the row's menu. */
async function remindTomorrow(subject: string): Promise<void> {
  await row(subject).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Erinnern' }).click();
  await page.getByRole('menuitem', { name: /^Morgen früh/ }).click();
  await page.getByText(/^Erinnerung am /).first().waitFor();
}

beforeAll(async () => {
  peers = await startMailPeers();
  deliverTestMail(peers, { from: 'Buchhaltung <rechnung@quorve1.test>', subject: FRAUD });
  deliverTestMail(peers, { from: 'Bea <bea@example.org>', subject: PLAIN });
  deliverTestMail(peers, { from: `Anna <${E2E_ADDRESS}>`, subject: 'Notiz an mich' });
  deliverTestMail(peers, { from: 'Carl <carl@example.org>', subject: CARL });
  // A sent mail makes its recipients known to the list.
  const sent = [`From: Anna <${E2E_ADDRESS}>`, 'To: Kanzlei Berger <info@kanzlei-berger.example>', 'Subject: Vertrag', 'Message-ID: <sent.1@e2e.quorvel.test>', `Date: ${new Date().toUTCString()}`, '', 'Anbei der Vertrag.'];
  doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'Sent'], sent.join('\r\n'));
  deliverTestMail(peers, { from: 'Kanzlei Berger <info@kanzlei-berqer.example>', subject: WRITTEN });
  session = await openSignedInPage(peers, { clock: true });
  page = session.page;
  await row(PLAIN).waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await session?.stop();
  await peers?.stop();
});

describe('list badges', () => {
  it('a look-alike of the own or a written-to domain shows only "Verdacht auf Betrug" and "+1"; a due reminder shows "Erinnerung fällig"', async () => {
    await expect.poll(() => chips(FRAUD)).toEqual(['Verdacht auf Betrug']);
    await expect.poll(() => chips(WRITTEN)).toEqual(['Verdacht auf Betrug']);
    expect(await chips(PLAIN)).toEqual([]);
    await remindTomorrow(FRAUD);
    await remindTomorrow(PLAIN);
    // The next day at noon: both reminders are due.
    const now = await page.evaluate(() => Date.now());
    const noon = new Date(now);
    noon.setDate(noon.getDate() + 1);
    noon.setHours(12, 0, 0, 0);
    await page.clock.fastForward(noon.getTime() - now);
    await expect.poll(() => chips(PLAIN), { timeout: 20_000 }).toEqual(['Erinnerung fällig']);
    expect(await chips(FRAUD)).toEqual(['Verdacht auf Betrug', '+1']);
    expect(await row(FRAUD).locator('.msg-chip.more').getAttribute('aria-label')).toBe('Weitere Merkmale: Erinnerung fällig');
    expect(await chips('Notiz an mich')).toEqual([]);
  });
});

describe('the list\'s filter reset', () => {
  it('an inbox section whose mails are all gone offers "Filter zurücksetzen", which shows all mail again', async () => {
    await row(CARL).click();
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Befehle' });
    await palette.waitFor();
    await page.keyboard.type('bereich aus absender');
    await expect.poll(() => palette.getByRole('option').first().textContent()).toContain('Bereich aus Absender erstellen');
    await page.keyboard.press('Enter');
    const tabs = page.getByRole('tablist', { name: 'Posteingangsbereiche' });
    await tabs.getByRole('tab', { name: /carl/i }).click();
    await row(FRAUD).waitFor({ state: 'detached' });
    await row(CARL).click();
    await page.keyboard.press('e');
    await row(CARL).waitFor({ state: 'detached' });

    await page.getByText('Keine Mails mit diesem Filter').waitFor();
    await page.getByRole('button', { name: 'Filter zurücksetzen' }).click();
    await row(FRAUD).waitFor();
    expect(await tabs.getByRole('tab', { selected: true }).textContent()).toContain('Alle');
  });
});
