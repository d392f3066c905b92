// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { FakeClock, settle } from '../../store/testing/index.ts';
import { imapPushActive, imapPushSources, setPushEnv, watchImapPush, watchImapPushDebounced } from './push.ts';
import type { MailCredentials, MailDiagnosis } from './transports.ts';

const account = (email: string): MailCredentials => ({
  user: email,
  email,
  name: email,
  pass: 'x',
  imap: { host: 'imap.example', port: 993, secure: true },
  smtp: { host: 'smtp.example', port: 465, secure: true },
});

function fakePlatform(options: { failFor?: string; idleFor?: string[] } = {}) {
  const clock = new FakeClock();
  const calls: { account: string; on: boolean }[] = [];
  let handler: ((payload: unknown) => void) | undefined;
  setPushEnv({
    enabled: () => true,
    invoke: async (_command, args) => {
      const email = (args.account as MailCredentials).email;
      calls.push({ account: email, on: args.on as boolean });
      if (email === options.failFor) throw { status: 502, kind: 'connect', message: 'nein' };
      return 'watch-' + email;
    },
    listen: async (_event, h) => {
      handler = h;
      return () => (handler = undefined);
    },
    diagnose: async (a) =>
      ({ idle: { active: options.idleFor?.includes(a.email) ?? false, supported: true, error: null, pushes: 0 } }) as MailDiagnosis,
    setTimer: clock.setTimer,
    clearTimer: clock.clearTimer,
  });
  return { clock, calls, push: (payload: unknown) => handler?.(payload), listening: () => handler !== undefined };
}

afterEach(() => setPushEnv(undefined));

describe('watchImapPush', () => {
  it('watches every source, skips one that fails and reacts only to its own ids', async () => {
    const platform = fakePlatform({ failFor: 'b@x.example', idleFor: ['a@x.example', 'c@x.example'] });
    let changes = 0;
    const stop = watchImapPush(
      ['a@x.example', 'b@x.example', 'c@x.example'].map((e) => async () => account(e)),
      () => changes++,
    );
    await settle();
    platform.push('watch-a@x.example');
    platform.push('watch-fremd@x.example');
    expect(changes).toBe(1);

    expect(imapPushActive()).toBe(false);
    await platform.clock.advance(15_000);
    await settle();
    expect(imapPushActive()).toBe(true);
    stop();
    expect(imapPushActive()).toBe(false);
    expect(platform.listening()).toBe(false);
    expect(platform.calls.filter((c) => !c.on).map((c) => c.account)).toEqual(['a@x.example', 'c@x.example']);
  });

  it('leaves the count alone when stopped before 15 s, also while still starting', async () => {
    const platform = fakePlatform({ idleFor: ['a@x.example'] });
    const stopEarly = watchImapPush([async () => account('a@x.example')], () => undefined);
    stopEarly();
    await settle();
    expect(platform.calls).toEqual([
      { account: 'a@x.example', on: true },
      { account: 'a@x.example', on: false },
    ]);
    await platform.clock.advance(20_000);
    await settle();
    expect(imapPushActive()).toBe(false);
  });

  it('does nothing without native mail or sources', () => {
    setPushEnv({ enabled: () => false, invoke: () => Promise.reject(new Error('not called')) });
    expect(() => watchImapPush([async () => account('a@x.example')], () => undefined)()).not.toThrow();
    expect(imapPushSources('gmail', async () => account('m'), [])).toEqual([]);
  });
});

describe('watchImapPushDebounced', () => {
  it('turns three pushes within a second into one sync 1500 ms after the last', async () => {
    const platform = fakePlatform();
    let syncs = 0;
    const stop = watchImapPushDebounced([async () => account('a@x.example')], () => syncs++);
    await settle();
    platform.push('watch-a@x.example');
    await platform.clock.advance(400);
    platform.push('watch-a@x.example');
    await platform.clock.advance(400);
    platform.push('watch-a@x.example');
    await platform.clock.advance(1499);
    expect(syncs).toBe(0);
    await platform.clock.advance(1);
    expect(syncs).toBe(1);
    platform.push('watch-a@x.example');
    stop();
    await platform.clock.advance(5000);
    expect(syncs).toBe(1);
  });
});
