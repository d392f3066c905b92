import { describe, expect, it } from 'vitest';
import { arrowHead, captureOs, dragRegion, lineWidth, pickScale, runSystemSnip, sniffPicture, snipFileName, snipStart, TEXT_SNIP_PERMISSION, TEXT_SNIP_TIMEOUT } from './snipLogic.ts';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0]);

/** A scripted snip_system: each entry is an answer or an error code thrown as the host does. */
function scripted(steps: (Uint8Array | string)[]) {
  const calls: number[] = [];
  const waits: number[] = [];
  const call = async () => {
    calls.push(calls.length);
    const step = steps.shift();
    if (typeof step === 'string') throw step;
    return step ?? new Uint8Array(0);
  };
  return { call, wait: async (ms: number) => void waits.push(ms), calls, waits };
}

describe('the desktop cut-out', () => {
  it('"busy" three times, then an image: the image is opened, after three 200 ms waits', async () => {
    const s = scripted(['busy', 'busy', 'busy', PNG]);
    expect(await runSystemSnip(s.call, s.wait)).toEqual({ kind: 'image', bytes: PNG, type: 'image/png' });
    expect(s.waits).toEqual([200, 200, 200]);
  });

  it('still busy after ten retries ends quietly', async () => {
    const s = scripted(Array(12).fill('busy'));
    expect(await runSystemSnip(s.call, s.wait)).toEqual({ kind: 'cancelled' });
    expect(s.calls).toHaveLength(11);
  });

  it.each([
    ['an empty answer (cancelled)', [new Uint8Array(0)], { kind: 'cancelled' }],
    ['"timeout"', ['timeout'], { kind: 'cancelled', text: TEXT_SNIP_TIMEOUT }],
    ['"permission"', ['permission'], { kind: 'cancelled', text: TEXT_SNIP_PERMISSION }],
    ['"unavailable"', ['unavailable'], { kind: 'fallback' }],
    ['"failed"', ['failed'], { kind: 'fallback' }],
  ])('%s', async (_name, steps, outcome) => {
    const s = scripted(steps as (Uint8Array | string)[]);
    expect(await runSystemSnip(s.call, s.wait)).toEqual(outcome);
  });

  it.each([
    [PNG, 'image/png'],
    [new Uint8Array([0x42, 0x4d, 1, 2]), 'image/bmp'],
    [new Uint8Array([0xff, 0xd8, 0xff, 0xe0]), 'image/jpeg'],
    [new Uint8Array([0x89, 0x50, 0x4e]), 'image/png'],
    [new Uint8Array([1, 2, 3]), 'image/png'],
  ])('%j is taken as %s', (bytes, type) => expect(sniffPicture(bytes)).toBe(type));
});

describe('where the tool starts', () => {
  it.each([
    [{ desktop: true, os: 'linux', displayMedia: false }, 'system'],
    [{ desktop: true, os: 'windows', displayMedia: true }, 'system'],
    [{ desktop: false, os: 'linux', displayMedia: true }, 'choose'],
    [{ desktop: false, os: 'other', displayMedia: false }, 'pick'],
    [{ desktop: true, os: 'ios', displayMedia: true }, 'pick'],
  ] as const)('%j starts in %s', (env, start) => expect(snipStart(env)).toBe(start));

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Linux x86_64', 0, 'linux'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'MacIntel', 5, 'ios'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'MacIntel', 0, 'mac'],
    ['Mozilla/5.0 (Linux; Android 14)', 'Linux armv8l', 5, 'android'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Win32', 0, 'windows'],
  ])('%s on %s is %s', (ua, platform, touch, os) => expect(captureOs(ua, platform, touch)).toBe(os));
});

describe('drawing and the finished picture', () => {
  it('names the picture with the local date and time', () => expect(snipFileName(new Date(2024, 4, 1, 9, 5, 3))).toBe('Ausschnitt 2024-05-01 09.05.03.png'));

  it.each([[300, 3], [1200, 4], [3000, 10]])('a %i px wide picture draws %i px lines', (width, line) => expect(lineWidth(width)).toBe(line));

  it('an arrow head is 5 line widths long, 0.45 rad off the line on either side', () => {
    const [a, b] = arrowHead({ x: 0, y: 0 }, { x: 100, y: 0 }, 4);
    expect(Math.hypot(a.x - 100, a.y)).toBeCloseTo(20);
    expect(Math.atan2(a.y, 100 - a.x)).toBeCloseTo(-0.45);
    expect(Math.atan2(b.y, 100 - b.x)).toBeCloseTo(0.45);
  });

  it.each([
    [{ x: 10, y: 10 }, { x: 60, y: 15 }, null],
    [{ x: 60, y: 40 }, { x: 10, y: 10 }, { x: 10, y: 10, w: 50, h: 30 }],
  ])('a region from %j to %j is %j', (a, b, region) => expect(dragRegion(a, b)).toEqual(region));

  it.each([
    [4000, 3000, { width: 2560, height: 1920 }],
    [1000, 5120, { width: 500, height: 2560 }],
    [800, 600, { width: 800, height: 600 }],
  ])('a %i × %i picture is scaled to %j', (w, h, size) => expect(pickScale(w, h)).toEqual(size));
});
