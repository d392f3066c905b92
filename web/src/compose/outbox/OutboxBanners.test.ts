// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { OutboxEntry } from '../../store/types.ts';
import { isSignInFailure, plannedSends } from './OutboxBanners.tsx';

describe('outbox banners', () => {
  it.each([
    ['MONITOR_WINDOW_TIMEOUT', true],
    ['interaction_required: consent', true],
    ['login_required', true],
    ['Token acquisition failed', true],
    ['AADSTS700082: refresh token expired', true],
    ['Anmeldung abgelaufen', true],
    ['no_tokens_found', true],
    ['Nicht angemeldet', true],
    ['Server antwortet nicht', false],
    [undefined, false],
  ])('counts %s as a sign-in failure: %s', (error, expected) => {
    expect(isSignInFailure(error)).toBe(expected);
  });

  it('lists planned sends only, earliest first', () => {
    const now = Date.parse('2026-12-16T08:00:00Z');
    const send = (id: string, notBefore?: string, failed?: boolean): OutboxEntry => ({
      id,
      op: { kind: 'send', accountId: 'a', draft: { to: [], cc: [], bcc: [], subject: id, body: '' } },
      createdAt: '2026-12-16T07:00:00Z',
      attempts: 0,
      ...(notBefore ? { notBefore } : {}),
      ...(failed ? { failed } : {}),
    });
    const entries: OutboxEntry[] = [
      send('spaet', '2026-12-17T09:00:00Z'),
      send('frueh', '2026-12-16T09:00:00Z'),
      send('sofort'),
      send('faellig', '2026-12-16T07:59:00Z'),
      send('kaputt', '2026-12-16T10:00:00Z', true),
      { id: 'flag', op: { kind: 'setFlag', accountId: 'a', messageId: 'm', isFlagged: true }, createdAt: '', attempts: 0, notBefore: '2026-12-18T00:00:00Z' },
    ];
    expect(plannedSends(entries, now).map((entry) => entry.id)).toEqual(['frueh', 'spaet']);
  });
});
