import { cleanup, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AttachmentInfo, MailMessage } from '../store/types.ts';
import type { SmimeResult } from './analyze.ts';
import { CACHE_LIMIT, SmimeStatus, cachedSmime, rememberSmime, useSmimeStatus } from './SmimeStatus.tsx';

afterEach(cleanup);

const message = (id: string) => ({ id, from: { name: 'Anna', address: 'anna@example.org' }, receivedAt: '2026-12-01T10:00:00Z' }) as unknown as MailMessage;
const p7s: AttachmentInfo[] = [{ id: '2', name: 'smime.p7s', contentType: 'application/pkcs7-signature', size: 10, isInline: false }];
const signed = (over: Partial<SmimeResult>): SmimeResult => ({ kind: 'signed', form: 'detached', status: 'valid', chainValidated: false, signerCount: 1, ...over });

describe('useSmimeStatus', () => {
  it('fetches nothing without a hint, says why offline, and names a back-end without raw mail', async () => {
    const getRawMessage = vi.fn(async () => undefined);
    const services = { engine: { getRawMessage } };
    const none = renderHook(() => useSmimeStatus(services, message('a'), [{ ...p7s[0]!, name: 'a.pdf', contentType: 'application/pdf' }], true));
    expect(none.result.current).toEqual({ phase: 'none' });
    const offline = renderHook(() => useSmimeStatus(services, message('b'), p7s, false));
    expect(offline.result.current).toMatchObject({ phase: 'error', reason: 'Offline – die Unterschrift wird geprüft, sobald wieder eine Verbindung besteht.' });
    expect(getRawMessage).not.toHaveBeenCalled();
    const noRaw = renderHook(() => useSmimeStatus(services, message('c'), p7s, true));
    await waitFor(() => expect(noRaw.result.current).toEqual({ phase: 'error', reason: 'Der Anbieter liefert die Mail nicht im Originalformat.' }));
  });

  it('answers from the cache without fetching again', () => {
    rememberSmime('cached', signed({}));
    const getRawMessage = vi.fn(async () => undefined);
    const services = { engine: { getRawMessage } };
    const { result } = renderHook(() => useSmimeStatus(services, message('cached'), p7s, true));
    expect(result.current.phase).toBe('done');
    expect(getRawMessage).not.toHaveBeenCalled();
  });

  it('drops the oldest entry when the 201st arrives', () => {
    for (let i = 0; i <= CACHE_LIMIT; i++) rememberSmime(`m${i}`, null);
    expect(cachedSmime('m0')).toBeUndefined();
    expect(cachedSmime('m1')).toBeNull();
    expect(cachedSmime(`m${CACHE_LIMIT}`)).toBeNull();
  });
});

describe('SmimeStatus', () => {
  it.each([
    { result: signed({}), role: 'status', tone: 'smime-neutral', text: 'Unterzeichner nicht bestätigt' },
    { result: signed({ chainValidated: true }), role: 'status', tone: 'smime-ok', text: 'Signatur gültig' },
    { result: signed({ status: 'invalid' }), role: 'alert', tone: 'smime-bad', text: 'Signatur ungültig' },
    { result: { kind: 'encrypted', form: 'opaque', status: 'encrypted', chainValidated: false } as SmimeResult, role: 'status', tone: 'smime-info', text: 'Verschlüsselte Nachricht' },
  ])('$result.status (chain $result.chainValidated) in $tone', ({ result, role, tone, text }) => {
    render(<SmimeStatus state={{ phase: 'done', result }} messageId="x" onNotice={() => undefined} />);
    const line = screen.getByRole(role);
    expect(line.className).toContain(tone);
    expect(line.textContent).toContain(text);
  });
});
