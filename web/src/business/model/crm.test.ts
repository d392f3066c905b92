import { afterEach, describe, expect, it, vi } from 'vitest';
import { TransientError, errorText } from '../../core/errors.ts';
import { CombinedCrm, TEXT_UNKNOWN_SYSTEM } from './combined.ts';
import { GatewayRefusalError, createCrmFetch, crmFetch, gatewayAnswer } from './crmFetch.ts';
import { crmDay, dueTaskSummary, escapeLike, linkedInProfileUrl, mailAsCrmText, saveContactTargets } from './helpers.ts';
import type { ConnectorFetch, CrmConnector, CrmContact, CrmTask } from './types.ts';

const answer = (status: number, body = '', headers: Record<string, string> = {}): ConnectorFetch =>
  async () => new Response(status === 204 ? null : body, { status, headers });

describe('crmFetch', () => {
  it.each([
    { retryAfter: '7', ms: 7000 },
    { retryAfter: '0', ms: 2000 },
    { retryAfter: undefined, ms: 2000 },
    { retryAfter: 'morgen', ms: 2000 },
  ])('a 429 with Retry-After $retryAfter waits $ms ms', async ({ retryAfter, ms }) => {
    const failure = await crmFetch(answer(429, '{}', retryAfter ? { 'Retry-After': retryAfter } : {}), 'Pipedrive', 'https://x.example/a').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TransientError);
    expect((failure as TransientError).retryAfterMs).toBe(ms);
    expect((failure as Error).message).toBe('Pipedrive drosselt gerade die Abrufe – bitte gleich noch einmal versuchen');
  });

  it.each([
    { status: 401, body: '', text: 'X lehnt den API-Schlüssel ab – Schlüssel und Berechtigungen prüfen' },
    { status: 403, body: '{"message":"nope"}', text: 'X lehnt den API-Schlüssel ab – Schlüssel und Berechtigungen prüfen' },
    { status: 422, body: '{"message":"Feld fehlt"}', text: 'X antwortet mit 422: Feld fehlt' },
    { status: 400, body: '{"error":"Dieser Dienst wird nicht unterstützt"}', text: 'X antwortet mit 400: Dieser Dienst wird nicht unterstützt' },
    { status: 409, body: '{"error":{"message":"doppelt"}}', text: 'X antwortet mit 409: doppelt' },
    { status: 400, body: '{"messages":[{"message":"erstes"}]}', text: 'X antwortet mit 400: erstes' },
    { status: 500, body: '<html>oops</html>', text: 'X antwortet mit 500' },
  ])('status $status gives "$text" and carries the status', async ({ status, body, text }) => {
    const failure = (await crmFetch(answer(status, body), 'X', 'https://x.example/a').catch((e: unknown) => e)) as Error & { status?: number };
    expect(failure.message).toBe(text);
    expect(failure.status).toBe(status);
  });

  it('204 and an empty 200 are null; JSON is parsed; the caller’s headers win', async () => {
    expect(await crmFetch(answer(204), 'X', 'https://x.example')).toBeNull();
    expect(await crmFetch(answer(200, '  '), 'X', 'https://x.example')).toBeNull();
    const seen: Record<string, string>[] = [];
    const fetcher: ConnectorFetch = async (_url, init) => {
      seen.push(init?.headers ?? {});
      return new Response('{"a":1}');
    };
    expect(await crmFetch(fetcher, 'X', 'https://x.example', { body: { q: 1 }, headers: { Accept: 'text/plain' } })).toEqual({ a: 1 });
    expect(seen[0]).toEqual({ Accept: 'text/plain', 'Content-Type': 'application/json' });
  });

  it('a thrown fetch is a transient error naming the network', async () => {
    const failure = await crmFetch(async () => Promise.reject(new TypeError('connection refused')), 'HubSpot', 'https://x.example').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TransientError);
    expect((failure as Error).message).toBe('HubSpot ist nicht erreichbar – Netzwerk prüfen (connection refused)');
    expect((failure as TransientError).retryAfterMs).toBeUndefined();
  });

  describe('on the web', () => {
    afterEach(() => vi.unstubAllGlobals());

    it.each([
      { status: 400, body: '{"error":"Dieser Dienst wird nicht unterstützt"}', refused: 'Dieser Dienst wird nicht unterstützt' },
      { status: 400, body: '{"error":"Nur Odoo-Standardaufrufe sind erlaubt"}', refused: 'Nur Odoo-Standardaufrufe sind erlaubt' },
      // The vendor's own 400s and other statuses pass unchanged, their body still readable.
      { status: 400, body: '{"error":"Feld fehlt"}', refused: null },
      { status: 400, body: 'Dieser Dienst wird nicht unterstützt', refused: null },
      { status: 502, body: '{"error":"Dieser Dienst wird nicht unterstützt"}', refused: null },
      { status: 200, body: '{"ok":true}', refused: null },
    ])('the gateway answers $status $body: refused $refused', async ({ status, body, refused }) => {
      const result = await gatewayAnswer(new Response(body, { status })).catch((e: unknown) => e);
      if (refused) {
        expect(result).toBeInstanceOf(GatewayRefusalError);
        expect(errorText(result).text).toBe(refused);
      } else {
        expect(await (result as Response).text()).toBe(body);
      }
    });

    it("the gateway's refusal reaches the caller as it is, not as an unreachable vendor", async () => {
      const failure = await crmFetch(async () => Promise.reject(new GatewayRefusalError('Dieser Dienst wird nicht unterstützt')), 'X', 'https://x.example').catch((e: unknown) => e);
      expect(failure).not.toBeInstanceOf(TransientError);
      expect((failure as Error).message).toBe('Dieser Dienst wird nicht unterstützt');
    });

    it('without a gateway nothing is sent and the feature error comes back', async () => {
      const sent = vi.fn();
      vi.stubGlobal('fetch', sent);
      const failure = await crmFetch(createCrmFetch(), 'Pipedrive', 'https://api.pipedrive.com/v1/persons').catch((e: unknown) => e);
      expect(errorText(failure).text).toBe('Diese Funktion braucht den Quorvel-Server, der in dieser Version nicht eingerichtet ist.');
      expect(sent).not.toHaveBeenCalled();
    });
  });
});

