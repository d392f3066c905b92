/**
 * The AI assistant's mailbox features as a user reaches them: Chromium
 * against the bridge host over an IMAP account on the project's Dovecot, and
 * the fake OpenAI-compatible provider on loopback, set up before the page
 * loads (the set-up itself is driven in ai.e2e.ts). The search box turns a
 * question into a query: the fixed rules answer the common case without any
 * request, a free question goes to the fake with nothing but the question
 * and the folder names, and the preview is edited and run as a search. In
 * "Regel erstellen" a description fills the form from the fake's rule and
 * nothing is stored before "Regel anlegen". Two AI labels switched on in
 * "Regeln verwalten" label new mails after the sync as the fake answers,
 * the chip's title carries the reason, an S/MIME-encrypted mail never goes
 * out, and a removed chip rides along in the next prompt as an example.
 * The AI tile of "Heute" summarises three important mails with source
 * chips that open them in the reader, and a question about yesterday's
 * mails of one sender sends only those.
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
const sync = () => page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).click();

/** Selects a mail and waits until the reader shows it. */
async function select(subject: string): Promise<void> {
  await row(subject).click();
  await page.locator('h2').filter({ hasText: subject }).first().waitFor();
}
const box = () => page.getByRole('searchbox', { name: 'Suchen' });
/** Types into the search box and waits for the live search it starts, which writes its query back into the box. */
async function typeQuestion(text: string): Promise<void> {
  await box().fill(text);
  await page.locator('.search-spinner').waitFor({ state: 'detached' });
}
const preview = () => page.getByRole('region', { name: 'Suche aus der Frage' });
const userPrompts = () => fake.completions().map((r) => (r.body as { messages: { content: string }[] }).messages[1]!.content);

function save(subject: string, from: string, body: string, date = new Date()): void {
  saveRaw(subject, from, ['MIME-Version: 1.0', 'Content-Type: text/plain; charset=utf-8', '', body].join('\r\n'), date);
}

function saveRaw(subject: string, from: string, rest: string, date = new Date()): void {
  const message = [
    `From: ${from}`,
    `To: ${E2E_ADDRESS}`,
    `Subject: ${subject}`,
    `Message-ID: <${Date.now()}.${Math.random().toString(16).slice(2)}@example.org>`,
    `Date: ${date.toUTCString()}`,
    rest,
  ];
  doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'], message.join('\r\n'));
}

/** A mail encrypted with openssl for a throw-away certificate: one smime.p7m part (headers and body). */
async function encryptedPart(): Promise<string> {
  const run = (...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'me.key', '-out', 'me.pem', '-days', '30', '-subj', '/CN=Me',
    '-addext', `subjectAltName=email:${E2E_ADDRESS}`, '-addext', 'extendedKeyUsage=emailProtection');
  await writeFile(join(dir, 'secret.txt'), 'Content-Type: text/plain; charset=utf-8\n\nGeheime Bewerbungsunterlagen.\n');
  run('cms', '-encrypt', '-aes256', '-in', 'secret.txt', '-out', 'enc.eml', 'me.pem');
  return (await readFile(join(dir, 'enc.eml'), 'latin1')).replace(/\r?\n/g, '\r\n');
}

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'quorvel-ai-mail-e2e-'));
  fake = await startFakeAi();
  peers = await startMailPeers();
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  await browser.context.addInitScript((url: string) => {
    localStorage.setItem('quorvel.language', 'de');
    localStorage.setItem('tarvik-mail.setting.sender-screening', 'off');
    localStorage.setItem('tarvik-mail.ai-provider', 'custom');
    localStorage.setItem('tarvik-mail.ai-url.custom', url);
    localStorage.setItem('tarvik-mail.ai-model.custom', 'fake-large');
    localStorage.setItem('tarvik-mail.ai-ready.custom', '1');
  }, fake.url + '/v1');
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  save('Budget Nordsee', 'Bea Kunde <bea@example.org>', 'Das Budget für das Projekt Nordsee steht.');
  save('Rechnung 4711', 'Max Meier <meier@example.org>', 'Anbei die Rechnung.');
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await row('Budget Nordsee').waitFor({ timeout: 30_000 });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await peers?.stop();
  await fake?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

