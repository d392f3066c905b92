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

  it('leaves out a send waiting only for its undo window or for a try again, and keeps a planned one due soon', () => {
    const now = Date.parse('2026-12-16T08:00:00Z');
    const draft = { to: [], cc: [], bcc: [], subject: 's', body: '' };
    const entries: OutboxEntry[] = [
      // "Senden": ten seconds to take it back.
      { id: 'rueckgaengig', op: { kind: 'send', accountId: 'a', draft }, createdAt: '2026-12-16T07:59:58Z', attempts: 0, notBefore: '2026-12-16T08:00:08Z' },
      // Failed once for now, the next try in two minutes.
      { id: 'nochmal', op: { kind: 'send', accountId: 'a', draft }, createdAt: '2026-12-16T07:00:00Z', attempts: 1, notBefore: '2026-12-16T08:02:00Z' },
      // "Später senden" for thirty seconds from now.
      { id: 'gleich', op: { kind: 'send', accountId: 'a', draft, planned: true }, createdAt: '2026-12-16T08:00:00Z', attempts: 0, notBefore: '2026-12-16T08:00:30Z' },
    ];
    expect(plannedSends(entries, now).map((entry) => entry.id)).toEqual(['gleich']);
  });
});