const contact = (partnerId: number | string, extra: Partial<CrmContact> = {}): CrmContact => ({ partnerId, name: 'N' + partnerId, email: 'a@b.example', url: '', openLeads: [], ...extra });

function system(label: string, members: Partial<CrmConnector> & { kind?: string } = {}): CrmConnector {
  return { label, ...members } as CrmConnector;
}

describe('CombinedCrm', () => {
  it('of one connector is that connector, with its own ids', async () => {
    const only = system('Odoo', { findContact: async () => contact(5) });
    expect(CombinedCrm.of([only])).toBe(only);
    expect(CombinedCrm.of([])).toBeNull();
  });

  it('prefers the CRM over an accounting system listed first and appends the accounting invoices', async () => {
    const invoice = (id: number) => ({ id, name: 'R' + id, url: '', amount: '1 €' });
    const crm = CombinedCrm.of([
      system('Lexware Office', { kind: 'lexware', findContact: async () => contact(1, { openInvoices: [invoice(1)] }) }),
      system('Pipedrive', { kind: 'pipedrive', findContact: async () => contact(2, { openInvoices: [invoice(2)] }), logEmail: async () => ({ duplicate: false }) }),
    ])!;
    const found = (await crm.findContact!('a@b.example'))!;
    expect(found).toMatchObject({ partnerId: '1::2', source: 'Pipedrive', sourceKind: 'pipedrive', actions: { log: true, lead: false, linkedin: false } });
    expect(found.openInvoices!.map((i) => i.id)).toEqual([1, 2]);
  });

  it('hides one failure among misses and throws the first when all fail', async () => {
    const fails = (text: string) => async () => Promise.reject(new Error(text));
    const mixed = CombinedCrm.of([system('A', { findContact: fails('A kaputt') }), system('B', { findContact: async () => null })])!;
    expect(await mixed.findContact!('x@y.example')).toBeNull();
    const broken = CombinedCrm.of([system('A', { findContact: fails('A kaputt') }), system('B', { findContact: fails('B kaputt') })])!;
    await expect(broken.findContact!('x@y.example')).rejects.toThrow('A kaputt');
  });

  it.each([
    { id: '12::34', index: 12, passed: 34 },
    { id: '12::1234567890123456', index: 12, passed: '1234567890123456' },
    { id: '0::abc::d', index: 0, passed: 'abc::d' },
  ])('routes $id to connector $index with $passed', async ({ id, index, passed }) => {
    const got: unknown[] = [];
    const list = Array.from({ length: 13 }, (_, n) => system('S' + n, { logEmail: async (pid) => (got.push([n, pid]), { duplicate: false }) }));
    await CombinedCrm.of(list)!.logEmail!(id, {} as never);
    expect(got).toEqual([[index, passed]]);
  });

  it.each(['34', '::34', '99::1', 'x::1'])('an id %s that names no system gives the reload text', async (id) => {
    const crm = CombinedCrm.of([system('A', { logEmail: async () => ({ duplicate: false }) }), system('B')])!;
    const failure = await crm.logEmail!(id, {} as never).catch((e: unknown) => e);
    expect(errorText(failure).text).toBe(TEXT_UNKNOWN_SYSTEM);
  });

  it('a routed system without the method says so with its label', async () => {
    const crm = CombinedCrm.of([system('A'), system('WISO MeinBüro')])!;
    await expect(crm.logEmail!('1::5', {} as never)).rejects.toThrow('WISO MeinBüro kann keine Mails ablegen.');
    expect(crm.logNote).toBeUndefined();
  });

  it('merges searches round-robin without repeating an address', async () => {
    const hits = (prefix: string) => async () => [
      { name: 'Same', email: 'SAME@x.example', companyName: null },
      ...[1, 2, 3].map((n) => ({ name: prefix + n, email: `${prefix}${n}@x.example`, companyName: null })),
    ];
    const crm = CombinedCrm.of([system('A', { searchContacts: hits('a') }), system('B', { searchContacts: hits('b') })])!;
    const found = await crm.searchContacts!('xy', 8);
    expect(found.map((h) => `${h.email}/${h.source}`)).toEqual([
      'SAME@x.example/A', 'a1@x.example/A', 'b1@x.example/B', 'a2@x.example/A', 'b2@x.example/B', 'a3@x.example/A', 'b3@x.example/B',
    ]);
  });

  it('dueTasks lists the failed system, and throws when the only one fails', async () => {
    const task: CrmTask = { id: '7', subject: 'Anrufen', due_on: crmDay(0), note: null };
    const fine = system('Odoo', { dueTasks: async () => ({ summary: '', data: [task] }) });
    const broken = system('Pipedrive', { kind: 'pipedrive', dueTasks: async () => Promise.reject(new Error('weg')) });
    const list = await CombinedCrm.of([fine, broken])!.dueTasks!();
    expect(list.data.map((t) => [t.id, t.source])).toEqual([['0::7', 'Odoo']]);
    expect(list.failed).toEqual(['Pipedrive']);
    await expect(CombinedCrm.of([broken, system('Lexware Office', { kind: 'lexware' })])!.dueTasks!()).rejects.toThrow('weg');
  });

  it('gives the providers that store contacts', () => {
    const a = system('A', { saveContact: async () => ({ id: 1, created: true }) });
    expect(saveContactTargets(CombinedCrm.of([a, system('B')]))).toEqual([a]);
    expect(saveContactTargets(null)).toEqual([]);
  });
});