describe('the search box question mode', () => {
  it('understands a common question by the rules alone: nothing goes to the model', async () => {
    await typeQuestion('Rechnungen von Meier letzte Woche');
    await page.getByRole('button', { name: 'Frage in eine Suche übersetzen' }).click();
    const query = preview().getByRole('textbox', { name: 'Suchanfrage' });
    await expect.poll(() => query.inputValue()).toBe('von:meier zeitraum:letzte-woche rechnung');
    await preview().getByText('Ohne KI erkannt').waitFor();
    expect(fake.completions()).toEqual([]);
    // Escape in the box closes the preview and keeps the typed question.
    await box().press('Escape');
    await preview().waitFor({ state: 'detached' });
    expect(await box().inputValue()).toBe('Rechnungen von Meier letzte Woche');
  });

  it('sends a free question with only the folder names to the model, and runs its edited query', async () => {
    fake.script = { pieces: ['{"woerter": ["budget"], ', '"von": ["bea"]}'] };
    await typeQuestion('Besprechung Budget Projekt Nordsee');
    await page.getByRole('button', { name: 'Frage in eine Suche übersetzen' }).click();
    const query = preview().getByRole('textbox', { name: 'Suchanfrage' });
    await expect.poll(() => query.inputValue()).toBe('von:bea budget');
    await preview().getByText('Übersetzt von Eigener Server (OpenAI-kompatibel)').waitFor();
    expect(fake.completions()).toHaveLength(1);
    const prompt = userPrompts()[0]!;
    expect(prompt).toMatch(/\nVorhandene Ordner: "[^"]+"/);
    expect(prompt).toContain('<frage>\nBesprechung Budget Projekt Nordsee\n</frage>');
    // No mail content rides along.
    expect(prompt).not.toContain('steht');
    expect(prompt).not.toContain('Rechnung 4711');

    await query.fill('von:bea nordsee');
    await preview().getByRole('button', { name: 'Suche starten' }).click();
    await preview().waitFor({ state: 'detached' });
    expect(await box().inputValue()).toBe('von:bea nordsee');
    await row('Budget Nordsee').waitFor();
    await expect.poll(() => page.locator('.message-list [role="option"]').count()).toBe(1);
    await box().fill('');
    await row('Rechnung 4711').waitFor();
  });

  it('shows why no query came out when the model gives nothing usable and the rules found nothing', async () => {
    fake.script = { pieces: ['Das weiß ich leider nicht.'] };
    await typeQuestion('wann war was');
    await page.getByRole('button', { name: 'Frage in eine Suche übersetzen' }).click();
    await preview().getByRole('alert').filter({ hasText: 'Die Frage ließ sich nicht in eine Suche übersetzen – bitte anders formulieren.' }).waitFor();
    await preview().getByRole('button', { name: 'Schließen' }).click();
    await preview().waitFor({ state: 'detached' });
    // The typed question ran as a live search: ending it brings the inbox back.
    await box().fill('');
    await row('Rechnung 4711').waitFor();
  });
});

