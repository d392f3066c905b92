// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  findMutedEntry,
  localMutedThreadStore,
  mentionsMe,
  mergeMutedText,
  muteEntry,
  mutedArrivalsToArchive,
  mutedBreakthrough,
  mutedSubjectKey,
  mutedThreadKey,
  pruneMutedMap,
  readMutedMap,
  unmuteEntry,
  type MutedMap,
} from './muted.ts';
import { storedMessage, testMailbox } from './testing/index.ts';
import type { MailMessage } from './types.ts';

const ME = 'ich@firma.de';
const T0 = '2024-05-01T10:00:00.000Z';

function mail(id: string, fields: Partial<MailMessage> = {}): MailMessage {
  return storedMessage(id, { from: { name: 'Anna', address: 'anna@x.de' }, cc: [{ name: '', address: ME }], ...fields });
}

describe('conversation keys', () => {
  it.each([
    ['server thread id kept as it is', { conversationId: ' AAQk=Thread ' }, 'c:k:AAQk=Thread', undefined],
    ['Message-ID form lower-cased, with a subject key', { conversationId: '<Ab@X.DE>', subject: 'AW: Re:  Angebot   Q3' }, 'c:k:<ab@x.de>', 's:k:angebot q3'],
    ['no conversation id', { conversationId: '', subject: 'Hallo' }, 'm:k:1', 's:k:hallo'],
    ['an empty subject gives no subject key', { conversationId: '<a@b>', subject: 'Re: ' }, 'c:k:<a@b>', undefined],
  ] as const)('%s', (_name, fields, key, subjectKey) => {
    const message = mail('1', fields);
    expect(mutedThreadKey(message)).toBe(key);
    expect(mutedSubjectKey(message)).toBe(subjectKey);
  });
});

describe('findMutedEntry', () => {
  const first = mail('1', { conversationId: '<start@x.de>', subject: 'Projekt', to: [{ name: '', address: 'bob@y.de' }] });
  const map = muteEntry({}, { message: first, members: [], own: [ME] }, T0);

  it.each([
    ['same conversation key', { conversationId: '<START@x.de>' }, true],
    ['same subject, shared participant', { conversationId: '<other@y.de>', subject: 'Re: Projekt', from: { name: '', address: 'Bob@Y.de' } }, true],
    ['same subject, entirely different people', { conversationId: '<other@z.de>', subject: 'Projekt', from: { name: '', address: 'fremd@z.de' }, cc: [] }, false],
    ['a server thread id never uses the subject', { conversationId: 'thread-9', subject: 'Projekt' }, false],
  ] as [string, Partial<MailMessage>, boolean][])('%s', (_name, fields, found) => {
    expect(findMutedEntry(map, mail('2', fields), [ME]) !== undefined).toBe(found);
  });

  it('an explicit unmute under the conversation key beats a muted subject entry', () => {
    const reply = mail('2', { conversationId: '<reply@x.de>', subject: 'AW: Projekt' });
    const both: MutedMap = { ...map, [mutedThreadKey(reply)]: { muted: false, at: T0 } };
    expect(findMutedEntry(map, reply, [ME])).toBeDefined();
    expect(findMutedEntry(both, reply, [ME])).toBeUndefined();
    expect(findMutedEntry(unmuteEntry(map, mutedThreadKey(first), T0), first, [ME])).toBeUndefined();
  });
});