describe('shared helpers', () => {
  it('dueTaskSummary counts yesterday, today and later, sorted; nothing is "Nichts steht an."', () => {
    const now = new Date(2026, 11, 17, 9);
    const tasks = [crmDay(3, now), crmDay(-1, now), crmDay(0, now)].map((due_on, n) => ({ id: String(n), subject: 'T' + n, due_on, note: null }));
    const list = dueTaskSummary(tasks, now);
    expect(list.summary).toBe('1 überfällig, 1 heute, 1 demnächst.');
    expect(list.data.map((t) => [t.due_on, t.overdue])).toEqual([['2026-12-16', true], ['2026-12-17', false], ['2026-12-20', false]]);
    expect(dueTaskSummary([], now).summary).toBe('Nichts steht an.');
  });

  it.each([
    ['linkedin.com/in/anna-b', 'https://www.linkedin.com/in/anna-b'],
    ['https://de.linkedin.com/in/anna-b/?trk=x', 'https://www.linkedin.com/in/anna-b'],
    ['http://www.linkedin.com/COMPANY/firma#about', 'https://www.linkedin.com/company/firma'],
    ['https://evil.example/linkedin.com/in/x', null],
    ['https://www.linkedin.com/feed/', null],
    ['javascript:alert(1)//linkedin.com/in/x', null],
  ])('linkedInProfileUrl(%s) is %s', (text, url) => {
    expect(linkedInProfileUrl(text)).toBe(url);
  });

  it('escapes LIKE wildcards and the backslash', () => {
    expect(escapeLike('50%_a\\b')).toBe('50\\%\\_a\\\\b');
  });

  it('turns an HTML body into text and a plain body into escaped HTML', () => {
    expect(mailAsCrmText({ preview: '' }, { contentType: 'html', content: '<style>p{}</style><p>Hallo&nbsp;Welt</p><p>A<br>B</p>\n\n\n' })).toEqual({
      html: '<style>p{}</style><p>Hallo&nbsp;Welt</p><p>A<br>B</p>\n\n\n',
      text: 'Hallo Welt\n\nA\nB',
    });
    expect(mailAsCrmText({ preview: 'Vorschau' }).text).toBe('Vorschau');
    expect(mailAsCrmText({ preview: '' }, { contentType: 'text', content: 'a < b & "c"\nd' }).html).toBe('a &lt; b &amp; &quot;c&quot;<br>d');
  });
});
