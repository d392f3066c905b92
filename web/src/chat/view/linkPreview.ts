/**
 * Link previews under chat messages: the gateway's "/v1/preview" route reads
 * the page, and its answer is kept for 7 days in "tarvik-mail.link-previews"
 * (the 200 most recent entries), plus one lookup per address for the life of
 * the page, so a list of messages asks for each link once. Without a gateway
 * nothing is requested; failures show nothing. Only secure image addresses
 * are kept, so a preview never loads a picture over plain http.
 */
import { serverFeatureAllowed } from '../../core/gateway.ts';
import { gatewayRoutes } from '../../core/gatewayRoutes.ts';
import { readStorage, writeStorage } from '../../core/syncedKeys.ts';

export const LINK_PREVIEWS_KEY = 'tarvik-mail.link-previews';
const MAX_ENTRIES = 200;
const VALID_MS = 7 * 86_400_000;

export interface LinkPreview {
  url: string;
  title?: string;
  description?: string;
  image?: string;
  site?: string;
  at: number;
}

const routes = gatewayRoutes('linkPreview', (message) => new Error(message));
const pending = new Map<string, Promise<LinkPreview | null>>();

function readCache(): Record<string, LinkPreview> {
  try {
    const value: unknown = JSON.parse(readStorage(LINK_PREVIEWS_KEY) ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, LinkPreview>) : {};
  } catch {
    return {};
  }
}

function store(entry: LinkPreview): void {
  const cache = readCache();
  cache[entry.url] = entry;
  const kept = Object.values(cache)
    .filter((e) => e && typeof e.at === 'number')
    .sort((a, b) => b.at - a.at)
    .slice(0, MAX_ENTRIES);
  writeStorage(LINK_PREVIEWS_KEY, JSON.stringify(Object.fromEntries(kept.map((e) => [e.url, e]))));
}

const text = (value: unknown, max?: number) => (typeof value === 'string' && value.trim() !== '' ? (max ? value.slice(0, max) : value) : undefined);

/** The answer cleaned: texts only, the description cut at 300 characters, the image only over https. */
export function cleanPreview(url: string, answer: Record<string, unknown>, now: number): LinkPreview {
  const out: LinkPreview = { url, at: now };
  const title = text(answer.title);
  const description = text(answer.description, 300);
  const image = text(answer.image);
  const site = text(answer.site);
  if (title) out.title = title;
  if (description) out.description = description;
  if (image && /^https:\/\//i.test(image)) out.image = image;
  if (site) out.site = site;
  return out;
}

/** Whether a preview has anything to show. */
export const showable = (preview: LinkPreview | null): preview is LinkPreview => preview !== null && (preview.title !== undefined || preview.description !== undefined);

/** The preview of a link: a cached one younger than 7 days, else the gateway's answer; null without a gateway or on failure. */
export function linkPreview(url: string, now: number = Date.now()): Promise<LinkPreview | null> {
  const cached = readCache()[url];
  if (cached && typeof cached.at === 'number' && now - cached.at < VALID_MS) return Promise.resolve(cached);
  const known = pending.get(url);
  if (known) return known;
  if (!serverFeatureAllowed('linkPreview')) return Promise.resolve(null);
  const work = routes.call('preview', { url }).then(
    (answer) => {
      const preview = cleanPreview(url, answer, now);
      store(preview);
      return preview;
    },
    () => null,
  );
  pending.set(url, work);
  return work;
}

/** The host a preview names when the page gave no site name: without its "www." prefix. */
export function previewSite(preview: LinkPreview): string {
  if (preview.site) return preview.site;
  try {
    return new URL(preview.url).hostname.replace(/^www\./i, '');
  } catch {
    return '';
  }
}
