/**
 * The Graph subscriptions that make Microsoft call the gateway for new
 * inbox mail: a rich one (sender and subject, encrypted to the mailbox's
 * push certificate, at most a day long) and a plain one (only "new mail",
 * about a week long). Created, renewed and deleted here; the caller keeps
 * the list in the mailbox's registration.
 */
import { endpoint } from '../../core/endpoints.ts';
import { t } from '../../core/i18n.ts';
import type { MailPushRegistration, PushSubscriptionEntry } from './store.ts';
import { platformFetch } from './gateway.ts';

export const RICH_MINUTES = 1430;
export const PLAIN_MINUTES = 10070;
const INBOX = "me/mailFolders('inbox')/messages";
const RICH_RESOURCE = `${INBOX}?$select=subject,from,conversationId,receivedDateTime,importance`;

export interface GraphAccess {
  token(): Promise<string>;
  fetch?: (input: string, init: RequestInit) => Promise<Response>;
}

export class GraphSubscriptionGone extends Error {}

async function call(access: GraphAccess, method: string, path: string, body?: unknown): Promise<Record<string, unknown> | undefined> {
  const token = await access.token();
  const run = access.fetch ?? platformFetch;
  const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await run(`${endpoint('graphApi').replace(/\/+$/, '')}/v1.0/${path}`, {
    method,
    headers,
    ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
  });
  if (response.status === 404 && method !== 'POST') throw new GraphSubscriptionGone('gone');
  const text = await response.text();
  let answer: unknown;
  try {
    answer = text ? JSON.parse(text) : undefined;
  } catch {
    answer = undefined;
  }
  if (!response.ok) {
    const message = (answer as { error?: { message?: unknown } } | undefined)?.error?.message;
    throw new Error(
      typeof message === 'string' && message !== ''
        ? t('Microsoft: {text}', { text: message })
        : t('Microsoft antwortet nicht wie erwartet ({status})', { status: String(response.status) }),
    );
  }
  return answer as Record<string, unknown> | undefined;
}

function expiry(now: number, minutes: number): string {
  return new Date(now + minutes * 60_000).toISOString();
}

function entryFrom(answer: Record<string, unknown> | undefined, rich: boolean, fallbackExp: number): PushSubscriptionEntry {
  const id = answer?.id;
  if (typeof id !== 'string' || id === '') throw new Error(t('Microsoft antwortet nicht wie erwartet ({status})', { status: '200' }));
  const exp = typeof answer?.expirationDateTime === 'string' ? Math.floor(Date.parse(answer.expirationDateTime) / 1000) : NaN;
  return { id, rich, exp: Number.isFinite(exp) ? exp : Math.floor(fallbackExp / 1000) };
}

export async function createSubscription(access: GraphAccess, record: MailPushRegistration, rich: boolean, now: number): Promise<PushSubscriptionEntry> {
  const minutes = rich ? RICH_MINUTES : PLAIN_MINUTES;
  const body: Record<string, unknown> = {
    changeType: 'created',
    notificationUrl: record.notifyUrl,
    lifecycleNotificationUrl: record.lifecycleUrl,
    resource: rich ? RICH_RESOURCE : INBOX,
    expirationDateTime: expiry(now, minutes),
    clientState: record.clientState,
    latestSupportedTlsVersion: 'v1_2',
  };
  if (rich) {
    body.includeResourceData = true;
    body.encryptionCertificate = record.certificate;
    body.encryptionCertificateId = record.certId;
  }
  return entryFrom(await call(access, 'POST', 'subscriptions', body), rich, now + minutes * 60_000);
}

/** Renews to a full period from now; a subscription Graph no longer knows throws `GraphSubscriptionGone`. */
export async function renewSubscription(access: GraphAccess, entry: PushSubscriptionEntry, now: number): Promise<PushSubscriptionEntry> {
  const minutes = entry.rich ? RICH_MINUTES : PLAIN_MINUTES;
  const answer = await call(access, 'PATCH', `subscriptions/${encodeURIComponent(entry.id)}`, { expirationDateTime: expiry(now, minutes) });
  return entryFrom({ id: entry.id, ...(answer ?? {}) }, entry.rich, now + minutes * 60_000);
}

/** Deletes quietly: a gone or failing subscription is no reason to stop turning push off. */
export async function deleteSubscriptions(access: GraphAccess, ids: readonly string[]): Promise<void> {
  for (const id of ids) {
    try {
      await call(access, 'DELETE', `subscriptions/${encodeURIComponent(id)}`);
    } catch {
      // already gone or not ours to delete
    }
  }
}

/** Whether an entry is due: rich below 18 h left, plain below 4 days, or flagged for re-authorisation. */
export function renewalDue(entry: PushSubscriptionEntry, nowMs: number, reauth: ReadonlySet<string>): boolean {
  const left = entry.exp * 1000 - nowMs;
  return reauth.has(entry.id) || left < (entry.rich ? 18 * 3_600_000 : 4 * 86_400_000);
}
