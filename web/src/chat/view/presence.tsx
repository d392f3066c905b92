/**
 * A chat person's presence as the views show it: the German label, a tone
 * for the colour and an icon, and the round badge drawn on an avatar. The
 * chat services speak different words for the same state (Webex "active",
 * Teams "DoNotDisturb", …); this reader knows them all and gives nothing for
 * a word it does not know, so an unknown state never shows as a wrong one.
 */
import { t } from '../../core/i18n.ts';

export type PresenceTone = 'available' | 'busy' | 'dnd' | 'away' | 'out';

export interface PresenceInfo {
  label: string;
  tone: PresenceTone;
  icon: string;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago a person was last active, for an inactive person. */
function lastActive(lastActivity: string | undefined, now: number): string {
  const at = lastActivity ? Date.parse(lastActivity) : Number.NaN;
  if (Number.isNaN(at)) return t('Abwesend');
  const ago = Math.max(0, now - at);
  if (ago < HOUR) return t('Vor {n} Minuten aktiv', { n: Math.max(1, Math.floor(ago / MINUTE)) });
  if (ago < 2 * HOUR) return t('Vor 1 Stunde aktiv');
  if (ago < DAY) return t('Vor {n} Stunden aktiv', { n: Math.floor(ago / HOUR) });
  if (ago < 2 * DAY) return t('Gestern aktiv');
  return t('Vor {n} Tagen aktiv', { n: Math.floor(ago / DAY) });
}

/** The presence of a status word; undefined for a word no service uses. */
export function presence(status: string | undefined, lastActivity?: string, now = Date.now()): PresenceInfo | undefined {
  switch (status) {
    case 'active':
      return { label: t('Verfügbar'), tone: 'available', icon: '✓' };
    case 'call':
      return { label: t('Im Gespräch'), tone: 'busy', icon: '📞' };
    case 'meeting':
      return { label: t('In einer Besprechung'), tone: 'busy', icon: '📅' };
    case 'presenting':
      return { label: t('Präsentiert'), tone: 'dnd', icon: '🖥' };
    case 'DoNotDisturb':
      return { label: t('Nicht stören'), tone: 'dnd', icon: '⛔' };
    case 'busy':
      return { label: t('Beschäftigt'), tone: 'busy', icon: '●' };
    case 'OutOfOffice':
      return { label: t('Außer Haus'), tone: 'out', icon: '✈' };
    case 'inactive':
      return { label: lastActive(lastActivity, now), tone: 'away', icon: '◔' };
    default:
      return undefined;
  }
}

/** The round presence sign on an avatar of `size` pixels: about 46 % of it, at least 14 pixels. */
export function PresenceBadge({ p, size }: { p: PresenceInfo | undefined; size: number }) {
  if (!p) return null;
  const side = Math.max(14, Math.round(size * 0.46));
  return (
    <span className={'chat-presence tone-' + p.tone} style={{ width: side, height: side, fontSize: Math.round(side * 0.6) }} title={p.label} role="img" aria-label={p.label}>
      {p.icon}
    </span>
  );
}
