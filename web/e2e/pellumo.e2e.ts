/**
 * The pellumo hand-off in Chromium against the bridge host, over an IMAP
 * account on the project's Dovecot and the SMTP sink. A fake pellumo page on
 * a second loopback origin plays the editor: it says it is ready, takes the
 * file and sends an edited PDF back, which comes back as the attachment of a
 * reply that reaches the sink. A second page of the fake stays silent: after
 * 10 s the program falls back and saves the unchanged file.
 */
import { createServer, type Server } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort } from './harness.ts';
import { E2E_ADDRESS, mailWithFiles, openImapSession, signInThroughScreen, type ImapSession } from './mailFixtures.ts';

let session: ImapSession | undefined;
let page: Page;
let editor: Server | undefined;
let editorOrigin = '';
let dir = '';
const savePath = () => join(dir, 'gespeichert.bin');
/** What the fake editor saw: its address and the file message. */
const seen: Record<string, unknown>[] = [];

// The editor's side of the protocol: "bereit" to the opener, the file in, an edited PDF back.
const EDITOR_PAGE = `<!doctype html><meta charset="utf-8"><title>pellumo</title><script>
const log = (entry) => fetch('/log', { method: 'POST', body: JSON.stringify(entry) });
log({ what: 'opened', search: location.search });
window.addEventListener('message', async (event) => {
  if (event.source !== window.opener || !event.data || event.data.type !== 'quorvel:datei') return;
  const d = event.data;
  await log({ what: 'datei', origin: event.origin, version: d.version, name: d.name, contentType: d.contentType, text: new TextDecoder().decode(d.bytes) });
  const out = new TextEncoder().encode('%PDF-1.7 bearbeitet');
  window.opener.postMessage({ type: 'pellumo:ergebnis', version: 1, name: 'Vertrag: bearbeitet', bytes: out.buffer }, event.origin, [out.buffer]);
});
window.opener.postMessage({ type: 'pellumo:bereit', version: 1 }, '*');
</script>`;
const SILENT_PAGE = '<!doctype html><meta charset="utf-8"><title>pellumo still</title><p>lädt …</p>';

function startEditor(port: number): Promise<Server> {
  const server = createServer((request, response) => {
    if (request.method === 'POST' && request.url === '/log') {
      let body = '';
      request.on('data', (chunk: Buffer) => (body += chunk.toString('utf8')));
      request.on('end', () => {
        seen.push(JSON.parse(body) as Record<string, unknown>);
        response.writeHead(204).end();
      });
      return;
    }
    const silent = request.url?.startsWith('/still');
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(silent ? SILENT_PAGE : EDITOR_PAGE);
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

async function editInPellumo(): Promise<void> {
  await page.getByRole('option', { name: /Vertrag zum Unterschreiben/ }).first().click();
  const card = page.locator('.reading-pane .attachment-card', { hasText: 'Vertrag.pdf' });
  await card.getByRole('button', { name: 'Aktionen für den Anhang' }).click();
  await page.getByRole('menuitem', { name: 'In pellumo bearbeiten' }).click();
}

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'qvl-pellumo-e2e-'));
  const port = await freePort();
  editor = await startEditor(port);
  editorOrigin = `http://127.0.0.1:${port}`;
  session = await openImapSession({ QUORVEL_TEST_SAVE_PATH: savePath() });
  page = session.page;
  await page.setViewportSize({ width: 1400, height: 860 });
  await page.evaluate(() => localStorage.setItem('quorvel.pref.undoSeconds', '1'));
  await session.probe.command('APPEND "INBOX"', mailWithFiles('Vertrag zum Unterschreiben', [{ name: 'Vertrag.pdf', type: 'application/pdf', data: '%PDF-1.4 Vertrag' }]));
  await signInThroughScreen(page, session.peers);
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
});

afterAll(async () => {
  await session?.stop();
  editor?.close();
  if (dir) await rm(dir, { recursive: true, force: true });
});

describe('pellumo hand-off', () => {
  it('sends the PDF to the editor and takes the edited PDF back as the attachment of a reply', async () => {
    await page.evaluate((address) => localStorage.setItem('tarvik-mail.setting.pellumo-url', address + '/editor'), editorOrigin);
    await page.reload();
    await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
    await editInPellumo();

    await page.locator('.toast-text', { hasText: '„Vertrag_ bearbeitet.pdf“ aus pellumo als Anhang übernommen' }).waitFor({ timeout: 15_000 });
    expect(seen.find((entry) => entry.what === 'opened')?.search).toBe('?quelle=quorvel');
    expect(seen.find((entry) => entry.what === 'datei')).toEqual({
      what: 'datei',
      origin: new URL(page.url()).origin,
      version: 1,
      name: 'Vertrag.pdf',
      contentType: 'application/pdf',
      text: '%PDF-1.4 Vertrag',
    });
    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    await dialog.getByText('Vertrag_ bearbeitet.pdf').waitFor();
    await dialog.getByRole('button', { name: 'Senden', exact: true }).click();
    const edited = Buffer.from('%PDF-1.7 bearbeitet').toString('base64');
    await expect
      .poll(() => session!.peers.received.filter((mail) => mail.to.includes('bea@example.org') && mail.data.includes(edited)).length, { timeout: 30_000 })
      .toBe(1);
  });

  it('falls back after 10 s of silence and saves the unchanged file', async () => {
    for (const popup of page.context().pages().filter((p) => p !== page)) await popup.close();
    await page.evaluate((address) => localStorage.setItem('tarvik-mail.setting.pellumo-url', address + '/still'), editorOrigin);
    await page.reload();
    await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
    const started = Date.now();
    await editInPellumo();
    await page.locator('.toast-text', { hasText: 'pellumo ist geöffnet – „Vertrag.pdf“ liegt in Ihrem Download-Ordner' }).waitFor({ timeout: 20_000 });
    expect(Date.now() - started).toBeGreaterThanOrEqual(9_500);
    expect(await readFile(savePath(), 'latin1')).toBe('%PDF-1.4 Vertrag');
  });
});
