/**
 * E-mail marketing end to end: the main screen in Chromium against the
 * bridge host with an IMAP account on the project's Dovecot and the SMTP
 * sink. A list comes from a semicolon CSV, the imprint from the legal tab;
 * a subject that pretends to be a reply blocks sending, the test send
 * reaches the own address, and the campaign puts one mail per recipient
 * into the sink, each with the unsubscribe link, the imprint and the
 * recipient's name escaped in the HTML; a sent campaign offers no further
 * send. A reload of the page in the middle of a run leaves the campaign
 * paused, and „Fortsetzen“ brings everybody their one mail. DATEV: a mail with
 * eleven PDFs and an XML invoice, sent to the DATEV drop from the message
 * menu, leaves as two mails of 10 and 1 PDFs; the confirmation names why
 * the XML stays behind, the attachment bar then says when it went, and
 * „Ihr Nutzen“ counts one invoice handed to accounting.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { deliverTestMail, doveadm, syncPage } from './dovecotMail.ts';
import { E2E_ADDRESS, mailWithFiles, openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';
import { allParts, decodedBody, decodeWords, mediaType, parsePart } from './mailMime.ts';

let peers: MailPeers;
let page: Page;
let signedIn: SignedInPage;

const EVIL = '<img src=x onerror=alert(1)>';
const CSV = ['E-Mail;Vorname;Nachname;Firma', `eva@example.org;${EVIL};Evil;"Böse AG"`, 'otto@example.org;Otto;Normal;', 'EVA@example.org;Eva;Doppelt;', 'keine-adresse;X;Y;Z', 'ute@example.org;Ute;;Ute KG', ''].join('\r\n');
const IMPRINT = 'Muster GmbH, Hauptstraße 1, 12345 Velbrück\nTelefon 01234 56789';

const toast = (text: string | RegExp) => page.locator('.toast-stack > *').filter({ hasText: text });
const editor = () => page.locator('.campaign-editor');
const htmlOf = (data: string) => {
  const html = allParts(parsePart(data)).find((part) => mediaType(part) === 'text/html');
  return html ? decodedBody(html).toString('utf8') : '';
};
const subjectOf = (data: string) => decodeWords(parsePart(data).headers.get('subject') ?? '');

beforeAll(async () => {
  peers = await startMailPeers();
  deliverTestMail(peers, { from: 'Bea <bea@example.org>', subject: 'Start' });
  const datevDrop = { id: 'datev-in', name: 'DATEV Rechnungseingang', address: 'belege@uploadmail.datev.de', autoBcc: false, accounting: true, datev: 'in' };
  signedIn = await openSignedInPage(peers, { storage: { 'tarvik-mail.maildrops': JSON.stringify([datevDrop]) } });
  ({ page } = signedIn);
  await page.getByRole('option', { name: /Start/ }).first().waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await signedIn?.stop();
  await peers?.stop();
});

describe('e-mail marketing against Dovecot and the SMTP sink', () => {
  it('builds a list from a CSV, blocks an "AW:" subject, test-sends and sends one mail per recipient', async () => {
    await page.locator('.rail').getByRole('button', { name: 'E-Mail-Marketing' }).click();
    await page.getByRole('heading', { name: 'E-Mail-Marketing' }).waitFor();

    // The imprint, through the legal tab.
    await page.getByRole('tab', { name: 'Rechtliches' }).click();
    await page.getByRole('tab', { name: 'Rechtliches' }).getByLabel('Impressum fehlt').waitFor();
    await page.locator('.marketing-legal textarea').fill(IMPRINT);
    await page.getByText('✓ Sieht vollständig aus.').waitFor();
    await page.locator('.marketing-legal').getByRole('button', { name: 'Speichern' }).click();
    await toast('Absenderangaben gespeichert').waitFor();

    // The list: a name but no consent is refused, then created.
    await page.getByRole('tab', { name: 'Verteiler' }).click();
    await page.getByRole('button', { name: 'Neuer Verteiler' }).click();
    const form = page.getByRole('dialog', { name: 'Neuer Verteiler' });
    await form.getByRole('button', { name: /Verteiler anlegen/ }).click();
    await form.getByText('Bitte Name und mindestens eine Adresse angeben.').waitFor();
    await form.getByTestId('marketing-csv').setInputFiles({ name: 'kunden.csv', mimeType: 'text/csv', buffer: Buffer.from(CSV, 'utf8') });
    await form.getByText('kunden.csv: 3 Empfänger erkannt · 1 Zeilen ohne gültige Adresse übersprungen').waitFor();
    expect(await form.getByLabel('Name des Verteilers').inputValue()).toBe('kunden');
    await form.getByRole('button', { name: 'Verteiler anlegen (3)' }).click();
    await form.getByText('Bitte die Rechtsgrundlage bestätigen (Einwilligung oder Bestandskunden).').waitFor();
    await form.getByLabel(/Ja, alle haben eingewilligt/).check();
    await form.getByRole('button', { name: 'Verteiler anlegen (3)' }).click();
    await toast('Verteiler „kunden“ angelegt (3)').waitFor();

    // A campaign from a template: a subject that pretends to be a reply blocks sending.
    await page.getByRole('tab', { name: 'Kampagnen' }).click();
    await page.getByRole('button', { name: 'Neue Kampagne' }).click();
    await page.getByRole('dialog', { name: 'Womit möchten Sie starten?' }).getByRole('button', { name: /Kurzinfo/ }).click();
    await editor().getByPlaceholder(/Kurz und neugierig/).fill('AW: Kurze Info für {Vorname}');
    await editor().getByRole('button', { name: 'Weiter: Prüfen' }).click();
    await editor().getByText('Der Betreff täuscht eine Antwort oder Weiterleitung vor („AW:“, „WG:“) – bei Werbung nicht erlaubt.').waitFor();
    expect(await editor().getByRole('button', { name: 'Jetzt an 3 Empfänger senden' }).isDisabled()).toBe(true);
    await editor().getByRole('button', { name: 'Zurück' }).click();
    await editor().getByPlaceholder(/Kurz und neugierig/).fill('Kurze Info für {Vorname}');
    await editor().getByRole('button', { name: 'Weiter: Prüfen' }).click();
    await editor().getByText('Betreff passt').waitFor();

    // The test send goes to the own address only.
    await editor().getByRole('button', { name: 'Testversand an mich' }).click();
    await toast(`Testversand an ${E2E_ADDRESS} ausgelöst`).waitFor();
    await expect.poll(() => peers.received.length, { timeout: 30_000 }).toBe(1);
    expect(peers.received[0]!.to).toEqual([E2E_ADDRESS]);
    expect(subjectOf(peers.received[0]!.data)).toBe(`[Test] Kurze Info für ${EVIL}`);
    await editor().getByText('Testversand gemacht').waitFor();

    // The send: three separate mails.
    await editor().getByRole('button', { name: 'Jetzt an 3 Empfänger senden' }).click();
    await page.getByRole('button', { name: 'Jetzt senden' }).click();
    await toast('Kampagne gesendet: 3 von 3 (Abmeldungen übersprungen: 0)').waitFor({ timeout: 60_000 });
    await expect.poll(() => peers.received.length, { timeout: 30_000 }).toBe(4);
    const mails = peers.received.slice(1);
    expect(mails.map((mail) => mail.to).sort()).toEqual([['eva@example.org'], ['otto@example.org'], ['ute@example.org']]);
    for (const mail of mails) {
      const html = htmlOf(mail.data);
      expect(html).toContain('Vom Newsletter abmelden');
      expect(html).toContain('mailto:' + E2E_ADDRESS + '?subject=Abmelden%20vom%20Newsletter%3A%20kunden');
      expect(html).toContain('12345 Velbrück');
      expect(html).not.toContain('otto@example.org,');
    }
    const eva = htmlOf(mails.find((mail) => mail.to[0] === 'eva@example.org')!.data);
    expect(eva).toContain('Hallo &lt;img src=x onerror=alert(1)&gt;');
    expect(eva).not.toMatch(/<img[^>]*onerror/);
    expect(subjectOf(mails.find((mail) => mail.to[0] === 'otto@example.org')!.data)).toBe('Kurze Info für Otto');

    // The row says it was sent; opening it offers no further send.
    const row = page.locator('.marketing-row').filter({ hasText: 'Gesendet' });
    await row.getByText(/an 3 Empfänger/).waitFor();
    await row.locator('.marketing-row-main').click();
    await editor().getByRole('button', { name: /Prüfen & senden/ }).click();
    expect(await editor().getByRole('button', { name: 'Jetzt an 0 Empfänger senden' }).isDisabled()).toBe(true);
    expect(peers.received.length).toBe(4);
    await editor().locator('.modal-head').getByRole('button', { name: 'Schließen' }).click();
    await editor().waitFor({ state: 'detached' });
  });

  it('a reload in the middle of a run and „Fortsetzen“ write to nobody twice', async () => {
    await page.locator('.rail').getByRole('button', { name: 'E-Mail-Marketing' }).click();
    await page.getByRole('tab', { name: 'Verteiler' }).click();
    await page.getByRole('button', { name: 'Neuer Verteiler' }).click();
    const form = page.getByRole('dialog', { name: 'Neuer Verteiler' });
    await form.getByLabel('Name des Verteilers').fill('Lauf');
    const people = Array.from({ length: 6 }, (_, i) => `lauf${i}@example.org`);
    await form.getByLabel('Oder Adressen einfügen (eine pro Zeile)').fill(people.join('\n'));
    await form.getByLabel(/Bestandskunden/).check();
    await form.getByRole('button', { name: 'Verteiler anlegen (6)' }).click();
    await toast('Verteiler „Lauf“ angelegt (6)').waitFor();
    await page.getByRole('tab', { name: 'Kampagnen' }).click();
    await page.getByRole('button', { name: 'Neue Kampagne' }).click();
    await page.getByRole('dialog', { name: 'Womit möchten Sie starten?' }).getByRole('button', { name: /Kurzinfo/ }).click();
    await editor().getByRole('button', { name: /Empfänger/ }).first().click();
    await editor().getByRole('radio', { name: /Lauf/ }).check();
    await editor().getByRole('button', { name: 'Weiter: Inhalt' }).click();
    await editor().getByRole('button', { name: 'Weiter: Prüfen' }).click();
    const before = peers.received.length;
    const campaignMails = () => peers.received.slice(before).flatMap((mail) => mail.to);
    await editor().getByRole('button', { name: 'Jetzt an 6 Empfänger senden' }).click();
    await page.getByRole('button', { name: 'Jetzt senden' }).click();
    // The page goes away while the run is under way.
    await expect.poll(() => campaignMails().length, { timeout: 30_000 }).toBeGreaterThanOrEqual(2);
    await page.reload();
    await page.locator('.rail').getByRole('button', { name: 'E-Mail-Marketing' }).click({ timeout: 30_000 });
    const row = page.locator('.marketing-row').filter({ hasText: 'Angehalten – fortsetzbar' });
    await row.locator('.marketing-row-main').click();
    const resume = editor().getByRole('button', { name: /^Fortsetzen \(\d+ offen\)$/ });
    await resume.waitFor();
    await resume.click();
    await page.getByRole('button', { name: 'Jetzt senden' }).click();
    await toast(/^Kampagne gesendet: 6 von 6/).waitFor({ timeout: 60_000 });
    await expect.poll(() => campaignMails().length, { timeout: 30_000 }).toBe(6);
    expect([...campaignMails()].sort()).toEqual([...people].sort());
  });
});

describe('DATEV receipt mails against Dovecot and the SMTP sink', () => {
  it('sends eleven PDFs of a mail from the message menu as two mails and records it', async () => {
    const pdf = (n: number) => Buffer.concat([Buffer.from(`%PDF-1.4\n% Rechnung ${n}\n`), Buffer.alloc(1_000_000, 0x20)]);
    const files = [
      ...Array.from({ length: 11 }, (_, i) => ({ name: `rechnung-${i + 1}.pdf`, type: 'application/pdf', data: pdf(i + 1) })),
      { name: 'xrechnung.xml', type: 'application/xml', data: '<Invoice/>' },
    ];
    doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'], mailWithFiles('Rechnung', files));
    await page.locator('.rail').getByRole('button', { name: 'E-Mail', exact: true }).click();
    await syncPage(page);
    const row = page.getByRole('option', { name: /Rechnung/ }).first();
    await row.waitFor({ timeout: 30_000 });
    const before = peers.received.length;
    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'An DATEV senden' }).click();
    const confirm = page.getByRole('alertdialog').filter({ hasText: 'Empfänger: DATEV Rechnungseingang <belege@uploadmail.datev.de>' });
    await confirm.getByText(/Nicht gesendet: xrechnung\.xml \(reine XRechnung \(XML\) nimmt DATEV Upload Mail nicht an/).waitFor();
    await confirm.getByText('Wegen der DATEV-Grenzen (10 Dateien, 20 MB je Mail) gehen 2 Mails hinaus.', { exact: false }).waitFor();
    await confirm.getByRole('button', { name: '11 Belege senden' }).click();
    await toast('Beleg an DATEV gesendet').waitFor({ timeout: 60_000 });
    await expect.poll(() => peers.received.length, { timeout: 60_000 }).toBe(before + 2);
    const mails = peers.received.slice(before).map((mail) => ({
      to: mail.to,
      subject: subjectOf(mail.data),
      pdfs: allParts(parsePart(mail.data)).filter((part) => mediaType(part) === 'application/pdf').length,
    }));
    mails.sort((a, b) => a.subject.localeCompare(b.subject));
    expect(mails).toEqual([
      { to: ['belege@uploadmail.datev.de'], subject: 'Beleg: Rechnung (1/2)', pdfs: 10 },
      { to: ['belege@uploadmail.datev.de'], subject: 'Beleg: Rechnung (2/2)', pdfs: 1 },
    ]);

    // The reader's attachment bar knows, and the value report counts one hand-over.
    await row.click();
    await page.locator('.attachment-invoice').getByText(/Am .+ an DATEV gesendet/).waitFor({ timeout: 30_000 });
    await page.locator('.attachment-invoice').getByRole('button', { name: 'Erneut an DATEV Rechnungseingang …' }).waitFor();
    await page.getByRole('button', { name: 'Ihr Nutzen' }).click();
    const report = page.getByRole('dialog', { name: 'Ihr Nutzen' });
    await report.locator('li').filter({ hasText: 'Rechnungen an die Buchhaltung übergeben' }).filter({ hasText: /^1 / }).waitFor();
  });
});
