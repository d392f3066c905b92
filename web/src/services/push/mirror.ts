/**
 * The rules, names, texts and counters mirrored into "quorvel-push" for the
 * service worker, and the closing of shown notifications. Apart from the
 * subscription upkeep (maintain.ts) because the main screen runs these at
 * its start, and they need nothing but the push store.
 */
import { t, uiLanguage } from '../../core/i18n.ts';
import { pushDbGet, pushDbSet } from '../../core/pushDb.ts';
import { PUSH_TEXTS } from './texts.ts';

function addresses(list: readonly string[], limit: number, last = false): string[] {
  const clean = [...new Set(list.map((a) => a.trim().toLowerCase()).filter(Boolean))];
  return last ? clean.slice(-limit) : clean.slice(0, limit);
}

export interface PushRules {
  mailNotify: string;
  me: readonly string[];
  vip: readonly string[];
  muted: readonly string[];
  contacts: readonly string[];
  mutedConversations: readonly string[];
}

export async function mirrorPushRules(rules: PushRules): Promise<void> {
  await pushDbSet('rules', {
    mailNotify: rules.mailNotify,
    me: addresses(rules.me, 50),
    vip: addresses(rules.vip, 2000),
    muted: addresses(rules.muted, 2000),
    contacts: addresses(rules.contacts, 5000),
    mutedConversations: [...new Set(rules.mutedConversations)].slice(-2000),
  });
}


/** The notification texts translated into the display language, for the service worker. */
export async function mirrorPushTexts(): Promise<void> {
  // Placeholders stay for the worker to fill; t() only translates.
  const texts = Object.fromEntries(Object.entries(PUSH_TEXTS).map(([key, text]) => [key, t(text, { n: '{n}', type: '{type}' })]));
  await pushDbSet('texts', { ...texts, locale: uiLanguage.replace(/-x-iso$/, '') });
}

export async function mirrorPushNames(rooms: Record<string, string>, people: Record<string, string>): Promise<void> {
  const last = <T,>(entries: [string, T][], n: number) => Object.fromEntries(entries.slice(-n));
  await pushDbSet('names', { rooms: last(Object.entries(rooms), 500), people: last(Object.entries(people), 1000) });
}

export async function resetPushCounters(base?: number): Promise<void> {
  await pushDbSet('counts', {});
  const badge = ((await pushDbGet('badge')) as { base?: number } | undefined) ?? {};
  await pushDbSet('badge', { base: base ?? badge.base ?? 0, extra: 0 });
  const nav = navigator as Navigator & { setAppBadge?(n?: number): Promise<void>; clearAppBadge?(): Promise<void> };
  if (base) await nav.setAppBadge?.(base).catch(() => undefined);
  else await nav.clearAppBadge?.().catch(() => undefined);
}
