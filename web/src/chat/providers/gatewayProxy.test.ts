import { afterAll, beforeAll, describe, expect, it, onTestFinished } from 'vitest';
import { setEndpointForTest } from '../../core/endpoints.ts';
import { mattermostFake } from '../testing/mattermostFake.ts';
import { mattermostLogin, MattermostProvider } from './mattermost.ts';
import { buildMultipart, chatRequest, proxyFetch } from './http.ts';

// The fake gateway runs on Node's HTTP server; the page's type settings know
// no Node modules, so it is loaded by a computed name with its shape here.
interface FakeGateway { url: string; chatServers: Record<string, (request: Request) => Promise<Response>>; close(): Promise<void> }
const gatewayModule = '../../../e2e/fakeGateway.ts';

let gateway: FakeGateway;
const fake = mattermostFake({ channels: [{ id: 'town', team_id: 't1', type: 'O', name: 'town', display_name: 'Town Square', last_post_at: 1 }] });
const seenBodies: Uint8Array[] = [];

beforeAll(async () => {
  const { startFakeGateway } = (await import(/* @vite-ignore */ gatewayModule)) as { startFakeGateway(): Promise<FakeGateway> };
  gateway = await startFakeGateway();
  gateway.chatServers['https://chat.example.org'] = async (request) => {
    if (request.method === 'POST' && new URL(request.url).pathname === '/api/v4/files') {
      seenBodies.push(new Uint8Array(await request.arrayBuffer()));
      return Response.json({ file_infos: [{ id: 'f1' }] }, { status: 201 });
    }
    return fake.handle(request);
  };
  setEndpointForTest('gateway', gateway.url);
});
afterAll(() => gateway.close());

describe('the web build reaches chat servers through the gateway route "chat"', () => {
  it('logs in (the token arrives as "Token"), lists rooms and uploads a binary body unchanged', async () => {
    const token = await mattermostLogin(proxyFetch, 'https://chat.example.org', 'anna', 'pw');
    expect(fake.tokens.has(token)).toBe(true);
    const provider = new MattermostProvider({ service: 'mattermost', baseUrl: 'https://chat.example.org', token }, proxyFetch);
    expect((await provider.listRooms()).map((room) => room.title)).toEqual(['Town Square']);
    const bytes = new Uint8Array([0, 255, 1, 254, 10, 13]);
    const sent = await provider.sendFile('town', { name: 'b.bin', contentType: 'application/octet-stream', bytes }, 'Hier');
    expect(sent.text).toBe('Hier\n📎 b.bin');
    const body = seenBodies.at(-1)!;
    const text = new TextDecoder('latin1').decode(body);
    expect(text).toContain('filename="b.bin"');
    const start = text.indexOf('\r\n\r\n', text.indexOf('filename=')) + 4;
    expect([...body.slice(start, start + bytes.length)]).toEqual([...bytes]);
  });

  it.each([
    ['a port outside 443, 8443 and 8065', 'https://chat.example.org:8080/api/v4/users/me', 'Port nicht erlaubt'],
    ['a path that is no chat interface', 'https://chat.example.org/admin/config', 'Nur Chat-Schnittstellen sind erlaubt'],
    ['a plain http server', 'http://chat.example.org/api/v4/users/me', 'Chat-Server muss mit https:// erreichbar sein'],
  ])('refuses %s', async (_name, url, text) => {
    await expect(chatRequest(proxyFetch, 'Mattermost', url)).rejects.toThrow(text);
  });

  it.each([
    ['a refusal of the gateway reads as its own text', 'https://chat.example.org:8080', 'Port nicht erlaubt'],
    ["a server's own 400 stays the service's failure", 'https://chat.example.org/bad', 'Mattermost-Fehler 400'],
  ])('a login: %s', async (_name, base, text) => {
    const server = gateway.chatServers['https://chat.example.org']!;
    onTestFinished(() => {
      gateway.chatServers['https://chat.example.org'] = server;
    });
    gateway.chatServers['https://chat.example.org'] = async (request) =>
      new URL(request.url).pathname.startsWith('/bad/') ? Response.json({ id: 'api.context.invalid_body_param.app_error', message: 'Invalid or missing login_id in request body.', status_code: 400 }, { status: 400 }) : fake.handle(request);
    const error = await mattermostLogin(proxyFetch, base, 'anna', 'pw').catch((err: unknown) => err);
    expect((error as Error).message).toBe(text);
  });

  it('refuses a body over 30 MiB with 413 „Nachricht zu groß“', async () => {
    const big = buildMultipart({}, { field: 'files', name: 'big.bin', contentType: '', bytes: new Uint8Array(30 * 1024 * 1024 + 1) });
    const error = await chatRequest(proxyFetch, 'Mattermost', 'https://chat.example.org/api/v4/files?channel_id=town', { method: 'POST', body: big.body as Uint8Array<ArrayBuffer> }).catch((err: unknown) => err);
    expect(error).toMatchObject({ status: 413 });
    expect(String((error as Error).message)).toContain('Nachricht zu groß');
  });
});
