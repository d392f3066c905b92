/**
 * The words chat services use for a person's presence, as the views show
 * them: a German label and a tone for the status dot. Unknown words give
 * none, so a view shows no dot rather than a guess. "inactive" with a last
 * activity says how long ago, the way the services' own clients do.
 */
import { t } from '../core/i18n.ts';

export type PresenceTone = 'available' | 'busy' | 'away';

export interface Presence {
  label: string;
  tone: PresenceTone;
}

const WORDS: Record<string, [string, PresenceTone]> = {
  active: ['Verfügbar', 'available'],
  call: ['Im Gespräch', 'busy'],
  meeting: ['In einer Besprechung', 'busy'],
  presenting: ['Präsentiert', 'busy'],
  DoNotDisturb: ['Nicht stören', 'busy'],
  busy: ['Beschäftigt', 'busy'],
  OutOfOffice: ['Außer Haus', 'away'],
};

function sinceText(lastActivity: string, now: number): string | undefined {
  const at = Date.parse(lastActivity);
  if (Number.isNaN(at)) return undefined;
  const minutes = Math.max(1, Math.floor((now - at) / 60_000));
  if (minutes < 60) return t('Vor {n} Minuten aktiv', { n: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return hours === 1 ? t('Vor 1 Stunde aktiv') : t('Vor {n} Stunden aktiv', { n: hours });
  const days = Math.floor(hours / 24);
  return days === 1 ? t('Gestern aktiv') : t('Vor {n} Tagen aktiv', { n: days });
}

/** The label and tone of a presence word, or undefined for words no service defines. */
export function presence(status: string | undefined, lastActivity?: string, now = Date.now()): Presence | undefined {
  if (!status) return undefined;
  const known = WORDS[status];
  if (known) return { label: t(known[0]), tone: known[1] };
  if (status !== 'inactive') return undefined;
  return { label: (lastActivity && sinceText(lastActivity, now)) || t('Abwesend'), tone: 'away' };
}
