/**
 * Drafts and templates on the main screen, in Chromium against the bridge
 * host over an IMAP account on the project's Dovecot: a reply draft on the
 * server marks its conversation in the inbox, the reader's notice offers
 * "Verwerfen", which removes the draft from the server after the question.
 * A template made in "Vorlagen" starts a new mail with its subject and
 * text, and its unfilled placeholder stops the send with a question.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { E2E_ADDRESS, openImapSession, signInThroughScreen, type ImapSession } from './mailFixtures.ts';
import { decodeWords } from './mailMime.ts';

let session: ImapSession | undefined;
let page: Page;

const folders = () => page.getByRole('navigation', { name: 'Ordner' });
const row = (subject: string) => page.getByRole('option', { name: new RegExp(subject) }).first();
const draftsNamed = async (subject: string) => (await session!.probe.subjects('Drafts')).filter((s) => decodeWords(s) === subject).length;

function mail(headers: string[], body: string): string {
  return [...headers, 'Date: Tue, 15 Dec 2026 10:00:00 +0000', 'Content-Type: text/plain; charset=utf-8', '', body, ''].join('\r\n');
}

beforeAll(async () => {
  session = await openImapSession();
  page = session.page;
  await page.setViewportSize({ width: 1400, height: 860 });
  await session.probe.command(
    'APPEND "INBOX"',
    mail(['From: Bea <bea@example.org>', `To: ${E2E_ADDRESS}`, 'Subject: Angebot Fenster', 'Message-ID: <angebot-e2e@example.org>'], 'Bitte um ein Angebot.'),
  );
  await session.probe.command(
    'APPEND "Drafts" (\\Draft)',
    mail(
      [
        `From: Anna <${E2E_ADDRESS}>`,
        'To: Bea <bea@example.org>',
        'Subject: AW: Angebot Fenster',
        'Message-ID: <entwurf-e2e@e2e.quorvel.test>',
        'In-Reply-To: <angebot-e2e@example.org>',
        'References: <angebot-e2e@example.org>',
      ],
      'Gern, anbei …',
    ),
  );
  await signInThroughScreen(page, session.peers);
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
});

afterAll(async () => {
  await session?.stop();
});

describe('drafts on the main screen', () => {
  it('marks the conversation in the inbox and discards the draft from the reader after the question', async () => {
    const badge = row('Angebot Fenster').locator('.msg-draft');
    await badge.waitFor({ timeout: 20_000 });
    expect(await badge.getAttribute('title')).toBe('In dieser Unterhaltung liegt ein Entwurf von Ihnen');

    await folders().getByRole('button', { name: /^Entwürfe/ }).first().click();
    await row('AW: Angebot Fenster').click();
    const notice = page.locator('.draft-notice');
    await notice.getByText('Noch nicht gesendet – liegt in „Entwürfe“ auf allen Ihren Geräten.').waitFor();
    await notice.getByRole('button', { name: 'Verwerfen' }).click();
    await page.getByText('Diesen Entwurf endgültig löschen?').waitFor();
    await page.getByRole('button', { name: 'Entwurf löschen' }).click();
    await page.locator('.toast-text', { hasText: 'Entwurf gelöscht' }).waitFor();
    await expect.poll(() => draftsNamed('AW: Angebot Fenster'), { timeout: 20_000 }).toBe(0);

    await folders().getByRole('button', { name: /^Posteingang/ }).first().click();
    await row('Angebot Fenster').waitFor();
    await expect.poll(() => row('Angebot Fenster').locator('.msg-draft').count(), { timeout: 10_000 }).toBe(0);
  });
});

describe('templates', () => {
  it('a template from "Vorlagen" starts a new mail with its subject and text; its placeholder asks before sending', async () => {
    await page.evaluate(() => window.dispatchEvent(new Event('quorvel:open-templates')));
    const manager = page.getByRole('dialog', { name: 'Vorlagen' });
    await manager.getByText('Noch keine Vorlagen.').waitFor();
    await manager.getByRole('button', { name: 'Neue Vorlage' }).click();
    await manager.getByLabel('Name der Vorlage').fill('Angebot – Erstkontakt');
    await manager.getByLabel('Betreff').fill('Angebot für {Firma}');
    await manager.getByRole('textbox', { name: 'Inhalt der Vorlage' }).click();
    await page.keyboard.type('Guten Tag {Vorname}, hier unser Angebot.');
    await manager.getByRole('button', { name: 'Speichern' }).click();
    const entry = manager.getByRole('listitem').filter({ hasText: 'Angebot – Erstkontakt' });
    await entry.getByRole('button', { name: 'Neue E-Mail' }).click();
    await manager.waitFor({ state: 'detached' });

    const composer = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    expect(await composer.getByLabel('Betreff', { exact: true }).inputValue()).toBe('Angebot für {Firma}');
    expect(await composer.getByRole('textbox', { name: 'Nachricht' }).innerText()).toContain('Guten Tag {Vorname}, hier unser Angebot.');
    await composer.getByLabel('An', { exact: true }).fill('kunde@example.org');
    await composer.getByRole('button', { name: 'Senden', exact: true }).click();
    await page.getByText('Platzhalter noch nicht ausgefüllt: {firma}, {vorname} – trotzdem senden?').waitFor();
    await page.getByRole('button', { name: 'Abbrechen' }).last().click();
    expect(session!.peers.received.filter((m) => m.to.includes('kunde@example.org'))).toHaveLength(0);
    await composer.getByRole('button', { name: 'Verwerfen' }).click();
    await composer.waitFor({ state: 'detached' });
  });
});
