/**
 * The reading pane's body end to end, in Chromium against the bridge host
 * with an IMAP account on the project's Dovecot and the SMTP sink: mails
 * put in with `doveadm save` and opened from the list. In a pane of about
 * 500 px a wide newsletter reflows and one with 500 wide blocks scales to
 * 0.75; in the system's dark mode dark grey text is lightened to 4.5:1;
 * phone numbers become tel: links that reach the dialler (the opener
 * record), numbers after "Fax" and dates stay text; a right click on plain
 * text opens "Mailtext" with "Antworten"; a selected sentence goes to DeepL;
 * an inline image is copied as PNG; "Datum wählen …" sets the "Fällig"
 * reminder; a drop set up in the settings takes the mail with its
 * attachment; a mail with five categories shows three chips and "+2".
 */
import type { Frame, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { doveadm } from './dovecotMail.ts';
import { E2E_ADDRESS, mailWithFiles, openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';
import { allParts, decodedBody, parsePart } from './mailMime.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

// A 2 × 2 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';

let peers: MailPeers;
let page: Page;
let signedIn: SignedInPage;

function save(raw: string): void {
  doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'], raw);
}

function head(subject: string, type: string): string[] {
  return [
    'From: Bea <bea@example.org>',
    `To: ${E2E_ADDRESS}`,
    `Subject: ${subject}`,
    `Message-ID: <${subject.replace(/\W/g, '')}.${Date.now()}@example.org>`,
    `Date: ${new Date().toUTCString()}`,
    'MIME-Version: 1.0',
    `Content-Type: ${type}`,
  ];
}

function htmlMail(subject: string, html: string): string {
  return [...head(subject, 'text/html; charset=utf-8'), '', html, ''].join('\r\n');
}

function textMail(subject: string, text: string): string {
  return [...head(subject, 'text/plain; charset=utf-8'), '', text, ''].join('\r\n');
}

function inlineImageMail(subject: string): string {
  return [
    ...head(subject, 'multipart/related; boundary="rel"'),
    '',
    '--rel',
    'Content-Type: text/html; charset=utf-8',
    '',
    '<p>Unser neues Logo:</p><img id="logo" src="cid:logo@example.org" alt="Logo" width="40" height="40">',
    '--rel',
    'Content-Type: image/png',
    'Content-Transfer-Encoding: base64',
    'Content-ID: <logo@example.org>',
    '',
    PNG,
    '--rel--',
    '',
  ].join('\r\n');
}

const row = (subject: string) => page.getByRole('option', { name: new RegExp(subject) }).first();
const pane = () => page.getByRole('region', { name: 'Lesebereich' });
const toast = (text: string | RegExp) => page.locator('.toast-stack > *').filter({ hasText: text });
const sync = () =>
  page.evaluate(async () => {
    const { engine } = (window as Any).__quorvelMail.services();
    await engine.syncAll();
    await engine.flushOutbox();
  });
const opened = () => page.evaluate(() => (window as Any).__quorvel.invoke('__opened') as Promise<string[]>);

/** Opens the mail from the list and waits for its body frame to hold `marker`. */
async function openHtml(subject: string, marker: string): Promise<Frame> {
  await row(subject).click();
  await page.locator('.reader-title', { hasText: subject }).waitFor();
  const element = await pane().locator('iframe.mail-frame').elementHandle({ timeout: 15_000 });
  const frame = (await element!.contentFrame())!;
  await frame.locator(marker).waitFor({ timeout: 15_000 });
  return frame;
}

async function openText(subject: string): Promise<void> {
  await row(subject).click();
  await page.locator('.reader-title', { hasText: subject }).waitFor();
  await pane().locator('.plain-mail').waitFor({ timeout: 15_000 });
}

beforeAll(async () => {
  peers = await startMailPeers();
  save(textMail('Start', 'Hallo.'));
  // The reading pane is then about 500 px wide.
  signedIn = await openSignedInPage(peers, { viewport: { width: 1240, height: 900 }, storage: { 'quorvel.pref.undoSeconds': '1' }, permissions: ['clipboard-read', 'clipboard-write'] });
  ({ page } = signedIn);
  await row('Start').waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await signedIn?.stop();
  await peers?.stop();
});

describe('bodies in a narrow pane and in the dark', () => {
  it('reflows a 1000 px newsletter to the pane and scales a mail with 500 wide blocks to 0.75', async () => {
    const wide = '<table width="1000" cellpadding="0" cellspacing="0"><tr><td width="1000"><p id="lead">Liebe Leserin, lieber Leser, hier kommen die Neuigkeiten der Woche.</p></td></tr></table>' + '<div style="width:1000px">Fußzeile mit Impressum</div>';
    save(htmlMail('Newsletter breit', wide));
    save(htmlMail('Tabelle riesig', Array.from({ length: 500 }, (_, i) => `<div style="width:1000px">Zeile ${i}</div>`).join('') + '<p id="end">Ende</p>'));
    await sync();

    const frame = await openHtml('Newsletter breit', '#lead');
    const width = await pane().locator('iframe.mail-frame').evaluate((el) => (el as HTMLIFrameElement).clientWidth);
    expect(width).toBeGreaterThan(440);
    expect(width).toBeLessThan(560);
    await expect.poll(() => frame.evaluate(() => document.body.classList.contains('qvl-reflow'))).toBe(true);
    const reflowed = await frame.evaluate(() => ({
      overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      transform: document.body.style.transform,
    }));
    expect(reflowed.overflow).toBeLessThanOrEqual(2);
    expect(reflowed.transform).toBe('');

    const scaled = await openHtml('Tabelle riesig', '#end');
    await expect.poll(() => scaled.evaluate(() => document.body.style.transform)).toBe('scale(0.75)');
    expect(await scaled.evaluate(() => [document.body.classList.contains('qvl-reflow'), document.documentElement.style.overflowX])).toEqual([false, 'auto']);
  });

  it('lightens dark grey text of a mail in the dark scheme to a contrast of 4.5:1', async () => {
    save(htmlMail('Dunkler Text', '<p id="grey" style="color:#444444">Dunkelgrauer Text, wie ihn viele Mails setzen.</p>'));
    await sync();
    await page.emulateMedia({ colorScheme: 'dark' });
    try {
      const frame = await openHtml('Dunkler Text', '#grey');
      await pane().locator('iframe.mail-frame.scheme-dark').waitFor();
      const ratio = await frame.evaluate(() => {
        const rgb = (text: string) => (text.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
        const lum = ([r, g, b]: number[]) => {
          const c = (v: number) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
          return 0.2126 * c(r!) + 0.7152 * c(g!) + 0.0722 * c(b!);
        };
        const text = lum(rgb(getComputedStyle(document.getElementById('grey')!).color));
        const back = lum(rgb(getComputedStyle(document.body).backgroundColor));
        return (Math.max(text, back) + 0.05) / (Math.min(text, back) + 0.05);
      });
      expect(ratio).toBeGreaterThanOrEqual(4.5);
    } finally {
      await page.emulateMedia({ colorScheme: 'light' });
    }
  });
});

describe('phone numbers', () => {
  it('links "Tel." numbers in HTML and text bodies to the dialler; fax numbers and dates stay text', async () => {
    save(htmlMail('Rückruf HTML', '<p id="sig">Bea Kurz<br>Tel. +49 30 1234567<br>Fax: +49 30 7654321<br>Termin am 12.10.2024</p>'));
    save(textMail('Rückruf Text', 'Bitte rufen Sie an.\r\nMobil: 0171 2345678\r\nFax: 030 7654321'));
    await sync();

    const frame = await openHtml('Rückruf HTML', '#sig');
    const links = await frame.evaluate(() => [...document.querySelectorAll('a')].map((a) => [a.getAttribute('href'), a.textContent]));
    expect(links).toEqual([['tel:+49301234567', '+49 30 1234567']]);
    expect(await frame.locator('#sig').textContent()).toContain('Fax: +49 30 7654321Termin am 12.10.2024');
    const before = (await opened()).length;
    await frame.getByRole('link', { name: '+49 30 1234567' }).click();
    await expect.poll(async () => (await opened()).slice(before)).toEqual(['tel:+49301234567']);

    await openText('Rückruf Text');
    const text = pane().locator('.plain-mail');
    expect(await text.locator('a').evaluateAll((all) => all.map((a) => a.getAttribute('href')))).toEqual(['tel:01712345678']);
    const again = (await opened()).length;
    await text.getByRole('link', { name: '0171 2345678' }).click();
    await expect.poll(async () => (await opened()).slice(again)).toEqual(['tel:01712345678']);
  });
});

describe('the body menu', () => {
  it('a right click on plain text opens "Mailtext", whose "Antworten" opens a reply', async () => {
    save(textMail('Frage zur Lieferung', 'Wann kommt die Lieferung?\r\nViele Grüße\r\nBea'));
    await sync();
    await openText('Frage zur Lieferung');
    await pane().getByText('Wann kommt die Lieferung?').click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Mailtext' });
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(
      expect.arrayContaining([expect.stringContaining('Antworten'), expect.stringContaining('Allen antworten'), expect.stringContaining('Weiterleiten'), expect.stringContaining('Drucken')]),
    );
    await menu.getByRole('menuitem', { name: 'Antworten', exact: true }).click();
    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    await expect.poll(() => dialog.getByLabel('Betreff', { exact: true }).inputValue(), { timeout: 15_000 }).toBe('AW: Frage zur Lieferung');
    expect(await dialog.getByLabel('An', { exact: true }).inputValue()).toContain('bea@example.org');
    await dialog.getByRole('button', { name: 'Verwerfen' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('"Übersetzen" of a selected English sentence copies it and opens DeepL', async () => {
    save(htmlMail('Order status', '<p id="en">Please send me the invoice by Friday.</p><p>Thank you.</p>'));
    await sync();
    const frame = await openHtml('Order status', '#en');
    await frame.locator('#en').selectText();
    const before = (await opened()).length;
    await frame.locator('#en').click({ button: 'right' });
    await page.getByRole('menuitem', { name: /^Übersetzen/ }).click();
    await toast(/^Text kopiert – in DeepL mit Strg\+V/).waitFor();
    await expect.poll(async () => (await opened()).slice(before)).toEqual([expect.stringMatching(/^https:\/\/www\.deepl\.com\/translator/)]);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('Please send me the invoice by Friday.');
  });

  it('"Bild kopieren" puts an inline image on the clipboard as PNG', async () => {
    save(inlineImageMail('Neues Logo'));
    await sync();
    const frame = await openHtml('Neues Logo', 'img#logo');
    await expect.poll(() => frame.evaluate(() => (document.getElementById('logo') as HTMLImageElement).naturalWidth)).toBe(2);
    await frame.locator('img#logo').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Bild kopieren' }).click();
    await toast('Bild kopiert').waitFor();
    const copied = await page.evaluate(async () => {
      const [item] = await navigator.clipboard.read();
      const blob = await item!.getType('image/png');
      const bytes = new Uint8Array(await blob.arrayBuffer());
      return { types: item!.types, signature: [...bytes.slice(1, 4)].map((b) => String.fromCharCode(b)).join('') };
    });
    expect(copied).toEqual({ types: ['image/png'], signature: 'PNG' });
  });

  it('"Kennzeichnen" › "Datum wählen …" refuses a past time and sets the reminder "Fällig" at the chosen one', async () => {
    save(textMail('Angebot nachfassen', 'Bitte bis Ende der Woche melden.'));
    await sync();
    await row('Angebot nachfassen').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Kennzeichnen' }).click();
    await page.getByRole('menuitem', { name: 'Datum wählen …' }).click();
    const picker = page.getByRole('dialog', { name: 'Fällig am …' });
    const field = picker.getByLabel('Datum & Uhrzeit…');
    const local = (date: Date) => {
      const pad = (n: number) => String(n).padStart(2, '0');
      return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
    };
    await field.fill(local(new Date(Date.now() - 86_400_000)));
    await picker.getByText('Dieser Zeitpunkt liegt in der Vergangenheit.').waitFor();
    expect(await picker.getByRole('button', { name: 'Übernehmen' }).isDisabled()).toBe(true);
    const due = new Date(Date.now() + 2 * 86_400_000);
    due.setHours(15, 30, 0, 0);
    await field.fill(local(due));
    await picker.getByRole('button', { name: 'Übernehmen' }).click();
    await toast(/^Gekennzeichnet – fällig /).waitFor();
    const stored = await page.evaluate(async () => {
      const { db } = (window as Any).__quorvelMail.services();
      const found = (await db.messages.toArray()).find((m: Any) => m.subject === 'Angebot nachfassen');
      return { flagged: found.isFlagged, at: found.reminderAt, note: found.reminderNote };
    });
    expect(stored).toEqual({ flagged: true, at: due.toISOString(), note: 'Fällig' });
  });
});

describe('the reader head and "Mehr"', () => {
  it('"Ablegen" › "An Evernote senden" sends the mail with its attachment to the drop set up in the settings', async () => {
    const dialog = page.getByRole('dialog', { name: 'Einstellungen' });
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog.getByRole('combobox', { name: 'Einstellungen durchsuchen' }).fill('Automatisch ablegen');
    await dialog.getByRole('combobox', { name: 'Einstellungen durchsuchen' }).press('Enter');
    const box = dialog.locator('fieldset', { has: page.locator('legend', { hasText: 'Ablage per E-Mail-Adresse' }) });
    await box.waitFor();
    await box.getByLabel('Name').fill('Evernote');
    await box.getByLabel('E-Mail-Adresse').fill('notizen-4711@evernote.example');
    await box.getByRole('button', { name: 'Hinzufügen' }).click();
    await box.getByText('notizen-4711@evernote.example').waitFor();
    await dialog.getByRole('button', { name: 'Abbrechen' }).click();
    await dialog.waitFor({ state: 'detached' });

    save(mailWithFiles('Protokoll Montag', [{ name: 'protokoll.pdf', type: 'application/pdf', data: '%PDF-1.4 Protokoll' }]));
    await sync();
    await openText('Protokoll Montag');
    const more = pane().getByRole('button', { name: 'Mehr', exact: true });
    if ((await more.getAttribute('aria-pressed')) !== 'true') await more.click();
    await pane().getByRole('button', { name: 'Ablegen' }).click();
    const entry = page.getByRole('menuitem', { name: /^An Evernote senden/ });
    expect(await entry.textContent()).toContain('Mail samt Anhängen an Evernote senden (notizen-4711@evernote.example)');
    await entry.click();
    await toast('An Evernote weitergeleitet').waitFor({ timeout: 15_000 });
    const find = () => peers.received.find((mail) => mail.to.includes('notizen-4711@evernote.example'));
    await expect.poll(() => find() !== undefined, { timeout: 20_000 }).toBe(true);
    const parts = allParts(parsePart(find()!.data));
    expect(find()!.data).toMatch(/^Subject: WG: Protokoll Montag/m);
    const pdf = parts.find((p) => /protokoll\.pdf/.test(p.headers.get('content-disposition') ?? p.headers.get('content-type') ?? ''));
    expect(decodedBody(pdf!).toString('latin1')).toBe('%PDF-1.4 Protokoll');
  });

  it('shows three category chips and "+2" for a mail with five categories; "+2" shows them all', async () => {
    save(textMail('Viele Kategorien', 'Bitte einordnen.'));
    await sync();
    await openText('Viele Kategorien');
    const names = ['Wichtig', 'Kunde', 'Rechnung', 'Erledigt', 'Privat'];
    for (const name of names) {
      await page.getByRole('toolbar', { name: 'Befehle' }).getByRole('button', { name: 'Kategorisieren' }).click();
      await page.getByRole('menuitemcheckbox', { name }).or(page.getByRole('menuitem', { name })).first().click();
      await pane().locator('.category-chip', { hasText: name }).or(pane().getByRole('button', { name: 'Alle Kategorien anzeigen' })).first().waitFor();
    }
    const chips = pane().locator('.reader-categories .category-chip');
    await expect.poll(() => chips.allTextContents()).toEqual(['Wichtig', 'Kunde', 'Rechnung']);
    const rest = pane().getByRole('button', { name: 'Alle Kategorien anzeigen' });
    // From the fourth category on the "+1" button is there already, so the wait in the loop can
    // end before the fifth has come back; the figure and the title are read together until both fit.
    await expect.poll(async () => [await rest.textContent(), await rest.getAttribute('title')], { timeout: 20_000 }).toEqual(['+2', 'Erledigt, Privat']);
    await rest.click();
    expect(await chips.allTextContents()).toEqual(names);
  }, 120_000);
});
