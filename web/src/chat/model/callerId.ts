/**
 * The client of the Telmora iT Caller ID service, which sits next to the
 * user's telephone system: pairing a device with a one-time code, looking
 * a number up in the user's CRM, searching contacts, the recent calls and
 * click-to-call. The wire keys are the service's own (German); a dial the
 * telephone system refuses is answered 422 with a reason, which is an
 * answer here, not an error. The transport is the CRM's (desktop HTTP
 * facility, on the web the gateway's pass-through).
 */
import { markText, withText } from '../../core/errors.ts';
import { isGatewayError, retryAfterMs, serviceError, TEXT_THROTTLED, TEXT_UNREACHABLE, transientError } from '../../business/model/crmFetch.ts';
import type { ConnectorFetch, ConnectorResponse } from '../../business/model/types.ts';

export const PHONE_PROVIDER = 'Telmora iT Caller ID';
export const TEXT_CODE_UNKNOWN = markText('Der Code ist unbekannt oder abgelaufen. Bitte im Portal einen neuen erzeugen.');
export const TEXT_PAIRING_EXPIRED = markText('Telmora iT Caller ID: Die Kopplung gilt nicht mehr – bitte mit einem neuen Code verbinden.');
const TEXT_STATUS_DETAILS = markText('{provider} antwortet mit {status}: {details}');
const TEXT_STATUS = markText('{provider} antwortet mit {status}');

export interface CallerIdHit {
  name: string;
  company?: string;
  customerNumber?: string;
  url?: string;
  phone?: string;
  source?: string;
}

export interface PhoneCall {
  at: string;
  direction: 'in' | 'out';
  answered: boolean;
  missed: boolean;
  durationSec: number;
  number: string;
  name?: string;
  company?: string;
}

export interface DialResult {
  ok: boolean;
  via?: string;
  reason?: string;
}

export interface Pairing {
  token: string;
  name: string;
  company: string;
}

/** The number to dial: digits and a leading "+" only, without a "tel:" in front. */
export function normalizeDialNumber(text: string): string {
  const kept = String(text ?? '').trim().replace(/^tel:/i, '').replace(/[^\d+]/g, '');
  const digits = kept.replace(/\+/g, '');
  return kept.startsWith('+') ? '+' + digits : digits;
}

type Json = Record<string, unknown>;

async function jsonOf(response: ConnectorResponse): Promise<Json | null> {
  try {
    const value: unknown = JSON.parse(await response.text());
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Json) : null;
  } catch {
    return null;
  }
}

function textOf(value: unknown): string | undefined {
  if (typeof value === 'string') return value.trim() === '' ? undefined : value;
  if (typeof value === 'number') return String(value);
  return undefined;
}

function hitOf(raw: Json, source: unknown): CallerIdHit | null {
  const name = textOf(raw.name);
  if (!name) return null;
  const hit: CallerIdHit = { name };
  const company = textOf(raw.firma);
  const number = textOf(raw.kundennummer);
  const url = textOf(raw.url);
  const phone = textOf(raw.telefon);
  const from = textOf(source);
  if (company) hit.company = company;
  if (number) hit.customerNumber = number;
  if (url) hit.url = url;
  if (phone) hit.phone = phone;
  if (from) hit.source = from;
  return hit;
}

function trimBase(base: string): string {
  return base.replace(/\/+$/, '');
}

/** A failed request: the web build's own gateway errors as they are, anything else as unreachable. */
function unreachable(err: unknown): Error {
  if (isGatewayError(err)) return err as Error;
  return transientError(TEXT_UNREACHABLE, { provider: PHONE_PROVIDER, details: err instanceof Error ? err.message : String(err) });
}

export class CallerIdClient {
  constructor(
    private readonly token: string,
    private readonly fetcher: ConnectorFetch,
    private readonly base: string,
  ) {}

