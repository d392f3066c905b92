/**
 * The unread counters mirrored into "quorvel-push" for the service worker,
 * reset whenever the page is seen. Apart from the push maintenance
 * (maintain.ts) because the page resets them at once on start, while the
 * maintenance loads later.
 */
import { pushDbGet, pushDbSet } from '../pushDb.ts';

/** Clears the per-tag counts and the app badge's extra, keeping (or setting) the badge's base. */
export async function resetPushCounters(base?: number): Promise<void> {
  await pushDbSet('counts', {});
  const badge = ((await pushDbGet('badge')) as { base?: number } | undefined) ?? {};
  await pushDbSet('badge', { base: base ?? badge.base ?? 0, extra: 0 });
  const nav = navigator as Navigator & { setAppBadge?(n?: number): Promise<void>; clearAppBadge?(): Promise<void> };
  if (base) await nav.setAppBadge?.(base).catch(() => undefined);
  else await nav.clearAppBadge?.().catch(() => undefined);
}
