/**
 * A fake AI provider on loopback that speaks both wire families the program
 * uses: the OpenAI-compatible API (GET /v1/models, POST /v1/chat/completions
 * streamed as server-sent events) and the Anthropic Messages API (POST
 * /v1/messages streamed as named events, error bodies of the documented
 * shape). Every request is recorded. The answer is scripted per test: the
 * text pieces, an optional leading think block, non-JSON lines, data lines
 * cut across separate TCP writes, a status with its error body, 429 with
 * Retry-After, an answer without body. CORS preflights are answered, as a
 * provider that allows browser access does. Shared by unit and end-to-end
 * tests.
 */
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { Buffer } from 'node:buffer';

export interface FakeAiRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
}

export interface FakeAiScript {
  /** The streamed answer, one SSE event per piece. */
  pieces: string[];
  /** Sent as its own pieces before the answer. */
  think?: string;
  /** Lines that are no JSON, mixed into the stream. */
  junkLines?: boolean;
  /** Each data line goes out in two TCP writes, cut in its middle. */
  splitLines?: boolean;
  /** A status instead of the stream (with the provider's error body), or 'bodyless' for 204. */
  status?: number | 'bodyless';
  retryAfter?: string;
  /** A piece sent after "[DONE]": the end of the stream, not that line, ends the answer. */
  afterDone?: string;
  /** Milliseconds between the two writes of a cut line (2 unless given; 0 still yields). */
  pauseMs?: number;
  /** For Anthropic: the final stop reason ("end_turn" unless given). */
  stopReason?: string;
  /** For Anthropic 400: the error message. */
  errorMessage?: string;
}

export interface FakeAi {
  url: string;
  requests: FakeAiRequest[];
  models: string[];
  modelsStatus: number;
  script: FakeAiScript;
  /** Only the completion requests (chat and messages), in order. */
  completions(): FakeAiRequest[];
  close(): Promise<void>;
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
};

const pause = (ms = 2) => new Promise((resolve) => setTimeout(resolve, ms));

async function writeLine(response: ServerResponse, line: string, split: boolean, ms?: number): Promise<void> {
  if (split && line.length > 4) {
    const cut = Math.floor(line.length / 2);
    response.write(line.slice(0, cut));
    await pause(ms);
    response.write(line.slice(cut));
    await pause(ms);
  } else {
    response.write(line);
  }
}

function openAiError(status: number): string {
  const kinds: Record<number, string> = { 401: 'invalid_api_key', 404: 'model_not_found', 429: 'rate_limit_exceeded' };
  return JSON.stringify({ error: { message: `fake error ${status}`, type: 'invalid_request_error', code: kinds[status] ?? 'server_error' } });
}

function anthropicError(status: number, message?: string): string {
  const kinds: Record<number, string> = {
    400: 'invalid_request_error',
    401: 'authentication_error',
    403: 'permission_error',
    429: 'rate_limit_error',
  };
  return JSON.stringify({ type: 'error', error: { type: kinds[status] ?? 'api_error', message: message ?? `fake error ${status}` } });
}

async function chat(fake: FakeAi, response: ServerResponse): Promise<void> {
  const script = fake.script;
  if (script.status === 'bodyless') return void response.writeHead(204, CORS).end();
  if (script.status) {
    response.writeHead(script.status, { ...CORS, 'Content-Type': 'application/json', ...(script.retryAfter ? { 'Retry-After': script.retryAfter } : {}) });
    return void response.end(openAiError(script.status));
  }
  response.writeHead(200, { ...CORS, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  const split = script.splitLines === true;
  const pieces = [...(script.think ? ['<think>', script.think, '</think>'] : []), ...script.pieces];
  for (const [index, piece] of pieces.entries()) {
    if (script.junkLines && index === 1) await writeLine(response, ': keep-alive\n\ndata: not json at all\n\n', split, script.pauseMs);
    const chunk = { id: 'chatcmpl-1', object: 'chat.completion.chunk', choices: [{ index: 0, delta: { content: piece }, finish_reason: null }] };
    await writeLine(response, `data: ${JSON.stringify(chunk)}\n\n`, split, script.pauseMs);
  }
  await writeLine(response, `data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] })}\n\n`, split, script.pauseMs);
  await writeLine(response, 'data: [DONE]\n\n', split, script.pauseMs);
  if (script.afterDone) {
    await writeLine(response, `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: script.afterDone } }] })}\n\n`, split, script.pauseMs);
  }
  response.end();
}

async function messages(fake: FakeAi, response: ServerResponse): Promise<void> {
  const script = fake.script;
  if (script.status && script.status !== 'bodyless') {
    response.writeHead(script.status, {
      ...CORS,
      'Content-Type': 'application/json',
      ...(script.retryAfter ? { 'Retry-After': script.retryAfter } : {}),
    });
    return void response.end(anthropicError(script.status, script.errorMessage));
  }
  response.writeHead(200, { ...CORS, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  const send = (event: string, data: unknown) => writeLine(response, `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`, script.splitLines === true);
  await send('message_start', {
    type: 'message_start',
    message: { id: 'msg_fake', type: 'message', role: 'assistant', content: [], model: 'claude-fake', stop_reason: null, stop_sequence: null, usage: { input_tokens: 12, output_tokens: 1 } },
  });
  await send('content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } });
  await send('ping', { type: 'ping' });
  for (const piece of script.pieces) await send('content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: piece } });
  await send('content_block_stop', { type: 'content_block_stop', index: 0 });
  await send('message_delta', { type: 'message_delta', delta: { stop_reason: script.stopReason ?? 'end_turn', stop_sequence: null }, usage: { output_tokens: script.pieces.length } });
  await send('message_stop', { type: 'message_stop' });
  response.end();
}

export async function startFakeAi(): Promise<FakeAi> {
  const fake: FakeAi = {
    url: '',
    requests: [],
    models: ['fake-large', 'fake-small'],
    modelsStatus: 200,
    script: { pieces: ['Hallo'] },
    completions: () => fake.requests.filter((r) => r.path.endsWith('/chat/completions') || r.path.endsWith('/messages')),
    close: async () => undefined,
  };
  const server = createServer((request: IncomingMessage, response: ServerResponse) => {
    if (request.method === 'OPTIONS') return void response.writeHead(204, CORS).end();
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname;
      const text = Buffer.concat(chunks).toString('utf8');
      let body: unknown = text;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        // kept as text
      }
      fake.requests.push({ method: request.method ?? '', path, headers: request.headers, body });
      if (request.method === 'GET' && path === '/v1/models') {
        if (fake.modelsStatus !== 200) return void response.writeHead(fake.modelsStatus, { ...CORS, 'Content-Type': 'application/json' }).end(openAiError(fake.modelsStatus));
        response.writeHead(200, { ...CORS, 'Content-Type': 'application/json' });
        return void response.end(JSON.stringify({ object: 'list', data: fake.models.map((id) => ({ id, object: 'model', owned_by: 'fake' })) }));
      }
      if (request.method === 'POST' && path === '/v1/chat/completions') return void chat(fake, response);
      if (request.method === 'POST' && path === '/v1/messages') return void messages(fake, response);
      response.writeHead(404, CORS).end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  fake.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return fake;
}