  /** Pairs this device with a code from the portal. */
  static async pair(code: string, deviceLabel: string, fetcher: ConnectorFetch, base: string): Promise<Pairing> {
    let response: ConnectorResponse;
    try {
      response = await fetcher(trimBase(base) + '/webex-app/koppeln', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
        body: JSON.stringify({ code: code.trim().toUpperCase(), geraet: deviceLabel }),
      });
    } catch (err) {
      throw unreachable(err);
    }
    const json = await jsonOf(response);
    const token = textOf(json?.token);
    if (!response.ok || !json || json.fehler !== undefined || !token) throw withText(new Error(), TEXT_CODE_UNKNOWN);
    return { token, name: textOf(json.name) ?? '', company: textOf(json.kunde) ?? '' };
  }

  private async request(path: string, body?: Json, acceptStatus?: number): Promise<Json | null> {
    const headers: Record<string, string> = { Authorization: `Bearer ${this.token}`, Accept: 'application/json' };
    if (body) headers['Content-Type'] = 'application/json';
    let response: ConnectorResponse;
    try {
      response = await this.fetcher(trimBase(this.base) + path, {
        method: body ? 'POST' : 'GET',
        headers,
        ...(body ? { body: JSON.stringify(body) } : {}),
      });
    } catch (err) {
      throw unreachable(err);
    }
    if (response.ok || response.status === acceptStatus) return jsonOf(response);
    if (response.status === 401) throw serviceError(TEXT_PAIRING_EXPIRED, {}, 401);
    if (response.status === 429) {
      throw transientError(TEXT_THROTTLED, { provider: PHONE_PROVIDER }, retryAfterMs(response.headers.get('Retry-After')));
    }
    const details = textOf((await jsonOf(response))?.fehler);
    throw details
      ? serviceError(TEXT_STATUS_DETAILS, { provider: PHONE_PROVIDER, status: response.status, details }, response.status)
      : serviceError(TEXT_STATUS, { provider: PHONE_PROVIDER, status: response.status }, response.status);
  }

  async lookup(number: string): Promise<CallerIdHit | null> {
    const json = await this.request('/webex-app/kontakt?nummer=' + encodeURIComponent(normalizeDialNumber(number)));
    if (json?.treffer !== true || typeof json.kontakt !== 'object' || json.kontakt === null) return null;
    return hitOf(json.kontakt as Json, json.quelle);
  }

  async search(query: string): Promise<CallerIdHit[]> {
    const q = query.trim();
    if (q.length < 3) return [];
    const json = await this.request('/webex-app/suche?q=' + encodeURIComponent(q));
    const list = Array.isArray(json?.treffer) ? (json.treffer as unknown[]) : [];
    return list
      .map((raw) => (typeof raw === 'object' && raw !== null ? hitOf(raw as Json, (raw as Json).quelleName) : null))
      .filter((hit): hit is CallerIdHit => hit !== null);
  }

  async calls(): Promise<PhoneCall[]> {
    const json = await this.request('/webex-app/anrufe');
    const list = Array.isArray(json?.anrufe) ? (json.anrufe as Json[]) : [];
    return list
      .filter((raw) => typeof raw === 'object' && raw !== null)
      .map((raw) => {
        const direction = raw.richtung === 'aus' ? 'out' : 'in';
        const answered = raw.angenommen === true;
        const call: PhoneCall = {
          at: textOf(raw.zeit) ?? '',
          direction,
          answered,
          missed: direction === 'in' && !answered,
          durationSec: typeof raw.dauer === 'number' ? raw.dauer : 0,
          number: textOf(raw.anzeige) ?? '',
        };
        const name = textOf(raw.name);
        const company = textOf(raw.firma);
        if (name) call.name = name;
        if (company) call.company = company;
        return call;
      })
      .sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
  }

  async dial(number: string, name?: string): Promise<DialResult> {
    const json = await this.request('/api/waehlen', { nummer: normalizeDialNumber(number), ...(name ? { name } : {}) }, 422);
    const result: DialResult = { ok: json?.ok === true };
    const via = textOf(json?.weg);
    const reason = textOf(json?.grund);
    if (via) result.via = via;
    if (reason) result.reason = reason;
    return result;
  }
}