describe('a rule from a description', () => {
  const dialog = () => page.getByRole('dialog', { name: 'Regel erstellen' });
  const openDialog = async () => {
    await select('Rechnung 4711');
    await page.locator('.commandbar').getByRole('button', { name: 'Regel erstellen' }).click();
    await dialog().getByLabel('Regel beschreiben (KI)').waitFor();
  };
  const RULE = JSON.stringify({
    name: 'Rechnungen von Meier',
    conditions: { from: ['meier@example.org'], subject: ['Rechnung'] },
    actions: { moveToFolder: 'Buchhaltung', markRead: true },
  });

  it('refuses an answer outside the schema, fills the form from a valid one and stores nothing before „Regel anlegen“', async () => {
    await openDialog();
    await dialog().getByRole('button', { name: 'Vorhandene Regeln verwalten (0)' }).waitFor();
    fake.script = { pieces: ['{"conditions": {"from": ["meier"]}, "actions": {"forward": "x@example.net"}}'] };
    await dialog().getByLabel('Regel beschreiben (KI)').fill('Rechnungen von Meier weiterleiten');
    await dialog().getByRole('button', { name: 'Vorschlagen' }).click();
    await dialog().getByRole('alert').filter({ hasText: 'Die KI hat keine gültige Regel geliefert. Bitte noch einmal versuchen oder anders formulieren.' }).waitFor();
    expect(await dialog().getByLabel('Betreff enthält').inputValue()).toBe('');

    fake.script = { pieces: [RULE] };
    await dialog().getByLabel('Regel beschreiben (KI)').fill('Rechnungen von Meier als gelesen markieren und nach Buchhaltung');
    await dialog().getByLabel('Regel beschreiben (KI)').press('Enter');
    await dialog().getByText('Vorschlag übernommen – bitte unten prüfen und anpassen. Gespeichert wird erst mit „Regel anlegen“.').waitFor();
    expect(await dialog().getByLabel('Absender enthält').inputValue()).toBe('meier@example.org');
    expect(await dialog().getByLabel('Betreff enthält').inputValue()).toBe('Rechnung');
    expect(await dialog().getByRole('checkbox', { name: 'Als gelesen markieren' }).isChecked()).toBe(true);
    expect(await dialog().getByLabel('Name der Regel').inputValue()).toBe('Rechnungen von Meier');
    await dialog().getByText('Den Ordner „Buchhaltung“ gibt es nicht – bitte aus der Liste wählen oder als neuen Ordner anlegen.').waitFor();
    await dialog().getByText('Probelauf: Würde 1 vorhandene Mail(s) auf diesem Gerät treffen (alle Ordner).').waitFor();
    expect(userPrompts().at(-1)).toContain('<beschreibung>\nRechnungen von Meier als gelesen markieren und nach Buchhaltung\n</beschreibung>');

    // Closing keeps nothing.
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await dialog().waitFor({ state: 'detached' });
    await openDialog();
    await dialog().getByRole('button', { name: 'Vorhandene Regeln verwalten (0)' }).waitFor();

    await dialog().getByLabel('Regel beschreiben (KI)').fill('Rechnungen von Meier als gelesen markieren und nach Buchhaltung');
    await dialog().getByRole('button', { name: 'Vorschlagen' }).click();
    await dialog().getByText('Vorschlag übernommen', { exact: false }).waitFor();
    await dialog().getByRole('combobox', { name: 'Zielordner' }).selectOption({ label: '+ Neuer Ordner …' });
    expect(await dialog().getByLabel('Name des neuen Ordners').inputValue()).toBe('Buchhaltung');
    await dialog().getByRole('button', { name: 'Regel anlegen' }).click();
    await page.locator('.toast-text').getByText('Regel „Rechnungen von Meier“ angelegt', { exact: false }).waitFor();
  });
});

