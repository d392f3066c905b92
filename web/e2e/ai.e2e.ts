/**
 * The AI assistant as a user reaches it: the main screen in Chromium against
 * the bridge host over an IMAP account on the project's Dovecot, and a fake
 * OpenAI-compatible provider on loopback (no model can run here). In the
 * section "KI-Assistent" the own server is set up with the fake's address
 * and the connection test lists and stores its models, which „Verbindungen
 * prüfen“ counts in its group „KI-Assistent“; with automatic
 * summaries on, a long mail gets its bullets and expected line and, opened
 * again, comes from the cache without a request; "Antwortentwurf" streams a
 * draft that "Als Antwort übernehmen" puts into the composer; a French mail
 * is translated by the provider once the mail section allows it; an
 * S/MIME-encrypted mail is never sent; the rewrite menu sends nothing when
 * nothing is typed and replaces the own text, not the signature.
 */
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeAi, type FakeAi } from '../src/ai/testing/fakeAi.ts';
import { doveadm } from './dovecotMail.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let fake: FakeAi;
let dir = '';

const row = (subject: string) => page.locator('.message-list [role="option"]').filter({ hasText: subject }).first();
const reader = () => page.getByRole('region', { name: 'Lesebereich' });
const summary = () => reader().getByRole('region', { name: 'Zusammenfassung' });
const settings = () => page.getByRole('dialog', { name: 'Einstellungen' });
const composer = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
const userPrompts = () => fake.completions().map((r) => ((r.body as { messages: { content: string }[] }).messages[1]!.content));

const LONG_TEXT = Array.from({ length: 30 }, (_, n) => `Absatz ${n}: Die Lieferung der Bauteile verschiebt sich, wir brauchen Ihre Freigabe für den neuen Termin.`).join('\n\n');
const FRENCH_TEXT = 'Bonjour Anna,\n\nest-ce que vous pouvez confirmer la livraison pour vendredi ? Merci beaucoup.\n\nCordialement,\nClaire';

function save(subject: string, from: string, headers: string[], body: string): void {
  const message = [
    `From: ${from}`,
    `To: ${E2E_ADDRESS}`,
    `Subject: ${subject}`,
    `Message-ID: <${Date.now()}.${Math.random().toString(16).slice(2)}@example.org>`,
    `Date: ${new Date().toUTCString()}`,
    'MIME-Version: 1.0',
    ...headers,
    '',
    body,
  ];
  doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'], message.join('\r\n'));
}

/** A mail encrypted with openssl for a throw-away certificate: one smime.p7m part. */
async function encryptedMail(): Promise<string> {
  const run = (...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'anna.key', '-out', 'anna.pem', '-days', '30', '-subj', '/CN=Anna',
    '-addext', `subjectAltName=email:${E2E_ADDRESS}`, '-addext', 'extendedKeyUsage=emailProtection');
  await writeFile(join(dir, 'secret.txt'), 'Content-Type: text/plain; charset=utf-8\n\nGeheime Zahlen: 4711.\n');
  run('cms', '-encrypt', '-aes256', '-in', 'secret.txt', '-out', 'enc.eml', 'anna.pem');
  return (await readFile(join(dir, 'enc.eml'), 'latin1')).replace(/\r?\n/g, '\r\n');
}

async function openSection(name: RegExp) {
  if (!(await settings().isVisible())) await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
  await settings().getByRole('button', { name }).first().click();
}

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'quorvel-ai-e2e-'));
  fake = await startFakeAi();
  peers = await startMailPeers();
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  await browser.context.addInitScript(() => {
    localStorage.setItem('quorvel.language', 'de');
    localStorage.setItem('tarvik-mail.setting.sender-screening', 'off');
  });
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  save('Kurze Notiz', 'Bea Kunde <bea@example.org>', ['Content-Type: text/plain; charset=utf-8'], 'Bis morgen!');
  save('Lieferung verschoben', 'Bea Kunde <bea@example.org>', ['Content-Type: text/plain; charset=utf-8'], LONG_TEXT);
  save('Livraison vendredi', 'Claire Martin <claire@example.fr>', ['Content-Type: text/plain; charset=utf-8'], FRENCH_TEXT);
  const encrypted = await encryptedMail();
  doveadm(
    peers,
    ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'],
    ['From: Bea Kunde <bea@example.org>', `To: ${E2E_ADDRESS}`, 'Subject: Vertrauliche Zahlen', `Message-ID: <enc.${Date.now()}@example.org>`, `Date: ${new Date().toUTCString()}`, encrypted].join('\r\n'),
  );
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await row('Lieferung verschoben').waitFor({ timeout: 30_000 });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await peers?.stop();
  await fake?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

