/**
 * "{name} antwortet gerade": shown for mails whose categories carry a
 * colleague's marker. The presence list is fetched when shown and every 30 s
 * (never again within 45 s, one request per message at a time) and kept in a
 * page-wide cache; after a fetch, markers whose entries are all sent or old
 * are removed from the categories once per message while online.
 */
import { useEffect, useState } from 'react';
import { t } from '../core/i18n.ts';
import type { ReplyPresenceApi } from '../services/contracts.ts';
import type { MailEngine } from '../store/engine.ts';
import type { MailMessage } from '../store/types.ts';
import {
  collisionHintsEnabled,
  othersReplying,
  parseReplyPresence,
  presenceMarkerNames,
  staleMarkers,
  withPresenceMarker,
  type PresenceEntry,
  type TeamIdentity,
  COLLISION_HINTS_EVENT,
} from './presence.ts';

const REFETCH_MS = 45_000;
const REFRESH_MS = 30_000;

interface CacheEntry {
  fetchedAt: number;
  entries?: PresenceEntry[];
  pending?: Promise<PresenceEntry[] | undefined>;
}

const cache = new Map<string, CacheEntry>();
const cleaned = new Set<string>();

/** The composer's session drops the cached list when it starts and ends. */
export function forgetPresence(messageId: string): void {
  cache.delete(messageId);
}

function fetchPresence(port: ReplyPresenceApi, message: MailMessage): Promise<PresenceEntry[] | undefined> {
  const hit = cache.get(message.id);
  if (hit?.pending) return hit.pending;
  if (hit?.entries && Date.now() - hit.fetchedAt < REFETCH_MS) return Promise.resolve(hit.entries);
  const pending = port
    .getReplyPresence(message)
    .then((answer) => {
      const entries = parseReplyPresence((answer as { raw?: unknown } | undefined)?.raw);
      cache.set(message.id, { fetchedAt: Date.now(), entries });
      return entries;
    })
    .catch(() => {
      cache.delete(message.id);
      return undefined;
    });
  cache.set(message.id, { fetchedAt: hit?.fetchedAt ?? 0, ...(hit?.entries ? { entries: hit.entries } : {}), pending });
  return pending;
}

export function ReplyPresenceNotice({
  engine,
  port,
  message,
  me,
  online,
  compact,
}: {
  engine: MailEngine;
  port: ReplyPresenceApi | null | undefined;
  message: MailMessage;
  me: TeamIdentity;
  online: boolean;
  compact?: boolean;
}) {
  const [, setHintsChanged] = useState(0);
  useEffect(() => {
    const changed = () => setHintsChanged((n) => n + 1);
    window.addEventListener(COLLISION_HINTS_EVENT, changed);
    return () => window.removeEventListener(COLLISION_HINTS_EVENT, changed);
  }, []);
  const hasMarker = presenceMarkerNames(message.categories).length > 0;
  const enabled = hasMarker && !!port && collisionHintsEnabled();
  const [entries, setEntries] = useState<PresenceEntry[] | undefined>(() => cache.get(message.id)?.entries);

  useEffect(() => {
    if (!enabled || !port) return undefined;
    let alive = true;
    const run = () =>
      void fetchPresence(port, message).then((list) => {
        if (!alive || !list) return;
        setEntries(list);
        const stale = staleMarkers(message.categories, list, Date.now());
        if (stale.length > 0 && online && !cleaned.has(message.id)) {
          cleaned.add(message.id);
          engine
            .updateCategories(message, (categories) => stale.reduce((list2, name) => withPresenceMarker(list2, name, false), categories))
            .catch(() => undefined);
        }
      });
    run();
    const timer = setInterval(run, REFRESH_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, port, message.id, online]);

  if (!enabled) return null;
  const names = othersReplying(message.categories, entries, me, Date.now());
  if (names.length === 0) return null;
  const text = names.length === 1 ? t('{name} antwortet gerade', { name: names[0] }) : t('{names} antworten gerade', { names: names.join(', ') });
  if (compact) {
    const first = names[0]!.includes('@') ? names[0]!.split('@')[0]! : names[0]!.split(' ')[0]!;
    return (
      <span className="presence-chip" title={text}>
        {'✍ '}
        {names.length === 1 ? first : names.length}
      </span>
    );
  }
  return (
    <p className="presence-notice" role="status">
      {'✍ '}
      {text}
    </p>
  );
}