describe('AI labels', () => {
  const manager = () => page.getByRole('dialog', { name: 'Regeln verwalten' });
  const reader = () => page.getByRole('region', { name: 'Lesebereich' });
  const labelPrompts = () => userPrompts().filter((p) => p.startsWith('Ordne jede E-Mail höchstens einer dieser Kategorien zu'));
  const openManager = async () => {
    await select('Budget Nordsee');
    await page.locator('.commandbar').getByRole('button', { name: 'Regel erstellen' }).click();
    await page.getByRole('dialog', { name: 'Regel erstellen' }).getByRole('button', { name: /Vorhandene Regeln verwalten/ }).click();
    await manager().getByRole('group', { name: 'KI-Kategorien' }).waitFor();
  };

  it('labels new mails after the sync as the model says, never sends an encrypted one, and learns from a removed chip', { timeout: 180_000 }, async () => {
    await openManager();
    const labels = manager().getByRole('group', { name: 'KI-Kategorien' });
    for (const [name, description] of [['Bewerbung', 'Bewerbungen auf Stellen'], ['Beschwerde', 'Ärger über Lieferungen']]) {
      await labels.getByRole('button', { name: '+ KI-Kategorie' }).click();
      await labels.getByRole('textbox', { name: 'Name der Kategorie' }).last().fill(name!);
      await labels.getByRole('textbox', { name: 'Beschreibung' }).last().fill(description!);
    }
    await labels.getByText('2 von 10').waitFor();
    await labels.getByRole('button', { name: 'Übernehmen' }).click();
    await labels.getByRole('checkbox', { name: 'Neue Mails im Posteingang automatisch einordnen' }).check();
    await labels.getByText('Läuft auf Ihrem Rechner – keine Kosten.').waitFor();
    await manager().locator('.dialog-buttons').getByRole('button', { name: 'Schließen' }).click();

    // Mails count from the moment of switching on; a Date header has whole seconds only.
    const enabledAt = await page.evaluate(() => Number(JSON.parse(Object.entries(localStorage).find(([k]) => k.startsWith('quorvel.ai-labels.'))![1]).enabledAt));
    await expect.poll(() => Date.now() > enabledAt + 1000).toBe(true);
    // The server's push may start a sync (and a run) between the two deliveries; runs keep 60 s apart.
    const encrypted = await encryptedPart();
    fake.script = { pieces: ['{"results": [{"nr": 1, "label": "Bewerbung", "reason": "Lebenslauf erwähnt"}]}'] };
    save('Bewerbung als Entwicklerin', 'Jana Jobs <jana@example.org>', 'Anbei mein Lebenslauf.');
    saveRaw('Vertrauliche Bewerbung', 'Jana Jobs <jana@example.org>', encrypted);
    // Runs keep 60 s apart: a run after an earlier sync may have found nothing yet, so sync
    // again until the run after a finished sync has sent the new mail.
    await expect
      .poll(
        async () => {
          if (labelPrompts().length === 0 && (await page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).isEnabled())) await sync();
          return labelPrompts().length;
        },
        { timeout: 90_000, interval: 5000 },
      )
      .toBe(1);
    await select('Bewerbung als Entwicklerin');
    const chip = reader().locator('.category-chip').filter({ hasText: 'Bewerbung' });
    await chip.waitFor({ timeout: 30_000 });
    expect(await chip.getAttribute('title')).toBe('Bewerbung – Begründung der KI: Lebenslauf erwähnt');
    expect(labelPrompts()).toHaveLength(1);
    expect(labelPrompts()[0]).toContain('- "Bewerbung": Bewerbungen auf Stellen');
    expect(labelPrompts()[0]).toContain('Betreff: Bewerbung als Entwicklerin');
    expect(labelPrompts()[0]).not.toContain('Vertrauliche Bewerbung');
    expect(labelPrompts()[0]).not.toContain('Rechnung 4711');

    // The user takes the label off; the next run carries that as an example.
    await chip.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Von dieser Mail entfernen' }).click();
    await chip.waitFor({ state: 'detached' });
    save('Lieferung beschädigt', 'Karl Kunde <karl@example.org>', 'Die Ware kam kaputt an.');
    fake.script = { pieces: ['{"results": [{"nr": 1, "label": "Beschwerde", "reason": "Ware kaputt"}]}'] };
    await sync();
    await row('Lieferung beschädigt').waitFor({ timeout: 30_000 });
    await openManager();
    await manager().getByRole('button', { name: 'Jetzt einordnen' }).click();
    await manager().getByText(/^[01] neue Mail\(s\) eingeordnet\.$/).waitFor({ timeout: 20_000 });
    await manager().getByRole('button', { name: 'Gelernte Korrekturen vergessen (1)' }).waitFor();
    const last = labelPrompts().at(-1)!;
    expect(last).toContain('Frühere Entscheidungen des Nutzers (daran orientieren):\n- Von: jana@example.org | Betreff: Bewerbung als Entwicklerin → null');
    expect(last).toContain('Betreff: Lieferung beschädigt');
    expect(labelPrompts().every((p) => !p.includes('Vertrauliche Bewerbung'))).toBe(true);
    await manager().locator('.dialog-buttons').getByRole('button', { name: 'Schließen' }).click();
  });
});

