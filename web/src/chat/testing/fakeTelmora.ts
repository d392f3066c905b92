/**
 * A fake Telmora iT Caller ID service as a Request -> Response handler (for
 * unit tests, and served over https on loopback for the end-to-end tests):
 * pairing with one-time codes, number lookup, search, the call list and
 * dialling, with the service's German keys, {fehler} bodies, 401 for an
 * unknown or revoked token, 422 for a refused dial, and 429 with Retry-After.
 */

type Json = Record<string, unknown>;

export interface FakeTelmora {
  handle(request: Request): Promise<Response>;
  /** Valid codes and who they pair. */
  codes: Map<string, { name: string; kunde: string }>;
  /** Numbers (normalised) the CRM knows. */
  contacts: Map<string, { name: string; firma?: string; kundennummer?: string; url?: string }>;
  calls: Json[];
  /** Dial answers by normalised number; default {ok: true, weg: "webex"}. */
  dialAnswers: Map<string, { status: number; body: Json }>;
  /** Every request as path and body. */
  received: { path: string; body: unknown; authorization: string | null }[];
  revoke(): void;
  throttle(n: number, seconds: number): void;
}

export function createFakeTelmora(): FakeTelmora {
  const tokens = new Set<string>();
  let throttled = 0;
  let retry = 7;
  let issued = 0;
  const fake: FakeTelmora = {
    codes: new Map([['K7Q2M9', { name: 'Anna Admin', kunde: 'Firma GmbH' }]]),
    contacts: new Map(),
    calls: [],
    dialAnswers: new Map(),
    received: [],
    revoke: () => tokens.clear(),
    throttle: (n, seconds) => {
      throttled = n;
      retry = seconds;
    },
    async handle(request) {
      const url = new URL(request.url);
      const text = request.method === 'POST' ? await request.text() : '';
      let body: Json = {};
      try {
        body = text ? (JSON.parse(text) as Json) : {};
      } catch {
        return Response.json({ fehler: 'Ungültiges JSON' }, { status: 400 });
      }
      fake.received.push({ path: url.pathname + url.search, body, authorization: request.headers.get('authorization') });
      if (throttled > 0) {
        throttled -= 1;
        return Response.json({ fehler: 'Zu viele Anfragen' }, { status: 429, headers: { 'Retry-After': String(retry) } });
      }
      if (url.pathname === '/webex-app/koppeln' && request.method === 'POST') {
        const who = fake.codes.get(String(body.code ?? ''));
        if (!who) return Response.json({ fehler: 'Code unbekannt' }, { status: 404 });
        fake.codes.delete(String(body.code));
        const token = `tok-${++issued}`;
        tokens.add(token);
        return Response.json({ token, name: who.name, kunde: who.kunde });
      }
      const token = (request.headers.get('authorization') ?? '').replace(/^Bearer /, '');
      if (!tokens.has(token)) return Response.json({ fehler: 'Kopplung ungültig' }, { status: 401 });
      if (url.pathname === '/webex-app/kontakt') {
        const found = fake.contacts.get(url.searchParams.get('nummer') ?? '');
        return Response.json(found ? { treffer: true, kontakt: found, quelle: 'Odoo' } : { treffer: false });
      }
      if (url.pathname === '/webex-app/suche') {
        const q = (url.searchParams.get('q') ?? '').toLowerCase();
        const treffer = [...fake.contacts.entries()]
          .filter(([, c]) => c.name.toLowerCase().includes(q) || (c.firma ?? '').toLowerCase().includes(q))
          .map(([telefon, c]) => ({ ...c, telefon, quelleName: 'Odoo' }));
        return Response.json({ treffer });
      }
      if (url.pathname === '/webex-app/anrufe') return Response.json({ anrufe: fake.calls });
      if (url.pathname === '/api/waehlen' && request.method === 'POST') {
        const answer = fake.dialAnswers.get(String(body.nummer ?? ''));
        return Response.json(answer?.body ?? { ok: true, weg: 'webex' }, { status: answer?.status ?? 200 });
      }
      return Response.json({ fehler: 'Nicht gefunden' }, { status: 404 });
    },
  };
  return fake;
}
