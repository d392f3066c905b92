/**
 * The chat servers' fakes (Request -> Response handlers under
 * src/chat/testing) served over https on loopback with the mail fixture's
 * test CA, with a WebSocket endpoint through `ws` on the same port where a
 * fake speaks one. The page's own WebSocket reaches such a fake when
 * Chromium was launched to accept the fake's key (`launchChromium`'s
 * trustKeys). Without a PKI the fake is served over plain http on
 * 127.0.0.1, which the chat accounts admit for this machine only (Matrix,
 * which the page's own fetch reaches, is served so).
 */
import { createServer as createPlainServer, type IncomingMessage, type Server as PlainServer, type ServerResponse } from 'node:http';
import { createServer, type Server } from 'node:https';
import type { AddressInfo } from 'node:net';
import { WebSocketServer, type WebSocket } from 'ws';
import type { TestPki } from './googleFakes.ts';

export interface ServedChatFake {
  root: string;
  sockets: Set<WebSocket>;
  close(): Promise<void>;
}

/** Serves the handler on https://127.0.0.1:<free port> (http without a PKI); WebSocket upgrades on socketPath go to onSocket. */
export async function serveChatFake(
  pki: Pick<TestPki, 'cert' | 'key'> | null,
  handle: (request: Request) => Promise<Response>,
  socket?: { path: string; onSocket(ws: WebSocket): void },
): Promise<ServedChatFake> {
  const scheme = pki ? 'https://' : 'http://';
  const listener = (req: IncomingMessage, res: ServerResponse) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => {
      void (async () => {
        const headers = new Headers();
        for (const [name, value] of Object.entries(req.headers)) if (typeof value === 'string') headers.set(name, value);
        const body = chunks.length > 0 && req.method !== 'GET' && req.method !== 'HEAD' ? Buffer.concat(chunks) : null;
        const answer = await handle(new Request(scheme + (req.headers.host ?? '127.0.0.1') + req.url, { method: req.method!, headers, body }));
        const out = Buffer.from(await answer.arrayBuffer());
        res.writeHead(answer.status, Object.fromEntries(answer.headers));
        res.end(out);
      })().catch((err: unknown) => {
        res.writeHead(500);
        res.end(String(err));
      });
    });
  };
  const server: Server | PlainServer = pki ? createServer({ cert: pki.cert, key: pki.key }, listener) : createPlainServer(listener);
  const sockets = new Set<WebSocket>();
  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, stream, head) => {
    if (!socket || new URL(req.url ?? '/', 'https://x').pathname !== socket.path) return stream.destroy();
    wss.handleUpgrade(req, stream, head, (ws) => {
      sockets.add(ws);
      ws.on('close', () => sockets.delete(ws));
      socket.onSocket(ws);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    root: scheme + '127.0.0.1:' + port,
    sockets,
    close: () =>
      new Promise<void>((resolve) => {
        for (const ws of sockets) ws.terminate();
        wss.close();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
