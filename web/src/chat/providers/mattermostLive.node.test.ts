// @vitest-environment node
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { WebSocket, WebSocketServer } from 'ws';
import { mattermostFake, mattermostSocket } from '../testing/mattermostFake.ts';
import { MattermostProvider } from './mattermost.ts';

afterEach(() => vi.unstubAllGlobals());

describe('the Mattermost live connection', () => {
  it('answers the authentication challenge, reports typing of others and activity, and reconnects after a close', async () => {
    const fake = mattermostFake({ tokens: ['tok'] });
    const server = createServer((req, res) => {
      void (async () => {
        const answer = await fake.handle(new Request('http://127.0.0.1' + req.url, { method: req.method!, headers: req.headers as Record<string, string> }));
        res.writeHead(answer.status, Object.fromEntries(answer.headers)).end(Buffer.from(await answer.arrayBuffer()));
      })();
    });
    const wss = new WebSocketServer({ server, path: '/api/v4/websocket' });
    const sockets: { ws: WebSocket; authed: () => boolean }[] = [];
    wss.on('connection', (ws) => {
      const socket = mattermostSocket(fake, (text) => ws.send(text));
      ws.on('message', (data) => socket.receive(String(data)));
      sockets.push({ ws, authed: socket.authenticated });
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const root = 'http://127.0.0.1:' + (server.address() as AddressInfo).port;
    vi.stubGlobal('WebSocket', WebSocket);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });

    const provider = new MattermostProvider({ service: 'mattermost', baseUrl: root, token: 'tok' }, (url, init) => fetch(url, init));
    const seen: string[] = [];
    const stop = provider.live({
      typing: (room, person, on) => seen.push(`typing ${room} ${person} ${on}`),
      activity: (room) => seen.push('activity ' + room),
      status: (connected) => seen.push('status ' + connected),
    });
    await vi.waitFor(() => expect(sockets[0]?.authed()).toBe(true), { timeout: 5000 });
    const broadcast = (event: string, data: Record<string, unknown>) => sockets.at(-1)!.ws.send(JSON.stringify({ event, data, broadcast: { channel_id: 'town' }, seq: 2 }));
    await vi.waitFor(() => expect(seen).toContain('status true'));
    broadcast('typing', { user_id: 'u-ben', parent_id: '' });
    broadcast('typing', { user_id: 'u-anna', parent_id: '' });
    broadcast('posted', { post: '{}' });
    await vi.waitFor(() => expect(seen).toContain('activity town'));
    expect(seen).toEqual(['status true', 'typing town u-ben true', 'activity town']);

    sockets[0]!.ws.close();
    await vi.waitFor(() => expect(seen).toContain('status false'));
    await vi.advanceTimersByTimeAsync(5000);
    await vi.waitFor(() => expect(sockets.length).toBe(2), { timeout: 5000 });
    await vi.waitFor(() => expect(seen.at(-1)).toBe('status true'));
    stop();
    vi.useRealTimers();
    for (const { ws } of sockets) ws.terminate();
    wss.close();
    await new Promise<void>((resolve) => server.close(() => resolve()));
  });
});