describe('reading, merging and pruning', () => {
  it('drops malformed entries and cuts long fields', () => {
    const text = JSON.stringify({
      good: { muted: true, at: T0, subject: 'x'.repeat(400), inTo: 'ja', fallback: 7, with: [...Array.from({ length: 60 }, (_, i) => `p${i}@x.de`), 3] },
      noFlag: { at: T0 },
      badTime: { muted: true, at: 'gestern' },
      list: [1],
    });
    const map = readMutedMap(text);
    expect(Object.keys(map)).toEqual(['good']);
    expect(map.good!.subject).toHaveLength(300);
    expect(map.good!.with).toHaveLength(50);
    expect(map.good).not.toHaveProperty('inTo');
    expect(map.good).not.toHaveProperty('fallback');
    expect(readMutedMap('[1,2]')).toEqual({});
    expect(readMutedMap('{kaputt')).toEqual({});
  });

  it('merges by the later time, muted winning a tie', () => {
    const local = { a: { muted: false, at: T0 }, b: { muted: true, at: '2024-05-02T00:00:00.000Z' } };
    const incoming = { a: { muted: true, at: T0 }, b: { muted: false, at: T0 }, c: { muted: true, at: T0 } };
    const merged = JSON.parse(mergeMutedText(JSON.stringify(local), JSON.stringify(incoming)));
    expect(merged).toEqual({ a: { muted: true, at: T0 }, b: local.b, c: incoming.c });
    expect(Object.keys(merged)).toEqual(['a', 'b', 'c']);
  });

  it('prunes unmuted entries after 30 days and keeps at most the newest 2000', () => {
    const now = Date.parse('2024-06-15T00:00:00.000Z');
    const map: MutedMap = { old: { muted: false, at: T0 }, oldMuted: { muted: true, at: T0 }, fresh: { muted: false, at: '2024-06-10T00:00:00.000Z' } };
    expect(Object.keys(pruneMutedMap(map, now)).sort()).toEqual(['fresh', 'oldMuted']);
    expect(Object.keys(pruneMutedMap(map, now, 30, 1))).toEqual(['fresh']);
  });

  it('the store counts newly muted entries and removes the key when empty', () => {
    const data = new Map<string, string>();
    const storage = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
    const counted: number[] = [];
    let changed = 0;
    const timers = { setTimer: () => 0, clearTimer: () => undefined };
    const store = localMutedThreadStore({ storage, timers, recordValue: (_k, n) => counted.push(n), changed: () => changed++ });
    store.save({ a: { muted: true, at: T0 }, b: { muted: true, at: T0 } });
    store.save({ a: { muted: true, at: T0 }, b: { muted: false, at: T0 }, c: { muted: true, at: T0 } });
    expect(counted).toEqual([2, 1]);
    store.save({});
    expect(data.has('quorvel.muted-threads')).toBe(false);
    expect(changed).toBe(3);
  });
});

describe('break-through and arrivals', () => {
  const context = { own: [ME], ownNames: ['C++ Team', 'Jana (Vertrieb) Berg'], isVip: (a: string) => a === 'chef@x.de' };

  it.each([
    ['own address in the text', 'bitte ICH@firma.de ansehen', true],
    ['@ and the full name with regex characters', 'Frage an @c++ team: morgen?', true],
    ['@ and the first word', 'danke @Jana!', true],
    ['@ and a longer word', '@Janaina kommt', false],
    ['the name without @', 'Jana kommt', false],
    ['a parenthesis in the name is plain text', '@jana (vertrieb) berg', true],
  ])('mentionsMe: %s', (_name, text, expected) => {
    expect(mentionsMe(text, context)).toBe(expected);
  });

  it('lets VIP, newly To and mentions through and keeps earlier and own mail', () => {
    const start = mail('1', { conversationId: '<t@x.de>', subject: 'Thema' });
    const map = muteEntry({}, { message: start, members: [], own: [ME] }, T0);
    const later = '2024-05-01T11:00:00.000Z';
    const reply = (id: string, fields: Partial<MailMessage>) => mail(id, { conversationId: '<t@x.de>', subject: 'AW: Thema', receivedAt: later, ...fields });
    const entry = map[mutedThreadKey(start)]!;
    expect(mutedBreakthrough(reply('v', { from: { name: '', address: 'Chef@x.de' } }), entry, context)).toBe('vip');
    expect(mutedBreakthrough(reply('t', { to: [{ name: '', address: ME }] }), entry, context)).toBe('to');
    expect(mutedBreakthrough(reply('m', { preview: 'siehe @Jana' }), entry, context)).toBe('mention');
    const arrivals = [
      reply('plain', {}),
      reply('before', { receivedAt: '2024-05-01T09:00:00.000Z' }),
      reply('mine', { from: { name: '', address: ME } }),
      reply('vip', { from: { name: '', address: 'chef@x.de' } }),
    ];
    expect(mutedArrivalsToArchive(arrivals, map, () => context).map((m) => m.remoteId)).toEqual(['plain']);
  });
});

