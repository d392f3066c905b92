/**
 * What's new after an update: the release notes the program carries, the
 * decision whether to show the notice once after a version change, and a
 * note built from the update manifest for a version the list lacks. The
 * decision is a pure function; storing the seen version is the caller's.
 */
import { markText } from '../core/errors.ts';
import { compareVersions } from '../core/update.ts';

export const WHATS_NEW_KEY = 'qvl-device.whats-new-seen';

export interface ReleaseNote {
  version: string;
  date: string;
  benefit?: string;
  items: string[];
}

/** Newest first. */
export const RELEASE_NOTES: readonly ReleaseNote[] = Object.freeze([
  { version: '0.4.0', date: '2026-12-15', benefit: markText('Schneller zurechtfinden'),
    items: [markText('Hilfe und „Wo finde ich …?“ für alle, die vom Microsoft-Mailprogramm kommen'), markText('Kurze Tipps im passenden Moment – höchstens einer am Tag'), markText('Feedback direkt aus dem Programm senden')] },
  { version: '0.3.0', date: '2026-11-20', items: [markText('Einstellungen mit Suche in eigenen Worten'), markText('Zurückstellen und Erinnern von Mails')] },
  { version: '0.2.0', date: '2026-10-30', items: [markText('Abwesenheitsnotiz und Signaturen')] },
]);

export interface WhatsNewInput {
  seen: string | null;
  current: string;
  existingUser: boolean;
  list?: readonly ReleaseNote[];
  fallback?: ReleaseNote | null;
}

export interface WhatsNewDecision {
  show: boolean;
  entries?: ReleaseNote[];
  markSeen: boolean;
}

export function whatsNewDecision({ seen, current, existingUser, list = RELEASE_NOTES, fallback }: WhatsNewInput): WhatsNewDecision {
  if (current === '0.0.0') return { show: false, markSeen: false };
  if (!seen && !existingUser) return { show: false, markSeen: true };
  if (seen && compareVersions(seen, current) >= 0) return { show: false, markSeen: false };
  let notes = [...list];
  if (!notes.some((n) => n.version === current) && fallback && fallback.version === current) notes = [fallback, ...notes];
  let floor = seen;
  if (!floor) {
    const below = notes.filter((n) => compareVersions(n.version, current) < 0).sort((a, b) => compareVersions(b.version, a.version));
    floor = below[0]?.version ?? null;
  }
  const entries = notes
    .filter((n) => (floor === null || compareVersions(n.version, floor) > 0) && compareVersions(n.version, current) <= 0)
    .sort((a, b) => compareVersions(b.version, a.version));
  return entries.length === 0 ? { show: false, markSeen: true } : { show: true, entries, markSeen: true };
}

/** Whether this device was in use before: any stored preference, signatures, sections or a synced settings mark. */
export function isExistingUser(storage: Storage | undefined = globalThis.localStorage): boolean {
  if (!storage) return false;
  for (let i = 0; i < storage.length; i += 1) {
    const key = storage.key(i) ?? '';
    if (key.startsWith('quorvel.pref.') || key === 'quorvel.signatureLibrary' || key === 'quorvel.inbox-sections' || key === 'tarvik-mail.cloud-synced-at') return true;
  }
  return false;
}

/** Items from the manifest's notes: split at ";", line breaks and "•", cleaned, at most 8. */
export function releaseNoteItems(notes: string): string[] {
  const seen = new Set<string>();
  const items: string[] = [];
  for (const part of notes.split(/\s*(?:;|\r?\n|•)\s*/)) {
    const text = part.trim().replace(/^[-–*]\s*/, '').trim();
    if (text.length <= 1 || seen.has(text.toLowerCase())) continue;
    seen.add(text.toLowerCase());
    items.push(text.charAt(0).toUpperCase() + text.slice(1));
    if (items.length === 8) break;
  }
  return items;
}

/** A note for the running version from the manifest, when the built-in list lacks it. */
export function fallbackReleaseNote(current: string, manifest: { version: string; notes?: string } | null, list: readonly ReleaseNote[] = RELEASE_NOTES): ReleaseNote | null {
  if (list.some((n) => n.version === current) || !manifest || manifest.version !== current || !manifest.notes) return null;
  const items = releaseNoteItems(manifest.notes);
  return items.length === 0 ? null : { version: current, date: '', items };
}
