import { createHmac } from 'node:crypto';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { errorMessage } from '../../core/i18n.ts';
import { exportSecrets, loadSecrets, setSecret } from '../../core/secrets.ts';
import { OfficeEditor, READY_TIMEOUT_MS, type OfficeEditResult } from './OfficeEditor.tsx';
import {
  OFFICE_APP_KEY,
  checkedOfficeServer,
  editorConfiguration,
  officeApp,
  officeDocumentType,
  saveOnlyofficeConfig,
  setOfficeFetch,
  signOfficeToken,
  type OfficeSession,
} from './onlyoffice.ts';

const GATEWAY = 'https://gw.example.de';
const SESSION: OfficeSession = { id: 's1', appKey: 'a'.repeat(32), fileUrl: GATEWAY + '/v1/officefile?id=s1', callbackUrl: GATEWAY + '/v1/officecallback?id=s1' };

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  await loadSecrets();
  for (const name of Object.keys(exportSecrets())) await setSecret(name, '');
  setEndpointForTest('gateway', GATEWAY);
});
afterEach(() => {
  cleanup();
  setOfficeFetch();
  resetEndpoints();
});

describe('document types and the office choice', () => {
  it.each([
    ['Brief.TXT', 'word'],
    ['Tabelle.ods', 'cell'],
    ['Folien.pptx', 'slide'],
    ['Scan.pdf', 'pdf'],
    ['Archiv.zip', null],
    ['ohne', null],
  ])('%s -> %s', (name, type) => expect(officeDocumentType(name)).toBe(type));

  it.each([
    [null, false, 'local'],
    [null, true, 'onlyoffice'],
    ['onlyoffice', false, 'local'],
    ['off', true, 'off'],
    ['local', true, 'local'],
    ['irgendwas', true, 'onlyoffice'],
  ])('stored %j with a server %s -> %s', async (stored, configured, app) => {
    if (stored) localStorage.setItem(OFFICE_APP_KEY, stored);
    if (configured) await saveOnlyofficeConfig({ server: 'office.example.de/', secret: '' });
    expect(officeApp()).toBe(app);
  });

  it.each([
    ['office.example.de/', 'https://office.example.de'],
    [' https://office.example.de/ds ', 'https://office.example.de/ds'],
  ])('takes %j as %j', (input, server) => expect(checkedOfficeServer(input)).toBe(server));

  it('refuses a server address without https', () => {
    expect(() => checkedOfficeServer('http://office.example.de')).toThrow();
    expect(errorMessage((() => { try { checkedOfficeServer('http://office.example.de'); } catch (e) { return e; } })())).toBe('Die Adresse des Dokumentenservers muss mit https:// beginnen.');
  });
});

describe('the signed editor configuration', () => {
  it('is an HS256 JWT the server can check, and carries no token without a secret', async () => {
    const token = await signOfficeToken({ a: 'ä' }, 'geheim');
    const [head, body, mac] = token.split('.');
    expect(JSON.parse(Buffer.from(head!, 'base64url').toString())).toEqual({ alg: 'HS256', typ: 'JWT' });
    expect(JSON.parse(Buffer.from(body!, 'base64url').toString())).toEqual({ a: 'ä' });
    expect(mac).toBe(createHmac('sha256', 'geheim').update(head + '.' + body).digest('base64url'));
    expect(token).not.toContain('=');

    const user = { id: 'jana@example.com', name: 'Jana' };
    const plain = await editorConfiguration(SESSION, { name: 'Brief.doc' }, user, 'de', '');
    expect(plain).not.toHaveProperty('token');
    expect(plain).toMatchObject({ documentType: 'word', document: { fileType: 'doc', key: 's1', url: SESSION.fileUrl }, editorConfig: { callbackUrl: SESSION.callbackUrl, lang: 'de', user } });
    const signed = await editorConfiguration(SESSION, { name: 'Brief.doc' }, user, 'de', 'geheim');
    const { token: signedToken, ...rest } = signed;
    expect(rest).toEqual(plain);
    expect(JSON.parse(Buffer.from(String(signedToken).split('.')[1]!, 'base64url').toString())).toEqual(plain);
  });
});

/** The gateway's office routes: the result turns ready after `readyAfter` polls, in `fileType` when given. */
function gateway(readyAfter: number, fileType?: string, closedUnchanged = false) {
  const calls: string[] = [];
  let polls = 0;
  setOfficeFetch(async (url, init) => {
    const route = url.slice(url.lastIndexOf('/') + 1);
    const body = JSON.parse(String(init.body)) as Record<string, unknown>;
    calls.push(route);
    if (route === 'officeupload') return Response.json({ ...SESSION, ignored: body.server });
    if (route === 'officedelete') return Response.json({ ok: true });
    if (body.appKey !== SESSION.appKey) return Response.json({ error: 'appKey' }, { status: 403 });
    polls += 1;
    const ready = polls > readyAfter;
    if (closedUnchanged) return Response.json({ status: 4, version: 0, name: 'Brief.doc' });
    return Response.json({ status: ready ? 2 : 1, version: ready ? 1 : 0, name: 'Brief.doc', ...(body.withFile ? { contentBase64: btoa('neu'), ...(fileType ? { fileType } : {}) } : {}) });
  });
  return calls;
}

