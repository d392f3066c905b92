/**
 * Stand-ins for the gateway's push routes and Microsoft Graph's
 * subscriptions, answering as the real services do (404 for an unknown
 * group or a wrong secret, the gateway's limits of 20 devices and 4
 * subscriptions, Graph's error body). They take fetch requests, so the unit
 * tests call them in-process and the end-to-end tests serve them on
 * loopback.
 */

interface FakeGroup {
  kind: 'mail' | 'webex';
  secret: string;
  devices: Set<string>;
  subs: { id: string; rich: boolean; exp: number }[];
  flags: { reauth: string[]; removed: string[]; missed?: number };
}

function json(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

let counter = 0;
const hex32 = () => (++counter).toString(16).padStart(32, '0');

export class FakePushGateway {
  /** Routes that never answer (a hanging gateway). */
  readonly hang = new Set<string>();
  readonly groups = new Map<string, FakeGroup>();
  readonly calls: { route: string; body: Record<string, unknown> }[] = [];
  enabled = true;
  vapidPublic = 'BPfakeVapidKeyAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA';
  testStatus = 201;

  summary(group: FakeGroup, device?: unknown): Record<string, unknown> {
    return {
      devices: group.devices.size,
      registered: typeof device === 'string' && group.devices.has(device),
      subs: group.subs,
      flags: group.flags,
    };
  }

  /** For a served fake: a Request in, the answer out. */
  serve = async (request: Request): Promise<Response> => this.handle(request.url, { method: request.method, body: await request.text() });

  handle = async (url: string, init: RequestInit): Promise<Response> => {
    const route = new URL(url).pathname.replace(/^.*\/v1\//, '');
    const body = JSON.parse(String(init.body ?? '{}')) as Record<string, unknown>;
    this.calls.push({ route, body });
    if (this.hang.has(route)) return new Promise<Response>(() => undefined);
    if (route === 'pushconfig') return json(200, this.enabled ? { enabled: true, vapidPublic: this.vapidPublic } : { enabled: false });
    if (route === 'pushstatus') return json(200, { known: (body.groups as string[]).filter((g) => this.groups.has(g)) });
    if (route === 'pushregister' && body.group === undefined) {
      const id = hex32();
      const group: FakeGroup = { kind: body.kind as 'mail', secret: 'secret-' + id, devices: new Set(), subs: [], flags: { reauth: [], removed: [] } };
      group.devices.add((body.device as { id: string }).id);
      this.groups.set(id, group);
      const extra =
        body.kind === 'mail'
          ? { secret: group.secret, clientState: 'state-' + id, notifyUrl: 'https://gw.example/v1/pushgraph', lifecycleUrl: 'https://gw.example/v1/pushlifecycle' }
          : { secret: group.secret, webhookSecret: 'hook-' + id, targetUrl: 'https://gw.example/v1/pushwebex?g=' + id };
      return json(200, { group: id, ...this.summary(group, (body.device as { id: string }).id), ...extra });
    }
    const group = this.groups.get(String(body.group));
    if (!group || group.secret !== body.secret) return json(404, { error: 'Unbekannte Gruppe' });
    switch (route) {
      case 'pushregister': {
        if (group.devices.size >= 20) return json(409, { error: 'Zu viele Geräte' });
        group.devices.add((body.device as { id: string }).id);
        return json(200, { group: body.group, ...this.summary(group, (body.device as { id: string }).id) });
      }
      case 'pushupdate':
        if (Array.isArray(body.subs)) {
          if (body.subs.length > 4) return json(400, { error: 'Zu viele Abonnements' });
          group.subs = body.subs as FakeGroup['subs'];
        }
        if (body.clearFlags) group.flags = { reauth: [], removed: [] };
        return json(200, this.summary(group, body.device));
      case 'pushunregister':
        group.devices.delete(String(body.device));
        return json(200, this.summary(group, body.device));
      case 'pushdelete':
        this.groups.delete(String(body.group));
        return json(200, { ok: true });
      case 'pushtest':
        if (!group.devices.has(String(body.device))) return json(404, { error: 'Gerät unbekannt' });
        return json(200, { ok: this.testStatus < 300, status: this.testStatus });
      default:
        return json(404, { error: 'Unbekannte Route' });
    }
  };
}

export interface FakeSubscription {
  id: string;
  resource: string;
  changeType: string;
  clientState: string;
  expirationDateTime: string;
  includeResourceData?: boolean;
  encryptionCertificate?: string;
  encryptionCertificateId?: string;
  latestSupportedTlsVersion?: string;
}

/** Graph's changeType: a comma list of created, updated and deleted. */
function validChangeType(value: unknown): boolean {
  return typeof value === 'string' && value.split(',').every((part) => ['created', 'updated', 'deleted'].includes(part));
}

export class FakeGraphSubscriptions {
  readonly subs = new Map<string, FakeSubscription>();
  readonly calls: { method: string; path: string; body?: Record<string, unknown> }[] = [];
  token = 'graph-token';
  /** When set (the fake identity's issued tokens), any of them is accepted. */
  tokens: ReadonlySet<string> | undefined;
  failCreate = false;

  serve = async (request: Request): Promise<Response> =>
    this.handle(request.url, { method: request.method, headers: request.headers, ...(request.method === 'GET' || request.method === 'DELETE' ? {} : { body: await request.text() }) });

  handle = async (url: string, init: RequestInit): Promise<Response> => {
    const path = new URL(url).pathname.replace(/^\/v1\.0\//, '');
    const method = init.method ?? 'GET';
    const body = init.body ? (JSON.parse(String(init.body)) as Record<string, unknown>) : undefined;
    this.calls.push({ method, path, ...(body ? { body } : {}) });
    const auth = new Headers(init.headers).get('Authorization');
    const given = auth?.replace(/^Bearer /, '') ?? '';
    if (!(this.tokens ? this.tokens.has(given) : given === this.token)) return json(401, { error: { code: 'InvalidAuthenticationToken', message: 'Access token is empty.' } });
    if (method === 'POST' && path === 'subscriptions') {
      if (this.failCreate || !body || !validChangeType(body.changeType) || typeof body.clientState !== 'string' || body.latestSupportedTlsVersion !== 'v1_2') {
        return json(400, { error: { code: 'ValidationError', message: 'Subscription validation request failed.' } });
      }
      if (body.includeResourceData === true && (typeof body.encryptionCertificate !== 'string' || typeof body.encryptionCertificateId !== 'string')) {
        return json(400, { error: { code: 'ValidationError', message: 'encryptionCertificate is required.' } });
      }
      const id = 'sub-' + (++counter).toString();
      const sub = { id, ...(body as Omit<FakeSubscription, 'id'>) };
      this.subs.set(id, sub);
      return json(201, sub);
    }
    const match = /^subscriptions\/(.+)$/.exec(path);
    const sub = match ? this.subs.get(decodeURIComponent(match[1]!)) : undefined;
    if (!sub) return json(404, { error: { code: 'ResourceNotFound', message: 'The object was not found.' } });
    if (method === 'PATCH') {
      sub.expirationDateTime = String(body?.expirationDateTime);
      return json(200, sub);
    }
    if (method === 'DELETE') {
      this.subs.delete(sub.id);
      return new Response(null, { status: 204 });
    }
    return json(200, sub);
  };
}
