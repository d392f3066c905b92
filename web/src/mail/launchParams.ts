/**
 * The one-time start parameters of the main screen's address ("aktion",
 * "mailto", "einstellung"): what they ask for, and the address without them
 * (other parameters and the fragment stay).
 */

import { MAX_MAILTO_LENGTH, parseMailto } from '../mailtext/mailto.ts';

export type LaunchAction =
  | { kind: 'compose' }
  | { kind: 'event' }
  | { kind: 'view'; view: 'today' | 'tasks' }
  | { kind: 'share' }
  | { kind: 'mailto'; url: string }
  | { kind: 'settings'; section: string };

const ACTIONS: Record<string, LaunchAction> = {
  'neue-mail': { kind: 'compose' },
  'neuer-termin': { kind: 'event' },
  heute: { kind: 'view', view: 'today' },
  aufgaben: { kind: 'view', view: 'tasks' },
  teilen: { kind: 'share' },
};

export const LAUNCH_PARAMETERS = ['aktion', 'mailto', 'einstellung'] as const;

/** The actions the address asks for, in a fixed order, and the address to put in their place; none when nothing is to be removed. */
export function readLaunchParams(href: string): { actions: LaunchAction[]; cleaned?: string } {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return { actions: [] };
  }
  const params = url.searchParams;
  const actions: LaunchAction[] = [];
  const aktion = params.get('aktion');
  if (aktion !== null && Object.hasOwn(ACTIONS, aktion)) actions.push(ACTIONS[aktion]!);
  const mailto = params.get('mailto');
  // Only a link the mailto reader accepts, of a sane length, becomes a composer.
  if (mailto !== null && mailto.length <= MAX_MAILTO_LENGTH && parseMailto(mailto) !== null) {
    actions.push({ kind: 'mailto', url: mailto.trim() });
  }
  const section = params.get('einstellung');
  if (section !== null && /^[a-z0-9_-]{1,64}$/i.test(section)) actions.push({ kind: 'settings', section });
  if (!LAUNCH_PARAMETERS.some((name) => params.has(name))) return { actions };
  for (const name of LAUNCH_PARAMETERS) params.delete(name);
  const search = params.toString();
  return { actions, cleaned: url.pathname + (search ? '?' + search : '') + url.hash };
}
