import { cleanup, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { AttachmentInfo, MailMessage } from '../store/types.ts';
import type { SmimeResult } from './analyze.ts';
import { CACHE_LIMIT, SmimeStatus, cachedSmime, rememberSmime, signedContentBody, unsignedFileNames, useSmimeStatus } from './SmimeStatus.tsx';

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

  const signer = { name: 'Bank AG', emails: ['service@bank.example'], issuer: 'CA', notBefore: '2026-01-01T00:00:00Z', notAfter: '2027-01-01T00:00:00Z', serial: '01', selfSigned: false, issuerIncluded: true };
  const partly = (over: Partial<SmimeResult>) =>
    signed({ signer, coverage: { signed: [{ kind: 'text' }], unsigned: [{ kind: 'html' }, { kind: 'file', name: 'rechnung.pdf' }] }, ...over });

  it.each([
    { result: partly({}), role: 'status', tone: 'smime-warn', line: 'Nur ein Teil der Mail ist signiert' },
    { result: partly({ chainValidated: true }), role: 'status', tone: 'smime-warn', line: 'Nur ein Teil der Mail ist signiert' },
    { result: partly({ status: 'invalid' }), role: 'alert', tone: 'smime-bad', line: 'Signatur ungültig – Inhalt wurde verändert' },
  ])('a partly signed mail ($result.status) never vouches for the whole mail', ({ result, role, tone, line }) => {
    render(<SmimeStatus state={{ phase: 'done', result }} messageId="x" onNotice={() => undefined} />);
    const status = screen.getByRole(role);
    expect(status.className).toContain(tone);
    expect(status.querySelector('.smime-line')!.textContent).toContain(line);
    expect(status.querySelector('.smime-line')!.textContent).not.toContain('Bank AG');
    expect(status.textContent).not.toContain('Signatur gültig');
    expect(status.querySelector('.smime-partly')!.textContent).toBe('Signiert ist nur: Text. Nicht signiert und nicht geprüft: HTML-Text, „rechnung.pdf“.');
  });

  it('shows the verdict of the signed part and its signer only in the details', async () => {
    render(<SmimeStatus state={{ phase: 'done', result: partly({}) }} messageId="x" onNotice={() => undefined} />);
    screen.getByTitle('Einzelheiten zur Signatur').click();
    await waitFor(() => expect(screen.getByText('Prüfung des signierten Teils')).toBeTruthy());
    expect(screen.getByText('Prüfung des signierten Teils').nextElementSibling!.textContent).toBe('Signatur gültig – Inhalt unverändert · Bank AG <service@bank.example>');
  });

  it('lists the files outside the signed part for the attachment bar', () => {
    expect(unsignedFileNames({ phase: 'done', result: partly({}) })).toEqual(['rechnung.pdf']);
    expect(unsignedFileNames({ phase: 'done', result: signed({}) })).toEqual([]);
    expect(unsignedFileNames({ phase: 'checking' })).toEqual([]);
  });

  it('shows the signed content of an enveloped signed mail as its body, and only then', () => {
    const body = { messageId: 'm', contentType: 'text' as const, content: '' };
    const inner = { contentType: 'html' as const, content: '<p>Unterschrieben</p>', attachments: [] };
    const opaque = signed({ form: 'opaque', inner });
    expect(signedContentBody({ phase: 'done', result: opaque }, body)).toEqual({ messageId: 'm', contentType: 'html', content: '<p>Unterschrieben</p>' });
    for (const result of [signed({ inner }), signed({ form: 'opaque', inner, coverage: { signed: [], unsigned: [{ kind: 'text' }] } })]) {
      expect(signedContentBody({ phase: 'done', result }, body)).toBe(body);
    }
    expect(signedContentBody({ phase: 'checking' }, body)).toBe(body);
    expect(signedContentBody({ phase: 'done', result: opaque }, undefined)).toBeUndefined();
  });
});