describe('the AI tile of "Heute"', () => {
  const tile = () => page.locator('.today-view').getByRole('region', { name: 'Was habe ich verpasst?' });
  const heute = () => page.locator('nav.rail').getByRole('button', { name: 'Heute', exact: true });
  /** A source chip opens its mail in the reader; back in "Heute" the tile shows its result again. */
  async function openSource(chip: string, subject: string): Promise<void> {
    await tile().getByRole('button', { name: chip }).click();
    await page.locator('h2').filter({ hasText: subject }).first().waitFor();
    await heute().click();
    await tile().getByText('Anna will eine Antwort zu Termin und Angebot').waitFor();
  }

  it('summarises the important mails with chips that open them, and answers a question from the matching mails only', async () => {
    // The mails of the earlier tests are read on the server, so only the three below are unread.
    doveadm(peers, ['flags', 'add', '-u', E2E_ADDRESS, '\\Seen', 'mailbox', 'INBOX', 'ALL']);
    const yesterday = Date.now() - 24 * 3600_000;
    save('Angebot Nordsee', 'Anna Berg <anna@example.org>', 'Hier das Angebot für die Nordsee-Reise: 1.200 Euro.', new Date(yesterday));
    save('Termin Freitag', 'Anna Berg <anna@example.org>', 'Passt Ihnen Freitag um zehn?', new Date(yesterday + 60_000));
    save('Kantine geschlossen', 'Bert Haus <bert@example.org>', 'Die Kantine bleibt heute zu.');
    await sync();
    await row('Kantine geschlossen').waitFor({ timeout: 30_000 });
    await row('Termin Freitag').waitFor();
    await heute().click();
    // Sent straight to the user, the three count as important; the head says since when.
    await tile().getByText('3 ungelesene wichtige Mails').waitFor({ timeout: 30_000 });
    await tile().getByRole('heading', { name: /seit gestern/ }).waitFor();

    fake.script = { pieces: ['• Anna will eine Antwort zu Termin und Angebot [2][3]\n', '• Die Kantine ist zu [1] [9]'] };
    const before = fake.completions().length;
    await tile().getByRole('button', { name: 'Zusammenfassen' }).click();
    await tile().getByText('Anna will eine Antwort zu Termin und Angebot').waitFor({ timeout: 20_000 });
    const digest = userPrompts()[before]!;
    expect(digest).toMatch(/^Hier sind 3 ungelesene wichtige E-Mails, die ich verpasst habe\. /);
    expect(digest).toContain('<email nr="1">\nVon: Bert Haus <bert@example.org>\nBetreff: Kantine geschlossen');
    expect(digest).toContain('Hier das Angebot für die Nordsee-Reise');
    // A reference to a mail that was not sent gives no chip.
    expect(await tile().getByRole('button', { name: /^Quelle \d öffnen/ }).count()).toBe(3);
    await openSource('Quelle 3 öffnen: Angebot Nordsee', 'Angebot Nordsee');
    await openSource('Quelle 1 öffnen: Kantine geschlossen', 'Kantine geschlossen');
    // Nothing new since: no second button.
    expect(await tile().getByRole('button', { name: /zusammenfassen/i }).count()).toBe(0);

    fake.script = { pieces: ['Anna hat ein Angebot über 1.200 Euro geschickt [1] und fragt nach Freitag [2].'] };
    await tile().getByRole('searchbox', { name: 'Frag dein Postfach' }).fill('Was hat Anna gestern geschrieben?');
    await tile().getByRole('button', { name: 'Fragen' }).click();
    await tile().getByText('Anna hat ein Angebot über 1.200 Euro geschickt und fragt nach Freitag.').waitFor({ timeout: 20_000 });
    const asked = userPrompts().at(-1)!;
    expect(asked).toContain('<frage>\nWas hat Anna gestern geschrieben?\n</frage>');
    expect(asked.match(/<email nr=/g)).toHaveLength(2);
    expect(asked).toContain('Betreff: Termin Freitag');
    expect(asked).toContain('Betreff: Angebot Nordsee');
    expect(asked).not.toContain('Kantine');

    // An answer of the marker lists the sources it searched.
    fake.script = { pieces: ['**KEINE_ANTWORT**.'] };
    await tile().getByRole('searchbox', { name: 'Frag dein Postfach' }).fill('Was kostet die Nordsee-Reise mit Anna?');
    await tile().getByRole('button', { name: 'Fragen' }).click();
    await tile().getByText(/^In den \d gefundenen Mails steht dazu nichts\.$/).waitFor({ timeout: 20_000 });
  });
});
