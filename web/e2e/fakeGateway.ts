/**
 * A fake gateway for the feedback and survey routes and the company policy
 * route, on loopback: it records every body it receives and answers the
 * POST routes with a switchable outcome — 200, 400 (with an error body),
 * 429 (with Retry-After), 500, or no answer at all (the connection is cut).
 * GET /v1/policy?domain=… answers {domain, policy} from `policies`, where a
 * number stands for that status and a text for a raw body (a damaged
 * answer); a domain without an entry has no policy. The open-tracking
 * routes: GET /v1/px?i=<id> answers a 1 × 1 GIF and notes an open now, POST
 * /v1/pxstatus {ids} answers {status: {id: {opens, count}}} for the ids with
 * opens (a test may also put opens with their own times into `opens`).
 * Shared by unit and end-to-end tests.
 */
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { Buffer } from 'node:buffer';

export type GatewayAnswer = 200 | 400 | 429 | 500 | 'none';

export interface FakeGateway {
  url: string;
  received: { route: string; body: unknown }[];
  /** The answer for the next requests (default 200). */
  answer: GatewayAnswer;
  /** Per mail domain: the policy object, a status number, or a raw body text. */
  policies: Record<string, unknown>;
  /** The domains asked for on the policy route, in order. */
  policyRequests: string[];
  /** Opens per pixel id, in order. */
  opens: Record<string, { at: string; via?: string }[]>;
  /** The id lists asked for on the status route. */
  statusRequests: string[][];
  close(): Promise<void>;
}

export async function startFakeGateway(): Promise<FakeGateway> {
  const gateway: FakeGateway = { url: '', received: [], answer: 200, policies: {}, policyRequests: [], opens: {}, statusRequests: [], close: async () => undefined };
  const server = createServer((request: IncomingMessage, response: ServerResponse) => {
    const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Content-Type', 'Access-Control-Allow-Methods': 'GET, POST' };
    if (request.method === 'OPTIONS') {
      response.writeHead(204, cors).end();
      return;
    }
    const url = new URL(request.url ?? '/', 'http://127.0.0.1');
    if (request.method === 'GET' && url.pathname === '/v1/policy') {
      const domain = url.searchParams.get('domain') ?? '';
      gateway.policyRequests.push(domain);
      const entry = Object.hasOwn(gateway.policies, domain) ? gateway.policies[domain] : null;
      if (typeof entry === 'number') response.writeHead(entry, cors).end();
      else if (typeof entry === 'string') response.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(entry);
      else response.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify({ domain, policy: entry }));
      return;
    }
    if (request.method === 'GET' && url.pathname === '/v1/px') {
      const id = url.searchParams.get('i') ?? '';
      (gateway.opens[id] ??= []).push({ at: new Date().toISOString() });
      response.writeHead(200, { ...cors, 'Content-Type': 'image/gif' }).end(Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64'));
      return;
    }
    const route = /^\/v1\/(feedback|sus|pxstatus)$/.exec(request.url ?? '')?.[1];
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      if (!route || request.method !== 'POST') {
        response.writeHead(404, cors).end();
        return;
      }
      const answer = gateway.answer;
      if (answer === 'none') {
        request.socket.destroy();
        return;
      }
      let body: unknown = null;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        response.writeHead(400, { ...cors, 'Content-Type': 'application/json' }).end('{"error":"Ungültiges JSON"}');
        return;
      }
      if (route === 'pxstatus') {
        const ids = Array.isArray((body as { ids?: unknown })?.ids) ? ((body as { ids: unknown[] }).ids.filter((id) => typeof id === 'string') as string[]) : [];
        gateway.statusRequests.push(ids);
        const status: Record<string, unknown> = {};
        for (const id of ids) if (gateway.opens[id]?.length) status[id] = { opens: gateway.opens[id], count: gateway.opens[id]!.length };
        response.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify({ status }));
        return;
      }
      if (answer === 200) gateway.received.push({ route, body });
      const headers: Record<string, string> = { ...cors, 'Content-Type': 'application/json' };
      if (answer === 429) headers['Retry-After'] = '30';
      const text = answer === 200 ? '{"ok":true}' : answer === 400 ? '{"error":"Text zu kurz"}' : answer === 429 ? '{"error":"Zu viele Anfragen"}' : '{"error":"Interner Fehler"}';
      response.writeHead(answer, headers).end(text);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  gateway.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  gateway.close = () => new Promise<void>((resolve) => server.close(() => resolve()));
  return gateway;
}