describe('the AI assistant', () => {
  it('is not set up at first: "Zusammenfassen" leads to the settings and nothing is sent', async () => {
    await row('Kurze Notiz').click();
    await reader().getByText('Bis morgen!').waitFor();
    await reader().getByRole('button', { name: 'Zusammenfassen' }).click();
    await summary().getByText('Für Zusammenfassungen zuerst einen KI-Anbieter einrichten', { exact: false }).waitFor();
    await summary().getByRole('button', { name: 'KI-Assistent einrichten' }).click();
    await settings().getByRole('combobox', { name: 'Anbieter' }).waitFor();
    expect(fake.requests).toEqual([]);
  });

  it('sets up the own server: the connection test lists the models and stores the first', async () => {
    await openSection(/KI-Assistent/);
    await settings().getByRole('combobox', { name: 'Anbieter' }).selectOption('custom');
    await settings().getByLabel('Adresse').fill(fake.url + '/v1');
    await settings().getByRole('button', { name: 'Verbindung testen und Modelle laden' }).click();
    await settings().getByText('✓ Verbunden – 2 Modelle verfügbar.').waitFor();
    expect(await settings().getByRole('combobox', { name: 'Modell' }).inputValue()).toBe('fake-large');
    expect(await page.evaluate(() => [localStorage.getItem('tarvik-mail.ai-model.custom'), localStorage.getItem('tarvik-mail.ai-ready.custom')])).toEqual(['fake-large', '1']);
    // A loopback server is local: the privacy list says so.
    await settings().getByText('Lokale KI: Die Mail bleibt in Ihrem Netz – sie geht nur an den angegebenen Rechner.').waitFor();
    await settings().getByRole('checkbox', { name: 'Lange Mails automatisch zusammenfassen' }).check();
  });

  it('„Verbindungen prüfen“ names the set-up provider and counts its models', async () => {
    await openSection(/^Verbindungen prüfen$/);
    await settings().getByRole('button', { name: 'Alle prüfen' }).click();
    const row = settings().locator('[data-check="ai"]');
    await expect.poll(() => row.getAttribute('data-state'), { timeout: 20_000 }).toBe('ok');
    expect(await row.locator('.connection-detail').textContent()).toBe('2 Modelle verfügbar');
    expect(await row.locator('strong').textContent()).toBe('Eigener Server (OpenAI-kompatibel)');
    expect(await settings().getByText('KI-Assistent', { exact: true }).count()).toBeGreaterThan(0);
  });

  it('summarises a long mail on opening, and serves it from the cache when opened again', async () => {
    fake.script = { pieces: ['• Liefertermin ', 'verschiebt sich\n• Neue Bauteile\n', '• Freigabe nötig\nERWARTET: Den neuen Termin freigeben'], splitLines: true };
    await openSection(/E-Mail/);
    await settings().getByRole('checkbox', { name: /Den KI-Assistenten zum Übersetzen nutzen/ }).check();
    // "OK" saves the dialog's options and reloads the page; the AI choices were stored at once.
    const reloaded = page.waitForEvent('load');
    await settings().getByRole('button', { name: 'OK', exact: true }).click();
    await reloaded;
    await row('Lieferung verschoben').click();
    const items = summary().getByRole('listitem');
    await summary().getByText('Den neuen Termin freigeben').waitFor({ timeout: 20_000 });
    expect(await items.allTextContents()).toEqual(['Liefertermin verschiebt sich', 'Neue Bauteile', 'Freigabe nötig']);
    await summary().getByText('Was wird von mir erwartet?').waitFor();
    // One request for this mail (the short note asked for by hand in the first test went once AI was ready).
    const forThisMail = () => userPrompts().filter((p) => p.includes('Betreff: Lieferung verschoben')).length;
    expect(forThisMail()).toBe(1);

    await row('Kurze Notiz').click();
    await reader().getByText('Bis morgen!').waitFor();
    await row('Lieferung verschoben').click();
    await summary().getByText('Den neuen Termin freigeben').waitFor();
    expect(forThisMail()).toBe(1);
  });

  it('streams a reply draft and opens the composer with it', async () => {
    fake.script = { pieces: ['Hallo Bea,\n\n', 'der neue Termin passt.', '\n\nViele Grüße'] };
    await reader().getByRole('button', { name: 'Antwortentwurf' }).click();
    const panel = reader().getByRole('region', { name: 'KI-Antwortentwurf' });
    await panel.getByLabel('Stichworte für die Antwort').fill('zusagen');
    await panel.getByRole('button', { name: 'Entwurf schreiben' }).click();
    await panel.getByText('der neue Termin passt.', { exact: false }).waitFor();
    await panel.getByRole('button', { name: 'Als Antwort übernehmen' }).click();
    await expect.poll(() => composer().getByRole('textbox', { name: 'Nachricht' }).innerText()).toContain('der neue Termin passt.');
    expect(userPrompts().at(-1)).toContain('Der Nutzer möchte inhaltlich: zusagen');
  });

  it('rewrites only what the user wrote, and sends nothing when nothing is typed', async () => {
    const before = fake.completions().length;
    const menu = composer().getByRole('button', { name: /Umformulieren/ });
    const area = composer().getByRole('textbox', { name: 'Nachricht' });
    await area.evaluate((el) => {
      const KEPT = '[data-qvl-quote], [data-qvl-signature]';
      // Leave an empty first line and the quote: the user's own text is empty.
      for (const node of [...el.childNodes]) if (!(node instanceof Element && (node.matches(KEPT) || node.querySelector(KEPT)))) node.remove();
      el.insertAdjacentHTML('afterbegin', '<div><br></div>');
    });
    await menu.click();
    await composer().getByRole('menuitem', { name: 'Kürzer' }).click();
    await composer().getByText('Erst etwas schreiben – oder Text markieren.').waitFor();
    expect(fake.completions().length).toBe(before);

    fake.script = { pieces: ['Passt, danke!'] };
    await area.click();
    await area.press('Control+Home');
    await page.keyboard.type('Der neue Termin passt uns sehr gut, vielen Dank für die Nachricht.');
    await menu.click();
    await composer().getByRole('menuitem', { name: 'Kürzer' }).click();
    await composer().getByText('✓ Umformuliert – mit Strg+Z rückgängig.').waitFor();
    expect(await area.innerText()).toContain('Passt, danke!');
    expect(await area.innerText()).not.toContain('vielen Dank für die Nachricht');
    expect(userPrompts().at(-1)).toContain('<text>\nDer neue Termin passt uns sehr gut, vielen Dank für die Nachricht.\n</text>');
    // The quote stayed and did not go out.
    expect(await area.evaluate((el) => el.querySelector('[data-qvl-quote]') !== null)).toBe(true);
    expect(userPrompts().at(-1)).not.toContain('Absatz 0');

    // With a selection, only the selection goes out and is replaced.
    fake.script = { pieces: ['vielen Dank'] };
    await area.evaluate((el) => {
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.textContent!.indexOf('danke');
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + 'danke'.length);
        const selection = document.getSelection()!;
        selection.removeAllRanges();
        selection.addRange(range);
        return;
      }
    });
    await menu.click();
    await composer().getByRole('menuitem', { name: 'Freundlicher' }).click();
    // The editor may keep the blank before the inserted words as a no-break space.
    await expect.poll(async () => (await area.innerText()).replace(/\u00a0/g, ' ')).toContain('Passt, vielen Dank!');
    expect(userPrompts().at(-1)).toContain('<text>\ndanke\n</text>');
    await composer().getByRole('button', { name: 'Verwerfen', exact: true }).click();
    await composer().waitFor({ state: 'detached' });
  });

  it('translates a French mail through the provider', async () => {
    fake.script = { pieces: ['Hallo Anna,\n\nkönnen Sie die Lieferung für Freitag bestätigen? Vielen Dank.'] };
    await row('Livraison vendredi').click();
    await reader().getByText('est-ce que vous pouvez confirmer', { exact: false }).waitFor();
    await row('Livraison vendredi').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Übersetzen' }).click();
    await reader().getByText('können Sie die Lieferung für Freitag bestätigen?', { exact: false }).waitFor({ timeout: 20_000 });
    expect(userPrompts().at(-1)).toMatch(/^Übersetze den folgenden E-Mail-Text vollständig und natürlich in diese Sprache: de\./);
    expect(userPrompts().at(-1)).toContain('est-ce que vous pouvez confirmer');
  });

  it('never sends an S/MIME-encrypted mail', async () => {
    const before = fake.completions().length;
    await row('Vertrauliche Zahlen').click();
    await reader().getByRole('button', { name: 'Zusammenfassen' }).click();
    await summary().getByText('Verschlüsselte Mails gehen nie an die KI.').waitFor({ timeout: 20_000 });
    expect(await reader().getByRole('button', { name: 'Antwortentwurf' }).count()).toBe(0);
    expect(fake.completions().length).toBe(before);
  });
});
