// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { errorText } from '../core/errors.ts';
import type { SentEvent } from './engine.ts';
import { TEXT_PART_MISSING } from '../core/errors.ts';
import { lazyHalf } from './lazyHalf.ts';
import { testMailbox } from './testing/index.ts';
import type { ComposedMail } from './types.ts';

/** A loader the test resolves or rejects by hand, counting its calls. */
function manualLoader() {
  const state = { calls: 0, resolve: (_: string[]) => {}, reject: (_: unknown) => {}, raw: Promise.resolve<string[]>([]) };
  const loader = () => {
    state.calls += 1;
    state.raw = new Promise<string[]>((resolve, reject) => {
      state.resolve = resolve;
      state.reject = reject;
    });
    return state.raw;
  };
  return { state, loader };
}

describe('a half that loads on first use', () => {
  const cases: { name: string; expected: string[]; run: () => Promise<{ log: string[]; loads: number }> }[] = [
    {
      name: 'calls made while it loads run once each, in call order, on one load',
      expected: ['a', 'b', 'c'],
      run: async () => {
        const { state, loader } = manualLoader();
        const half = lazyHalf(loader);
        const runs = ['a', 'b', 'c'].map((name) => half.run((log) => log.push(name)));
        state.resolve([]);
        await Promise.all(runs);
        return { log: await half.run((log) => log), loads: state.calls };
      },
    },
    {
      name: 'a call made the moment the half arrives waits behind the calls before it',
      expected: ['early', 'late'],
      run: async () => {
        const { state, loader } = manualLoader();
        const half = lazyHalf(loader);
        const first = half.run((log) => log.push('early'));
        // Runs after the half is stored but before the waiting call's turn.
        const late = state.raw.then(() => half.run((log) => log.push('late')));
        state.resolve([]);
        await Promise.all([first, late]);
        return { log: await half.run((log) => log), loads: state.calls };
      },
    },
    {
      name: 'once there and idle, a call runs at once like a direct call',
      expected: ['direct', 'after'],
      run: async () => {
        const { state, loader } = manualLoader();
        const half = lazyHalf(loader);
        const loading = half.load();
        state.resolve([]);
        const log = await loading;
        void half.run((entries) => entries.push('direct'));
        log.push('after');
        return { log, loads: state.calls };
      },
    },
  ];
  it.each(cases)('$name', async ({ expected, run }) => {
    const { log, loads } = await run();
    expect(log).toEqual(expected);
    expect(loads).toBe(1);
  });

  it('a failed load fails the waiting calls with the German text, and the next call loads again', async () => {
    const { state, loader } = manualLoader();
    const half = lazyHalf(loader);
    const ran: string[] = [];
    const waiting = [half.run(() => ran.push('a')), half.run(() => ran.push('b'))];
    state.reject(new TypeError('Failed to fetch dynamically imported module'));
    for (const result of await Promise.allSettled(waiting)) {
      expect(result.status).toBe('rejected');
      if (result.status === 'rejected') expect(errorText(result.reason).text).toBe(TEXT_PART_MISSING);
    }
    const again = half.run((log) => log.push('c'));
    state.resolve([]);
    await again;
    expect(ran).toEqual([]);
    expect(state.calls).toBe(2);
    expect(await half.run((log) => log)).toEqual(['c']);
  });
});

const mail = (subject: string): ComposedMail => ({ to: [{ name: 'Bob', address: 'bob@example.org' }], cc: [], bcc: [], subject, body: 'Text' });

describe('the engine before its halves loaded', () => {
  afterEach(() => {
    vi.doUnmock('./sends.ts');
  });

  it('sends asked for before the sends half is there go out once each, in order', async () => {
    const box = testMailbox();
    const handles = [box.engine.send('konto1', mail('Erste')), box.engine.send('konto1', mail('Zweite'))];
    await Promise.all(handles);
    expect((await box.db.listOutbox()).map((entry) => entry.op.kind === 'send' && entry.op.draft.subject)).toEqual(['Erste', 'Zweite']);
    await box.clock.advance(10_100);
    expect(box.fake.sent.map((sent) => sent.subject)).toEqual(['Erste', 'Zweite']);
    expect(await box.db.listOutbox()).toEqual([]);
  });

  it('a mail that went out while the sends half cannot load leaves the outbox as sent and is announced', async () => {
    vi.doMock('./sends.ts', () => {
      throw new TypeError('Failed to fetch dynamically imported module');
    });
    const box = testMailbox();
    const events: SentEvent[] = [];
    box.engine.onSent((event) => events.push(event));
    await box.engine.enqueue({ kind: 'send', accountId: 'konto1', draft: mail('Queued') });
    await box.engine.flushOutbox();
    expect(box.fake.sent.map((sent) => sent.subject)).toEqual(['Queued']);
    expect(await box.db.listOutbox()).toEqual([]);
    expect(events.map((event) => event.draft.subject)).toEqual(['Queued']);
    await expect(box.engine.cancelSend('none')).rejects.toMatchObject({ text: TEXT_PART_MISSING });

    vi.doUnmock('./sends.ts');
    expect(await box.engine.cancelSend('none')).toBe(false);
  });
});
