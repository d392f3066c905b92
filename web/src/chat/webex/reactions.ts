/**
 * Webex reactions as the conversation service keeps them: each reaction
 * name is stored only as a fingerprint (HMAC-SHA-256 keyed with the message
 * uuid over the room's content key, the uuid and the name), so reading them
 * means computing the fingerprint of every known name with the key and
 * matching. Pure functions over the service's answers; the client does the
 * requests and the caching.
 */
import type { ChatReaction } from '../types.ts';
import type { WebexKey, WebexKeyProvider } from './sdk.ts';

/** Emoji -> Webex reaction name. */
export const WEBEX_REACTIONS: Record<string, string> = { '👍': 'thumbsup', '❤': 'heart', '😆': 'haha', '😄': 'smiley', '🎉': 'celebrate', '😕': 'confused', '😢': 'sad' };
const EMOJI_OF: Record<string, string> = Object.fromEntries(Object.entries(WEBEX_REACTIONS).map(([emoji, name]) => [name, name === 'heart' ? '❤️' : emoji]));

/** The Webex name of an emoji (a variation selector ignored), or undefined. */
export function webexReactionName(emoji: string): string | undefined {
  return WEBEX_REACTIONS[emoji.replace(/\uFE0F/g, '')];
}

const encoder = new TextEncoder();

/** The fingerprint under which the service stores reaction `name` on message `messageUuid`. */
export async function reactionFingerprint(key: WebexKey, messageUuid: string, name: string): Promise<string> {
  const hmacKey = await crypto.subtle.importKey('raw', encoder.encode(messageUuid), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  const data = JSON.stringify({ k: key.k, kid: key.kid, kty: key.kty }) + messageUuid + name;
  const mac = new Uint8Array(await crypto.subtle.sign('HMAC', hmacKey, encoder.encode(data)));
  return Array.from(mac, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

interface SummaryEntry {
  hmac?: string;
  count?: number;
  users?: (string | { id?: string })[];
}

export interface WxActivity {
  id?: string;
  published?: string;
  encryptionKeyUrl?: string;
  parent?: { id?: string; type?: string };
  object?: { reactions?: SummaryEntry[] };
}

/** A conversation as the read-status query returns it with its latest activities. */
export interface WxSnapshot {
  encryptionKeyUrl?: string;
  activities?: { items?: WxActivity[] };
}

/** The reactions of the snapshot's summaries on the given messages (by uuid); messages without any are absent. */
export async function snapshotReactions(snapshot: WxSnapshot, messageUuids: Set<string>, keys: WebexKeyProvider, ownUuid: string): Promise<Map<string, ChatReaction[]>> {
  const items = snapshot.activities?.items ?? [];
  const keyUrls = new Map<string, string>();
  for (const item of items) if (item.id && item.encryptionKeyUrl) keyUrls.set(item.id, item.encryptionKeyUrl);
  const latest = new Map<string, WxActivity>();
  for (const item of items) {
    const parent = item.parent?.type === 'reactionSummary' ? item.parent.id : undefined;
    if (!parent) continue;
    const before = latest.get(parent);
    if (!before || (item.published ?? '') > (before.published ?? '')) latest.set(parent, item);
  }
  const out = new Map<string, ChatReaction[]>();
  for (const [parent, summary] of latest) {
    if (!messageUuids.has(parent)) continue;
    const keyUrl = keyUrls.get(parent) ?? snapshot.encryptionKeyUrl;
    if (!keyUrl) continue;
    const key = await keys(keyUrl);
    const names = new Map<string, string>();
    for (const name of Object.values(WEBEX_REACTIONS)) names.set(await reactionFingerprint(key, parent, name), name);
    const reactions = (summary.object?.reactions ?? []).flatMap((entry): ChatReaction[] => {
      const name = entry.hmac ? names.get(entry.hmac) : undefined;
      if (!name || !entry.count) return [];
      const mine = (entry.users ?? []).some((user) => (typeof user === 'string' ? user : user.id) === ownUuid);
      return [{ emoji: EMOJI_OF[name]!, count: entry.count, mine }];
    });
    out.set(parent, reactions);
  }
  return out;
}

/** The id of the own reaction with `fingerprint` below the activity's "reactionSelfSummary" child, searched in depth. */
export function ownReactionId(activity: unknown, fingerprint: string): string | undefined {
  const children = (activity as { children?: unknown } | null)?.children;
  const list = Array.isArray(children) ? children : ((children as { items?: unknown[] } | undefined)?.items ?? []);
  const self = list.find((child) => {
    const node = child as { type?: unknown; parent?: { type?: unknown } } | null;
    return node?.type === 'reactionSelfSummary' || node?.parent?.type === 'reactionSelfSummary';
  });
  const search = (node: unknown): string | undefined => {
    if (!node || typeof node !== 'object') return undefined;
    const record = node as Record<string, unknown>;
    if (record.hmac === fingerprint) {
      const id = record.reactionId ?? record.id;
      if (typeof id === 'string') return id;
    }
    for (const value of Object.values(record)) {
      const found = search(value);
      if (found) return found;
    }
    return undefined;
  };
  return search(self);
}
