/**
 * The archive-file box of the mail settings in Chromium against the regular
 * program, signed in with the IMAP account on the project's Dovecot: the
 * sample PST that the reader package ships goes into "Archiv (dieses Gerät)"
 * through the file picker, its folders show in the folder pane with their
 * mail, a second import finds every mail there already, an mbox lands in
 * the archive too, and a PST above the size bound and one that is no PST
 * get their texts while the box stays usable.
 */
import { mkdtemp, open, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { deliverTestMail } from './dovecotMail.ts';
import { openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

const SAMPLE = join(import.meta.dirname, '../node_modules/pst-extractor/example/testdata/enron.pst');
/** What readpst finds in the sample: 71 mails in five folders. */
const SAMPLE_MAILS = 71;
const PERSONAL = 'enron › lokay-m › MLOKAY (Non-Privileged) › Personal';

let peers: MailPeers;
let session: SignedInPage;
let page: Page;
let dir: string;

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'quorvel-e2e-pst-'));
  peers = await startMailPeers();
  deliverTestMail(peers, { from: 'Bea <bea@example.org>', subject: 'Willkommen zurück' });
  session = await openSignedInPage(peers);
  page = session.page;
  await page.locator('.msg-row', { hasText: 'Willkommen zurück' }).waitFor({ timeout: 60_000 });
}, 120_000);

afterAll(async () => {
  await session?.stop();
  await peers?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

const settings = () => page.getByRole('dialog', { name: 'Einstellungen' });

async function openBox(): Promise<Locator> {
  if (!(await settings().isVisible())) await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
  await settings().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
  const box = settings().locator('fieldset', { has: page.locator('legend', { hasText: 'Mails aus anderen Programmen übernehmen' }) });
  await box.waitFor();
  return box;
}

/** Chooses the files through the box's picker, as a user does, and answers the result line once it is there. */
async function choose(box: Locator, files: Parameters<import('playwright-core').FileChooser['setFiles']>[0], timeout = 60_000): Promise<string> {
  const lines = box.locator('p[role="status"], p[role="alert"]');
  const shown = async () => ((await lines.count()) > 0 ? ((await lines.last().textContent()) ?? '') : '');
  const before = await shown();
  const chooser = page.waitForEvent('filechooser');
  await box.getByRole('button', { name: 'Dateien auswählen …' }).click();
  await (await chooser).setFiles(files);
  let result = '';
  await expect
    .poll(
      async () => {
        result = await shown();
        return result !== '' && result !== before && !result.startsWith('Wird übernommen') && (await box.getByRole('button', { name: 'Dateien auswählen …' }).isEnabled());
      },
      { timeout },
    )
    .toBe(true);
  return result;
}

describe('mail files into the archive', () => {
  it('imports the sample PST into "Archiv (dieses Gerät)" with its folders, and a second time finds all there', async () => {
    const box = await openBox();
    expect(await choose(box, SAMPLE, 240_000)).toBe(`✓ ${SAMPLE_MAILS} Mails übernommen – links unter „Archiv (dieses Gerät)“.`);
    expect(await choose(box, SAMPLE, 240_000)).toBe(`${SAMPLE_MAILS} waren schon da.`);

    await settings().getByLabel('Schließen').first().click();
    await settings().waitFor({ state: 'hidden' });
    const archive = page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-section', { hasText: 'Archiv (dieses Gerät)' });
    for (const name of ['enron › lokay-m › MLOKAY (Non-Privileged)', 'enron › lokay-m › MLOKAY (Non-Privileged) › Sent Items', PERSONAL]) {
      await archive.getByRole('button', { name, exact: false }).first().waitFor();
    }
    await archive.getByRole('button', { name: PERSONAL }).first().click();
    // The list draws only the rows in view; the folder holds 47.
    await expect.poll(() => page.locator('.msg-row').count(), { timeout: 30_000 }).toBeGreaterThan(10);
  }, 600_000);

  it('takes an mbox in too, and names a PST that is too big or no PST at all', async () => {
    const box = await openBox();
    const mbox = [
      'From alt@example.org Tue Dec  1 10:00:00 2026',
      'From: Alt <alt@example.org>',
      'Subject: Aus dem alten Programm',
      'Message-ID: <alt.1@example.org>',
      'Date: Tue, 1 Dec 2026 10:00:00 +0000',
      '',
      'Hallo',
      '',
    ].join('\n');
    expect(await choose(box, { name: 'Altpost.mbox', mimeType: 'application/mbox', buffer: Buffer.from(mbox) })).toBe(
      '✓ 1 Mails übernommen – links unter „Archiv (dieses Gerät)“.',
    );

    // A sparse file: its size is over the bound, yet it takes no room on disk.
    const big = join(dir, 'riesig.pst');
    const handle = await open(big, 'w');
    await handle.truncate(Math.floor(2.1 * 1024 ** 3));
    await handle.close();
    expect(await choose(box, big)).toBe(
      '1 ließen sich nicht lesen. Die PST-Datei ist zu groß (2,1 GB). Bitte in Microsofts Mail-Client in mehrere kleinere Dateien exportieren (je Jahr oder Ordner).',
    );

    const broken = { name: 'kaputt.pst', mimeType: 'application/octet-stream', buffer: Buffer.from('!BDN' + 'keine Datendatei '.repeat(64)) };
    expect(await choose(box, broken)).toBe('1 ließen sich nicht lesen. Die Datei ist keine lesbare PST-Datei.');
  }, 240_000);
});