async function openEditor(fileName: string, calls: string[], readyInTime = true) {
  const done = vi.fn<(result?: OfficeEditResult) => void>();
  // The polls pass at once; the wait for "ready" runs out only where asked.
  const sleep = (ms: number) => (ms === READY_TIMEOUT_MS && readyInTime ? new Promise<void>(() => undefined) : Promise.resolve());
  render(
    <OfficeEditor source={{ name: fileName, contentType: 'application/msword', bytes: new TextEncoder().encode('alt') }} user={{ id: 'j', name: 'J' }} canReply onDone={done} sleep={sleep} />,
  );
  const frame = (await screen.findByTitle('ONLYOFFICE-Editor')) as HTMLIFrameElement;
  // The frame is in the document; its message listener comes with the effects of that render.
  await act(async () => undefined);
  const posted: unknown[] = [];
  vi.spyOn(frame.contentWindow!, 'postMessage').mockImplementation((message: unknown, origin?: unknown) => void posted.push([message, origin]));
  const say = (data: unknown, origin = GATEWAY, source: Window | null = frame.contentWindow) =>
    act(() => void window.dispatchEvent(new MessageEvent('message', { data, origin, source })));
  expect(calls).toEqual(['officeupload']);
  return { done, frame, posted, say };
}

describe('the editor session', () => {
  it('opens only for its own frame and origin, posts the configuration to the gateway origin, and swaps the file type', async () => {
    await saveOnlyofficeConfig({ server: 'office.example.de', secret: 'geheim' });
    const calls = gateway(2, 'docx');
    const { done, posted, say } = await openEditor('Brief.doc', calls);
    expect(screen.getByTitle('ONLYOFFICE-Editor').getAttribute('src')).toBe(GATEWAY + '/v1/officeeditor?id=s1');
    await say({ source: 'qvl-office', type: 'loaded' }, 'https://evil.example');
    await say({ source: 'qvl-office', type: 'loaded' }, GATEWAY, window);
    await say({ source: 'qvl-office', type: 'loaded' });
    await waitFor(() => expect(posted).toHaveLength(1));
    const [message, origin] = posted[0] as [{ type: string; config: { token?: string } }, string];
    expect([message.type, origin, typeof message.config.token]).toEqual(['open', GATEWAY, 'string']);
    await say({ source: 'qvl-office', type: 'ready' });
    await say({ source: 'qvl-office', type: 'state' });
    screen.getByText('Geändert – wird beim Übernehmen gespeichert');
    fireEvent.click(screen.getByRole('button', { name: 'Als Antwort senden' }));
    await waitFor(() => expect(done).toHaveBeenCalled());
    const result = done.mock.calls[0]![0]!;
    expect([result.action, result.file.name, result.file.contentType, new TextDecoder().decode(result.file.bytes)]).toEqual(['reply', 'Brief.docx', 'application/octet-stream', 'neu']);
    expect(calls).toEqual(['officeupload', 'officeresult', 'officeresult', 'officeresult', 'officeresult', 'officedelete']);
  });

  it('returns the original file when nothing was saved within the polls or the server closed unchanged, and fails without ready in time', async () => {
    await saveOnlyofficeConfig({ server: 'office.example.de', secret: '' });
    const calls = gateway(1000);
    const { done, say } = await openEditor('Tabelle.xlsx', calls);
    await say({ source: 'qvl-office', type: 'ready' });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(done).toHaveBeenCalled());
    expect(new TextDecoder().decode(done.mock.calls[0]![0]!.file.bytes)).toBe('alt');
    // The first look and one every 2 s for 44 s.
    expect(calls.filter((c) => c === 'officeresult')).toHaveLength(23);
    expect(calls.at(-1)).toBe('officedelete');
    cleanup();

    const unchanged = gateway(0, undefined, true);
    const closed = await openEditor('Brief.odt', unchanged);
    await closed.say({ source: 'qvl-office', type: 'ready' });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(closed.done).toHaveBeenCalled());
    // Status 4 (closed without changes) needs no further polls.
    expect(unchanged.filter((c) => c === 'officeresult')).toHaveLength(1);
    expect(closed.done.mock.calls[0]![0]!.file.name).toBe('Brief.odt');
    cleanup();

    const slow = gateway(0);
    await openEditor('Folien.pptx', slow, false);
    await screen.findByText('Der ONLYOFFICE-Server ist nicht erreichbar. Bitte Adresse in den Einstellungen prüfen.');
    fireEvent.click(screen.getAllByRole('button', { name: 'Schließen' }).at(-1)!);
    await waitFor(() => expect(slow.at(-1)).toBe('officedelete'));
  });
});
