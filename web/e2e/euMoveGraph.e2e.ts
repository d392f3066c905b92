/**
 * The mailbox move from Microsoft 365, in Chromium against the bridge host:
 * the user signs in with the fake Microsoft identity service and Graph, opens
 * „Umzug zu einem EU-Anbieter“ from the mail settings and moves the mailbox
 * into a Dovecot on 127.0.0.3 (standard ports, as a provider whose server
 * name is all the user types). The messages are listed with their item
 * classes and sizes and read as raw bytes from Graph; the target then holds
 * each of them once, in the folders of the source, the Gegenprobe passes,
 * the source is left as it was and a second run copies nothing.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { E2E_ADDRESS, E2E_PASSWORD, imapFolderCounts, startMailPeers, type MailPeers } from './mailFixtures.ts';
import { signInWithMicrosoftUntil, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

let peers: MailPeers;
let desktop: MicrosoftDesktop;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();

const wizard = () => page.getByRole('dialog', { name: 'Umzug zu einem EU-Anbieter' });
const targetCounts = () => imapFolderCounts(peers.caFile, E2E_ADDRESS, E2E_PASSWORD, '127.0.0.3');
const total = (counts: Map<string, number>) => [...counts.values()].reduce((n, c) => n + c, 0);

beforeAll(async () => {
  for (let i = 1; i <= 5; i++) graph.addMessage('AAMk-inbox', { subject: 'Posteingang ' + i, from: 'ole@example.com' });
  graph.addMessage('AAMk-sentitems', { subject: 'Gesendet 1', from: 'anna@example.com' });
  peers = await startMailPeers({ address: '127.0.0.3' });
  desktop = await startMicrosoftDesktop(identity, graph, { 'tarvik-mail.cloud-settings': 'off' }, {}, [peers.caFile]);
  page = desktop.page;
}, 180_000);

afterAll(async () => {
  await desktop?.stop();
  await peers?.stop();
});

describe('the mailbox move from Microsoft 365', { timeout: 180_000 }, () => {
  it('copies every message of the mailbox once, read through Graph, and a second run copies nothing', async () => {
    await page.goto(desktop.host.url);
    await signInWithMicrosoftUntil(page, desktop.pki, page.getByText('Posteingang 1').first());
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Einstellungen' });
    await settings.getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    await settings.getByRole('button', { name: 'Umzug zu einem EU-Anbieter', exact: true }).click();
    await wizard().getByText(/^Microsoft 365/).first().waitFor();
    await wizard().getByRole('button', { name: 'Weiter' }).click();

    await wizard().getByLabel('Anbieter').selectOption({ label: 'Anderer Anbieter / eigener Server' });
    await wizard().getByLabel('Neue Adresse').fill(E2E_ADDRESS);
    await wizard().getByLabel('Neue Adresse').blur();
    await wizard().getByLabel('Server', { exact: true }).fill('127.0.0.3');
    await wizard().getByLabel('Passwort', { exact: true }).fill(E2E_PASSWORD);
    await wizard().getByText('Erweitert: Server, Kalender und Kontakte bei einem anderen Dienst').click();
    await wizard().getByLabel('SMTP-Server').fill('127.0.0.3');
    await wizard().getByRole('button', { name: 'Verbinden und prüfen' }).click();
    await wizard().getByRole('list', { name: 'Ergebnis der Prüfung' }).getByText(/^Postfach erreichbar, \d+ Ordner\.$/).waitFor({ timeout: 60_000 });
    await wizard().getByRole('button', { name: 'Weiter' }).click();
    // only the mails: calendar, contacts, tasks and rules have their own tests
    for (const label of ['Kalender', 'Kontakte', 'Aufgaben aus Microsoft To Do', 'Regeln', 'Abwesenheitsnotiz']) {
      const box = wizard().getByLabel(label, { exact: true });
      if (await box.isChecked()) await box.uncheck();
    }
    await wizard().getByRole('button', { name: 'Weiter' }).click();

    await wizard().getByRole('button', { name: 'Ordner lesen und planen' }).click();
    await wizard().getByRole('button', { name: 'Probelauf (nur zählen)' }).click();
    await wizard().getByText(/^Probelauf: 6 Mails würden kopiert, 0 sind schon da/).waitFor({ timeout: 60_000 }).catch(async (err) => {
      throw new Error(String(err) + '\n' + (await wizard().innerText()) + '\n' + graph.log.slice(-15).join('\n'));
    });
    expect(total(await targetCounts())).toBe(0);
    await wizard().getByRole('button', { name: 'Umzug starten' }).click();
    await wizard().getByText('Gegenprobe bestanden: Alle Mails mit Message-ID der Quelle liegen im neuen Postfach.').waitFor({ timeout: 60_000 });
    const counts = await targetCounts();
    expect(total(counts)).toBe(6);
    expect(counts.get('INBOX')).toBe(5);
    // the raw bytes came from Graph, and nothing at the source was changed
    expect(graph.log.filter((line) => /^GET \S*\/messages\/[^/]+\/\$value/.test(line)).length).toBe(6);
    expect(graph.log.filter((line) => /^(PATCH|DELETE|POST) \S*\/messages/.test(line))).toEqual([]);

    const toDone = wizard().getByRole('button', { name: 'Zum Abschluss' });
    if (await toDone.isVisible()) await toDone.click();
    await wizard().getByRole('button', { name: 'Noch einmal (nur Neues)' }).click();
    await wizard().getByText('Kopiert: 0 · schon vorhanden: 6', { exact: false }).waitFor({ timeout: 60_000 });
    expect(total(await targetCounts())).toBe(6);
  });
});
