/**
 * ONLYOFFICE editing in the web build with the demo mailbox, the gateway on
 * the page's own origin ("/gw") with its office routes faked here: the
 * settings block „Office für Anhänge“ refuses a server address without
 * https, probes the server's health check (answered by a routed stand-in
 * for the document server) and stores the server with its JWT key; the
 * reader's attachment menu then offers „In ONLYOFFICE bearbeiten“, the
 * editor frames the gateway's editor page (a fake page speaking the window
 * messages: loaded, open with the signed configuration, ready, state,
 * destroy), and „Als Antwort senden“ opens a reply carrying the edited file
 * the gateway returned as docx. Every session ends deleted at the gateway.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, toast, type ChromiumSession } from './harness.ts';
import { serveWebBuild, type WebSite } from './webBuild.ts';

let site: WebSite;
let browser: ChromiumSession;
let page: Page;
const SERVER = 'https://office.example.test';
const APP_KEY = 'f'.repeat(32);

/** What the fake gateway saw: routes in order, the upload body and the configuration the page opened the editor with. */
const seen = { routes: [] as string[], upload: {} as Record<string, unknown>, config: null as Record<string, unknown> | null, saved: false };

/** The gateway's editor page: it loads, opens what it is given, reports a change and saves on destroy. */
const EDITOR_PAGE = `<!doctype html><meta charset="utf-8"><title>Editor</title><p id="state">wartet</p><script>
addEventListener('message', (event) => {
  const data = event.data || {};
  if (data.target !== 'qvl-office' || event.source !== parent) return;
  if (data.type === 'open') {
    fetch('/gw/v1/fakeopened', { method: 'POST', body: JSON.stringify(data.config) }).then(() => {
      document.getElementById('state').textContent = 'offen';
      parent.postMessage({ source: 'qvl-office', type: 'ready' }, '*');
      parent.postMessage({ source: 'qvl-office', type: 'state' }, '*');
    });
  }
  if (data.type === 'destroy') fetch('/gw/v1/fakesaved', { method: 'POST' });
});
parent.postMessage({ source: 'qvl-office', type: 'loaded' }, '*');
</script>`;

const cors = { 'Access-Control-Allow-Origin': '*' };

async function gatewayRoutes(request: Request): Promise<Response | undefined> {
  const url = new URL(request.url);
  if (!url.pathname.startsWith('/gw/v1/')) return undefined;
  const route = url.pathname.slice('/gw/v1/'.length);
  seen.routes.push(route);
  if (route === 'officeeditor') return new Response(EDITOR_PAGE, { headers: { 'Content-Type': 'text/html; charset=utf-8' } });
  const body = (await request.json().catch(() => ({}))) as Record<string, unknown>;
  const session = { id: 'sess1', appKey: APP_KEY, fileUrl: `${url.origin}/gw/v1/officefile?id=sess1`, callbackUrl: `${url.origin}/gw/v1/officecallback?id=sess1` };
  switch (route) {
    case 'officeupload':
      seen.upload = body;
      return Response.json(session);
    case 'fakeopened':
      seen.config = body;
      return new Response(null, { status: 204, headers: cors });
    case 'fakesaved':
      seen.saved = true;
      return new Response(null, { status: 204, headers: cors });
    case 'officeresult':
      if (body.appKey !== APP_KEY) return Response.json({ error: 'Sitzung unbekannt' }, { status: 403 });
      if (!seen.saved) return Response.json({ status: 1, version: 0, name: 'Protokoll_Teamrunde.txt' });
      return Response.json({
        status: 2,
        version: 1,
        name: 'Protokoll_Teamrunde.txt',
        ...(body.withFile ? { contentBase64: Buffer.from('PK bearbeitet').toString('base64'), fileType: 'docx' } : {}),
      });
    case 'officedelete':
      return Response.json({ ok: true });
  }
  return Response.json({ error: 'unbekannt' }, { status: 404 });
}

beforeAll(async () => {
  site = await serveWebBuild((origin) => ({ VITE_QUORVEL_GATEWAY_URL: origin + '/gw', VITE_QUORVEL_DEMO: '1' }), gatewayRoutes);
  browser = await launchChromium();
  // The document server's health check, as the settings probe it.
  await browser.context.route(SERVER + '/**', (route) => route.fulfill({ status: 200, body: 'true' }));
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
}, 300_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

describe('ONLYOFFICE through the settings and the reader', () => {
  it('stores an https server with its key, and edits an attachment into the reply', async () => {
    await page.goto(`${site.origin}/?einstellung=office`);
    const settings = page.getByRole('dialog', { name: 'Einstellungen' });
    await settings.getByRole('radio', { name: /ONLYOFFICE/ }).check();
    await settings.getByLabel('Adresse des Dokumentenservers').fill('http://office.example.test');
    await settings.getByRole('button', { name: 'Speichern und prüfen' }).click();
    await settings.getByRole('alert').filter({ hasText: 'Die Adresse des Dokumentenservers muss mit https:// beginnen.' }).waitFor();
    await settings.getByLabel('Adresse des Dokumentenservers').fill('office.example.test/');
    await settings.getByLabel('JWT-Schlüssel (falls im Server aktiviert)').fill('sehr-geheim-123');
    await settings.getByRole('button', { name: 'Speichern und prüfen' }).click();
    await settings.getByText('Gespeichert – Office-Anhänge haben jetzt den Knopf „In ONLYOFFICE bearbeiten“.').waitFor();
    expect(await settings.getByLabel('JWT-Schlüssel (falls im Server aktiviert)').inputValue()).toBe('');
    expect(await page.evaluate(() => JSON.stringify({ ...localStorage }))).not.toContain('sehr-geheim-123');
    await settings.getByRole('button', { name: 'Abbrechen' }).click();

    await page.getByRole('option', { name: /Protokoll Teamrunde/ }).first().click();
    await page.getByRole('button', { name: 'Aktionen für den Anhang' }).first().click();
    await page.getByRole('menuitem', { name: 'In ONLYOFFICE bearbeiten' }).click();
    const editor = page.getByRole('dialog', { name: 'Protokoll_Teamrunde.txt' });
    await editor.getByText('Geändert – wird beim Übernehmen gespeichert').waitFor({ timeout: 30_000 });
    expect(seen.upload).toMatchObject({ server: SERVER, name: 'Protokoll_Teamrunde.txt', contentType: 'text/plain' });
    expect(Buffer.from(String(seen.upload.contentBase64), 'base64').toString()).toContain('Messeplanung');
    expect(seen.config).toMatchObject({ documentType: 'word', document: { fileType: 'txt', key: 'sess1' }, editorConfig: { mode: 'edit' } });
    expect(String(seen.config?.token).split('.')).toHaveLength(3);
    expect(JSON.stringify(seen.config)).not.toContain('sehr-geheim-123');

    await editor.getByRole('button', { name: 'Als Antwort senden' }).click();
    await toast(page, '„Protokoll_Teamrunde.docx“ als Anhang der Antwort übernommen').first().waitFor({ timeout: 30_000 });
    const composer = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    await composer.getByText('Protokoll_Teamrunde.docx').waitFor();
    expect(seen.routes.filter((route) => route.startsWith('office'))).toEqual(expect.arrayContaining(['officeupload', 'officeeditor', 'officeresult', 'officedelete']));
    expect(seen.routes.at(-1)).toBe('officedelete');
  }, 120_000);
});
