// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TransientError } from '../../core/errors.ts';
import { ThrottleGate } from '../../store/planner.ts';
import {
  FallbackTransport,
  GatewayError,
  GatewayMissingTransport,
  NativeTransport,
  NativeTransportError,
  NativeUnavailableError,
  RemoteGateway,
  STICKY_MS,
  TEXT_GATEWAY_BUSY,
  discoverViaGateway,
  encodeMailAccountHeader,
  mailTransportFor,
  type MailCredentials,
  type MailErrorValue,
  type MailTransport,
} from './transports.ts';

const ACCOUNT: MailCredentials = {
  user: 'jörg@firma.example',
  email: 'jörg@firma.example',
  name: 'Jörg',
  pass: 'pässwort',
  imap: { host: 'imap.firma.example', port: 993, secure: true },
  smtp: { host: 'smtp.firma.example', port: 587, secure: false },
};

interface Sent {
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

/** A gateway that answers each request from the script, in order. */
function fakeGateway(...answers: (Response | Error)[]) {
  const sent: Sent[] = [];
  const fetchFn = async (url: string, init?: RequestInit) => {
    sent.push({ url, headers: { ...(init?.headers as Record<string, string>) }, body: JSON.parse(String(init?.body)) });
    const next = answers.shift() ?? new Response('{"ok":true}', { status: 200 });
    if (next instanceof Error) throw next;
    return next;
  };
  return { sent, fetchFn };
}

const json = (value: unknown, status = 200, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(value), { status, headers });

describe('RemoteGateway', () => {
  it('posts the body to <gateway>/v1/<route> with the account header only when an account is given', async () => {
    const { sent, fetchFn } = fakeGateway(json([{ path: 'INBOX' }]), json({ imap: {} }));
    const gateway = new RemoteGateway('https://gw.example/', fetchFn);
    await expect(gateway.call('folders', {}, ACCOUNT)).resolves.toEqual([{ path: 'INBOX' }]);
    await discoverViaGateway('https://gw.example', 'a@b.example', fetchFn, { ispdb: false });
    expect(sent[0]!.url).toBe('https://gw.example/v1/folders');
    const header = sent[0]!.headers['X-Mail-Account']!;
    const decoded = new TextDecoder().decode(Uint8Array.from(atob(header), (c) => c.charCodeAt(0)));
    expect(JSON.parse(decoded)).toEqual(ACCOUNT);
    expect(header).toBe(encodeMailAccountHeader(ACCOUNT));
    expect(sent[1]).toMatchObject({ url: 'https://gw.example/v1/discover', body: { email: 'a@b.example', ispdb: false } });
    expect(sent[1]!.headers['X-Mail-Account']).toBeUndefined();
  });

  it.each([
    ['503 with Retry-After', json({}, 503, { 'Retry-After': '120' }), TransientError, { retryAfterMs: 120_000, message: 'Mail-Gateway antwortet mit 503' }],
    ['503 without Retry-After', json({ error: 'Wartung' }, 503), TransientError, { message: 'Wartung' }],
    ['400 with an error text', json({ error: 'Ungültiger Ordnername' }, 400), GatewayError, { status: 400, message: 'Ungültiger Ordnername' }],
    ['500 without a body', new Response('kaputt', { status: 500 }), GatewayError, { status: 500, message: 'Mail-Gateway-Fehler 500' }],
    ['a failed fetch', new TypeError('Failed to fetch'), TransientError, { message: 'Mail-Gateway nicht erreichbar (Failed to fetch)' }],
  ])('maps %s', async (_label, answer, type, fields) => {
    const { fetchFn } = fakeGateway(answer);
    const error = await new RemoteGateway('https://gw.example', fetchFn).call('delta', { path: 'INBOX' }, ACCOUNT).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(type);
    expect(error).toMatchObject(fields);
    if (error instanceof TransientError && !('retryAfterMs' in fields)) expect(error.retryAfterMs).toBeUndefined();
  });

  it('blocks every route of the transport after a 429 and says how long', async () => {
    let now = 1_000_000;
    const gate = new ThrottleGate(() => now);
    const { sent, fetchFn } = fakeGateway(json({}, 429));
    const gateway = new RemoteGateway('https://gw.example', fetchFn, gate);
    const first = await gateway.call('body', {}, ACCOUNT).catch((e: unknown) => e);
    expect(first).toBeInstanceOf(TransientError);
    const backoff = (first as TransientError).retryAfterMs!;
    expect(backoff).toBeGreaterThan(0);
    now += 500;
    const second = await gateway.call('folders', {}, ACCOUNT).catch((e: unknown) => e);
    expect(second).toMatchObject({ text: TEXT_GATEWAY_BUSY, retryAfterMs: backoff - 500 });
    expect(sent).toHaveLength(1);
  });
});

function failure(kind: string, status = 502, retryAfterMs?: number): MailErrorValue {
  return { status, kind, message: `Fehler ${kind}`, ...(retryAfterMs !== undefined ? { retryAfterMs } : {}) };
}

describe('NativeTransport', () => {
  it.each([
    ['a route the native side does not serve', 'sieveget', undefined, 'route:sieveget'],
    ['an answer of kind unsupported', 'quota', failure('unsupported', 404), 'route:quota'],
    ['a missing command', 'delta', 'Unbekannter Befehl mail_call', 'Unbekannter Befehl mail_call'],
  ])('reports %s as NativeUnavailableError', async (_label, route, rejection, reason) => {
    const calls: string[] = [];
    const native = new NativeTransport(async (r) => {
      calls.push(r);
      throw rejection;
    });
    const error = await native.call(route, {}, ACCOUNT).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(NativeUnavailableError);
    expect((error as NativeUnavailableError).reason).toBe(reason);
    expect(calls).toEqual(route === 'sieveget' ? [] : [route]);
  });

  it('hands the MailError on and never calls without an account', async () => {
    const native = new NativeTransport(async () => Promise.reject(failure('auth', 401)));
    await expect(native.call('verify', {}, ACCOUNT)).rejects.toEqual(expect.any(NativeTransportError));
    await expect(native.call('verify', {}, ACCOUNT)).rejects.toMatchObject({ failure: { status: 401, kind: 'auth' } });
    await expect(native.call('verify', {})).rejects.toMatchObject({ reason: 'route:verify' });
  });
});

/** A native side and a gateway that record their calls; the native answer comes from `nativeAnswer`. */
function fallbackSetup(nativeAnswer: (route: string) => unknown) {
  let now = 5_000_000;
  const log: string[] = [];
  const changes: unknown[] = [];
  const native: MailTransport = {
    kind: 'native',
    call: async (route) => {
      log.push('native:' + route);
      const answer = nativeAnswer(route);
      if (answer instanceof Error) throw answer;
      return answer;
    },
  };
  const gateway: MailTransport = {
    kind: 'gateway',
    call: async (route) => {
      log.push('gateway:' + route);
      return { via: 'gateway' };
    },
  };
  const transport = new FallbackTransport(native, gateway, { now: () => now, onChange: (d) => changes.push(d) });
  return { transport, log, changes, advance: (ms: number) => (now += ms), now: () => now };
}

describe('FallbackTransport', () => {
  it('sends gateway-only routes to the gateway without becoming sticky', async () => {
    const { transport, log } = fallbackSetup(() => ({ ok: true }));
    await transport.call('sieveget', {}, ACCOUNT);
    expect(log).toEqual(['gateway:sieveget']);
    expect(transport.kind).toBe('native');
    expect(transport.diagnostics().calls).toEqual({ native: 0, gateway: 1 });
  });

  it('does not re-send a send after a connect failure but keeps the address on the gateway for 15 minutes', async () => {
    const { transport, log, advance } = fallbackSetup((route) =>
      route === 'send' ? new NativeTransportError(failure('connect')) : { upserted: [] },
    );
    const error = await transport.call('send', {}, ACCOUNT).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(TransientError);
    expect(error).toMatchObject({ message: 'Fehler connect' });
    await transport.call('delta', {}, ACCOUNT);
    advance(STICKY_MS - 1);
    await transport.call('delta', {}, ACCOUNT);
    advance(1);
    await transport.call('delta', {}, ACCOUNT);
    expect(log).toEqual(['native:send', 'gateway:delta', 'gateway:delta', 'native:delta']);
  });

  it('re-sends read routes at once and any route while the native side reports back-off', async () => {
    const { transport, log, now, changes } = fallbackSetup((route) =>
      route === 'folders'
        ? new NativeTransportError(failure('connect'))
        : new NativeTransportError(failure('connect', 502, 30_000)),
    );
    await expect(transport.call('folders', {}, ACCOUNT)).resolves.toEqual({ via: 'gateway' });
    transport.resetFallback();
    await expect(transport.call('createfolder', { name: 'x' }, ACCOUNT)).resolves.toEqual({ via: 'gateway' });
    expect(log).toEqual(['native:folders', 'gateway:folders', 'native:createfolder', 'gateway:createfolder']);
    expect(transport.diagnostics()).toEqual({
      active: 'gateway',
      fallbackReason: 'Fehler connect',
      fallbackUntil: now() + STICKY_MS,
      calls: { native: 2, gateway: 2 },
      lastNativeError: 'Fehler connect',
    });
    expect(changes).toHaveLength(3); // stick, reset, stick
  });

  it('never re-routes the credentials after a TLS failure', async () => {
    const { transport, log } = fallbackSetup(() => new NativeTransportError(failure('tls')));
    for (const route of ['createfolder', 'folders']) {
      const error = await transport.call(route, {}, ACCOUNT).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(TransientError);
    }
    expect(log).toEqual(['native:createfolder', 'native:folders']);
    expect(transport.kind).toBe('native');
  });

  it('passes auth, server and bad failures on as GatewayError and stays native', async () => {
    const { transport, log } = fallbackSetup(() => new NativeTransportError(failure('auth', 401)));
    const error = await transport.call('verify', {}, ACCOUNT).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(GatewayError);
    expect(error).toMatchObject({ status: 401, message: 'Fehler auth' });
    await transport.call('verify', {}, ACCOUNT).catch(() => undefined);
    expect(log).toEqual(['native:verify', 'native:verify']);
  });

  it('moves to the gateway when the native command is missing, but not for an unserved route', async () => {
    const { transport, log } = fallbackSetup((route) =>
      route === 'quota' ? new NativeUnavailableError('route:quota') : new NativeUnavailableError('kein Befehl'),
    );
    await transport.call('quota', {}, ACCOUNT);
    expect(transport.kind).toBe('native');
    await transport.call('body', {}, ACCOUNT);
    expect(transport.diagnostics()).toMatchObject({ active: 'gateway', fallbackReason: 'kein Befehl' });
    transport.resetFallback();
    expect(transport.diagnostics()).toEqual({ active: 'native', calls: { native: 2, gateway: 2 } });
    expect(log).toEqual(['native:quota', 'gateway:quota', 'native:body', 'gateway:body']);
  });
});

describe('mailTransportFor', () => {
  it('keeps one transport per address regardless of case; in a browser without gateway it is the missing one', async () => {
    const a = mailTransportFor('Anna@Firma.example');
    expect(mailTransportFor('anna@firma.example')).toBe(a);
    expect(a).toBe(GatewayMissingTransport);
    await expect(a.call('folders', {}, ACCOUNT)).rejects.toMatchObject({ name: 'ServerFeatureError' });
  });
});