describe('muting in the engine', () => {
  function mutedBox() {
    const data = new Map<string, string>();
    const storage = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
    const store = localMutedThreadStore({ storage, timers: { setTimer: () => 0, clearTimer: () => undefined }, changed: () => undefined, recordValue: () => undefined });
    return testMailbox({ engine: { mutedThreads: store, isVip: (a) => a === 'chef@x.de' } });
  }

  it('archives the conversation, catches later replies read, lets a VIP through, and undo brings the mail back', async () => {
    const box = mutedBox();
    const { fake, engine, db, clock } = box;
    const other = { name: '', address: 'anna@x.de' };
    fake.addMessage('INBOX', { remoteId: '1', internetMessageId: '<a@x.de>', conversationId: '<a@x.de>', subject: 'Plan', from: other, receivedAt: clock.iso(-60_000) });
    fake.addMessage('INBOX', { remoteId: '2', internetMessageId: '<b@x.de>', conversationId: '<b@x.de>', subject: 'AW: Plan', from: other, receivedAt: clock.iso(-30_000) });
    fake.addMessage('INBOX', { remoteId: '3', subject: 'Anderes', from: other, receivedAt: clock.iso(-30_000) });
    await engine.syncAll();
    const undo = await engine.muteConversation((await db.getMessage('konto1:1'))!, true);
    expect((await db.getMessage('konto1:1'))?.folderId).toBe('konto1:Archive');
    expect((await db.getMessage('konto1:2'))?.folderId).toBe('konto1:Archive');
    expect((await db.getMessage('konto1:3'))?.folderId).toBe('konto1:INBOX');
    expect(engine.isMuted((await db.getMessage('konto1:2'))!)).toBe(true);

    await clock.advance(60_000);
    fake.addMessage('INBOX', { remoteId: '4', conversationId: '<c@x.de>', subject: 'Re: Plan', from: other, receivedAt: clock.iso(0) });
    fake.addMessage('INBOX', { remoteId: '5', conversationId: '<d@x.de>', subject: 'Re: Plan', from: { name: '', address: 'chef@x.de' }, cc: [other], receivedAt: clock.iso(0) });
    fake.addMessage('INBOX', { remoteId: '6', conversationId: '<e@x.de>', subject: 'Re: Plan', from: other, receivedAt: clock.iso(-3_600_000) });
    await engine.syncAll();
    expect(await db.getMessage('konto1:4')).toMatchObject({ folderId: 'konto1:Archive', isRead: true });
    expect(await db.getMessage('konto1:5')).toMatchObject({ folderId: 'konto1:INBOX', isRead: false });
    expect((await db.getMessage('konto1:6'))?.folderId).toBe('konto1:INBOX');

    await undo.undo();
    expect((await db.getMessage('konto1:1'))?.folderId).toBe('konto1:INBOX');
    expect((await db.getMessage('konto1:2'))?.folderId).toBe('konto1:INBOX');
    expect(engine.isMuted((await db.getMessage('konto1:1'))!)).toBe(false);
  });

  it('without a store muting does nothing', async () => {
    const box = testMailbox();
    box.fake.addMessage('INBOX', { remoteId: '1' });
    await box.engine.syncAll();
    await box.engine.muteConversation((await box.db.getMessage('konto1:1'))!, true);
    expect((await box.db.getMessage('konto1:1'))?.folderId).toBe('konto1:INBOX');
  });
});
