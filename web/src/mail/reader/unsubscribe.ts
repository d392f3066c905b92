/**
 * Unsubscribing from a mailing list. One-click (a POST with
 * "List-Unsubscribe=One-Click") goes through the desktop's HTTPS fetch
 * without cookies, and only a 2xx answer counts as unsubscribed; any other
 * answer or a failure opens the list's mailto or web address instead. In a
 * browser the answer of the cross-site request cannot be read, so the
 * result there is only "sent". The reader and the subscriptions dialog
 * share this one helper.
 */
import { desktopFetch } from '../../core/desktopHttp.ts';
import { openExternal } from '../../core/openExternal.ts';
import { isDesktop } from '../../shell/transport.ts';
import type { MailBody } from '../../store/types.ts';

export type UnsubscribeInfo = NonNullable<MailBody['unsubscribe']>;
/** unsubscribed: a 2xx answer; sent: a request whose answer cannot be read; opened: the mailto or web way. */
export type UnsubscribeResult = 'unsubscribed' | 'sent' | 'opened' | 'none' | 'cancelled';

export interface UnsubscribeDeps {
  /** Asked before a one-click request; not asked when missing. */
  confirm?: () => Promise<boolean>;
  desktop?: boolean;
  post?: (url: string, init: RequestInit) => Promise<{ ok: boolean }>;
  open?: (target: string) => unknown;
}

export function offersUnsubscribe(info: MailBody['unsubscribe'] | undefined): info is UnsubscribeInfo {
  return Boolean(info && (info.url || info.mailto));
}

export async function unsubscribeFromList(info: MailBody['unsubscribe'] | undefined, deps: UnsubscribeDeps = {}): Promise<UnsubscribeResult> {
  if (!offersUnsubscribe(info)) return 'none';
  const open = deps.open ?? ((target: string) => void openExternal(target));
  const fallback = (): UnsubscribeResult => {
    const target = info.mailto ?? info.url;
    if (!target) return 'none';
    open(target);
    return 'opened';
  };
  if (!(info.oneClick && info.url)) return fallback();
  if (deps.confirm && !(await deps.confirm())) return 'cancelled';
  const request: RequestInit = {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: 'List-Unsubscribe=One-Click',
    credentials: 'omit',
  };
  try {
    if (deps.desktop ?? isDesktop()) {
      const answer = await (deps.post ?? desktopFetch)(info.url, request);
      return answer.ok ? 'unsubscribed' : fallback();
    }
    await fetch(info.url, { ...request, mode: 'no-cors' });
    return 'sent';
  } catch {
    return fallback();
  }
}
