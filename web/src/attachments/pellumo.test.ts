// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanPdfName, handOffToPellumo, pellumoAddress, type PellumoEnv } from './pellumo.ts';

const EDITOR = new URL('https://pellumo.example/app/');
const PDF = new TextEncoder().encode('%PDF-1.7 original');
const EDITED = new TextEncoder().encode('%PDF-1.7 edited');

/** A fake window system: the opened window, its posted messages, and a way to send messages to us. */
function fakeEnv(options: { blocked?: boolean } = {}) {
  const popup = { closed: false, posted: [] as { data: unknown; origin: string; transfer: unknown[] }[] } as unknown as Window & {
    closed: boolean;
    posted: { data: unknown; origin: string; transfer: unknown[] }[];
  };
  (popup as unknown as { postMessage: unknown }).postMessage = (data: unknown, origin: string, transfer: unknown[]) =>
    popup.posted.push({ data, origin, transfer });
  let handler: ((event: MessageEvent) => void) | undefined;
  const opened: string[] = [];
  const env: PellumoEnv = {
    open: (url) => (opened.push(url), options.blocked ? null : popup),
    listen: (h) => ((handler = h), () => (handler = undefined)),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (h) => clearTimeout(h as number),
    setInterval: (run, ms) => setInterval(run, ms),
    clearInterval: (h) => clearInterval(h as number),
  };
  const send = (data: unknown, from: { origin?: string; source?: unknown } = {}) =>
    handler?.({ data, origin: from.origin ?? EDITOR.origin, source: from.source ?? popup } as MessageEvent);
  return { env, popup, opened, send, listening: () => handler !== undefined };
}

const file = { name: 'Vertrag.pdf', contentType: 'application/pdf' };
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('the pellumo hand-off', () => {
  it('hears only the editor window of its origin with version 1, sends the file to that origin alone and takes a PDF back', async () => {
    const fake = fakeEnv();
    const outcome = handOffToPellumo(EDITOR, file, async () => PDF, fake.env);
    expect(fake.opened).toEqual(['https://pellumo.example/app/?quelle=quorvel']);
    fake.send({ type: 'pellumo:bereit', version: 1 }, { origin: 'https://evil.example' });
    fake.send({ type: 'pellumo:bereit', version: 1 }, { source: {} });
    fake.send({ type: 'pellumo:bereit', version: 2 });
    fake.send({ type: 'pellumo:bereit' });
    await settle();
    expect(fake.popup.posted).toEqual([]);

    fake.send({ type: 'pellumo:bereit', version: 1 });
    fake.send({ type: 'pellumo:bereit', version: 1 });
    await settle();
    expect(fake.popup.posted).toHaveLength(1);
    const [post] = fake.popup.posted;
    expect(post!.origin).toBe('https://pellumo.example');
    expect(post!.data).toMatchObject({ type: 'quorvel:datei', version: 1, name: 'Vertrag.pdf', contentType: 'application/pdf' });
    expect(new TextDecoder().decode((post!.data as { bytes: Uint8Array }).bytes)).toBe('%PDF-1.7 original');

    // A result from elsewhere changes nothing; the editor's own ends it.
    fake.send({ type: 'pellumo:ergebnis', version: 1, bytes: new TextEncoder().encode('%PDF-evil').buffer, name: 'x.pdf' }, { origin: 'https://evil.example' });
    fake.send({ type: 'pellumo:ergebnis', version: 1, bytes: EDITED.buffer, name: 'Vertrag: final?' });
    const result = await outcome;
    expect(result.kind).toBe('result');
    expect(result.kind === 'result' && { ...result.file, bytes: new TextDecoder().decode(result.file.bytes) }).toEqual({
      name: 'Vertrag_ final_.pdf',
      contentType: 'application/pdf',
      bytes: '%PDF-1.7 edited',
    });
    expect(fake.listening()).toBe(false);
  });

  it.each([
    { name: 'a result that is not a PDF', steps: ['bereit', 'not-pdf'], kind: 'fallback', withFile: true },
    { name: '"pellumo:fehler"', steps: ['bereit', 'fehler'], kind: 'fallback', withFile: true },
    { name: '"pellumo:abbruch"', steps: ['bereit', 'abbruch'], kind: 'cancelled', withFile: false },
    { name: 'a window closed before it had the file', steps: ['close'], kind: 'fallback', withFile: true },
    { name: 'a window closed after it had the file', steps: ['bereit', 'close'], kind: 'cancelled', withFile: false },
    { name: 'a silent window', steps: ['wait'], kind: 'fallback', withFile: true },
  ])('$name ends in $kind', async ({ steps, kind, withFile }) => {
    const fake = fakeEnv();
    const outcome = handOffToPellumo(EDITOR, file, async () => PDF, fake.env);
    let finished = false;
    void outcome.then(() => (finished = true));
    for (const step of steps) {
      if (step === 'bereit') fake.send({ type: 'pellumo:bereit', version: 1 });
      if (step === 'not-pdf') fake.send({ type: 'pellumo:ergebnis', version: 1, bytes: new TextEncoder().encode('<html>'), name: 'a.pdf' });
      if (step === 'fehler') fake.send({ type: 'pellumo:fehler', version: 1 });
      if (step === 'abbruch') fake.send({ type: 'pellumo:abbruch', version: 1 });
      if (step === 'close') fake.popup.closed = true;
      if (step === 'wait') {
        await vi.advanceTimersByTimeAsync(9_900);
        expect(finished).toBe(false);
      }
      await settle();
    }
    await vi.advanceTimersByTimeAsync(1_100);
    const result = await outcome;
    expect(result.kind).toBe(kind);
    if (withFile) expect(result).toEqual({ kind: 'fallback', file: { ...file, bytes: PDF } });
  });

  it('falls back without a file when the window is blocked or the file does not load', async () => {
    expect(await handOffToPellumo(EDITOR, file, async () => Promise.reject(new Error('weg')), fakeEnv({ blocked: true }).env)).toEqual({ kind: 'fallback' });
    const fake = fakeEnv();
    const outcome = handOffToPellumo(EDITOR, file, async () => Promise.reject(new Error('weg')), fake.env);
    fake.send({ type: 'pellumo:bereit', version: 1 });
    expect(await outcome).toEqual({ kind: 'fallback' });
    expect(fake.popup.posted).toEqual([]);
  });
});

describe('pellumo names and address', () => {
  it.each([
    ['Vertrag.pdf', 'Vertrag.pdf'],
    ['a\\b/c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_i_j.pdf'],
    ['  Bericht\u0007 ', 'Bericht_.pdf'],
    ['   ', 'Dokument.pdf'],
    [undefined, 'Dokument.pdf'],
    ['Scan.PDF', 'Scan.PDF'],
    ['x'.repeat(200), 'x'.repeat(146) + '.pdf'],
  ])('cleans %j to %j', (raw, clean) => {
    expect(cleanPdfName(raw)).toBe(clean);
  });

  it.each([
    ['https://pellumo.example/app', 'https://pellumo.example/app'],
    ['http://127.0.0.1:4000/', 'http://127.0.0.1:4000/'],
    ['javascript:alert(1)', undefined],
    ['kein Link', undefined],
    ['', undefined],
  ])('takes %j as the editor address: %j', (value, href) => {
    expect(pellumoAddress(() => value)?.href).toBe(href);
  });
});
