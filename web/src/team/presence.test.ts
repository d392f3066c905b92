import { describe, expect, it } from 'vitest';
import { assigneeCandidates, assigneeOf, initials, teamCounts, withAssignee, withDone } from './assignment.ts';
import {
  collisionQuestion,
  othersReplying,
  parseReplyPresence,
  replyCollision,
  serializeReplyPresence,
  staleMarkers,
  withMyPresence,
  withPresenceMarker,
  type PresenceEntry,
} from './presence.ts';

const NOW = Date.UTC(2026, 5, 1, 12, 0);
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();
const ME = { name: 'Anna Berg', addresses: ['anna@firma.de'] };
const MIRA = { name: 'Mira Yilmaz', address: 'mira@firma.de' };

describe('presence list', () => {
  it.each([
    ['not JSON', '{kaputt', 0],
    ['version 2', JSON.stringify({ v: 2, entries: [{ ...MIRA, at: ago(1) }] }), 0],
    ['invalid at', JSON.stringify({ v: 1, entries: [{ ...MIRA, at: 'gestern' }, { name: '', address: '', at: ago(1) }] }), 0],
    ['a bare list', JSON.stringify([{ ...MIRA, at: ago(1) }]), 1],
  ])('%s reads %i entries', (_label, raw, count) => {
    expect(parseReplyPresence(raw)).toHaveLength(count);
  });

  it('cuts long names and keeps the last 20', () => {
    const many = Array.from({ length: 25 }, (_, i) => ({ name: 'x'.repeat(150) + i, address: '', at: ago(i) }));
    const read = parseReplyPresence(serializeReplyPresence(many));
    expect(read).toHaveLength(20);
    expect(read[0]!.name).toHaveLength(100);
  });

  it('a 4-minute-old entry no longer replies; an 11-minute marker is stale; my marker never shows', () => {
    const categories = ['✍ Mira Yilmaz', '✍ Ben Ott', '✍  Anna  Berg', 'Kunde'];
    const entries: PresenceEntry[] = [
      { ...MIRA, at: ago(240) },
      { name: 'Ben Ott', address: 'ben@firma.de', at: ago(660) },
      { name: 'Anna Berg', address: 'anna@firma.de', at: ago(5) },
    ];
    expect(othersReplying(categories, entries, ME, NOW)).toEqual([]);
    expect(othersReplying(categories, [{ ...MIRA, at: ago(30) }], ME, NOW)).toEqual(['Mira Yilmaz']);
    expect(othersReplying(categories, undefined, ME, NOW)).toEqual(['Mira Yilmaz', 'Ben Ott']);
    expect(staleMarkers(categories, entries, NOW)).toEqual(['Ben Ott']);
    expect(withPresenceMarker(categories, 'ben ott', false)).toEqual(['✍ Mira Yilmaz', '✍  Anna  Berg', 'Kunde']);
  });

  it('my entry replaces the old one, sent entries stay 30 minutes', () => {
    const old: PresenceEntry[] = [
      { ...ME, address: 'ANNA@firma.de', at: ago(10) },
      { ...MIRA, at: ago(2000), sentAt: ago(1700) },
      { name: 'Alt', address: '', at: ago(2000), sentAt: ago(1900) },
    ];
    const next = withMyPresence(old, ME, 'sent', NOW);
    expect(next.map((e) => [e.name, !!e.sentAt])).toEqual([
      ['Mira Yilmaz', true],
      ['Anna Berg', true],
    ]);
    expect(withMyPresence(old, ME, null, NOW).map((e) => e.name)).toEqual(['Mira Yilmaz']);
  });
});

describe('replyCollision', () => {
  const base = { me: ME, now: NOW, receivedAt: ago(3600), openedAt: NOW - 600_000, sentInConversation: [] as string[] };
  it.each([
    ['a colleague is replying', { entries: [{ ...MIRA, at: ago(20) }] }, 'Mira Yilmaz antwortet gerade – trotzdem senden?'],
    ['a colleague sent 30 s ago', { entries: [{ ...MIRA, at: ago(200), sentAt: ago(30) }] }, 'Mira Yilmaz hat gerade eben geantwortet – trotzdem senden?'],
    ['a colleague sent 5 minutes ago', { entries: [{ ...MIRA, at: ago(400), sentAt: ago(300) }] }, 'Mira Yilmaz hat vor 5 Min. geantwortet – trotzdem senden?'],
    ['the server saw a reply', { entries: [], lastVerb: { verb: 'reply', at: ago(120) } }, 'Jemand aus dem Team hat vor 2 Min. geantwortet – trotzdem senden?'],
    ['a forward only', { entries: [], lastVerb: { verb: 'forward', at: ago(120) } }, null],
    ['a sent mail of the conversation', { entries: [], sentInConversation: [ago(10)] }, 'Jemand aus dem Team hat gerade eben geantwortet – trotzdem senden?'],
    ['only my own entry', { entries: [{ ...ME, address: 'anna@firma.de', at: ago(5) }] }, null],
    ['a sent mail from before opening', { entries: [], sentInConversation: [ago(900)] }, null],
  ])('%s', (_label, input, question) => {
    const collision = replyCollision({ ...base, ...input });
    if (question === null) expect(collision).toBeNull();
    else {
      const { text, params } = collisionQuestion(collision!);
      expect(text.replace(/\{(\w+)\}/g, (_w, name: string) => String(params[name]))).toBe(question);
    }
  });
});

describe('assignment', () => {
  it('replaces the assignee and toggles done', () => {
    const categories = withAssignee(['Kunde', 'zuständig: Ben', '✍ Mira'], 'Mira, Yilmaz');
    expect(categories).toEqual(['Kunde', '✍ Mira', 'Zuständig: Mira Yilmaz']);
    expect(assigneeOf(categories)).toBe('Mira Yilmaz');
    expect(withDone(withDone(categories, true), false)).toEqual(categories);
    expect(assigneeOf(withAssignee(categories, null))).toBeNull();
  });

  it('counts open, mine and unassigned without done mails', () => {
    const list = [['Zuständig: anna@firma.de'], ['Zuständig: Anna Berg', 'Erledigt'], [], ['Zuständig: Ben']];
    expect(teamCounts(list.map((categories) => ({ categories })), ME)).toEqual({ mine: 1, unassigned: 1, open: 3 });
  });

  it.each([
    ['Anna Berg', 'AB'],
    ['mira.yilmaz@firma.de', 'MY'],
    ['Hans-Peter', 'HP'],
    ['info@firma.de', 'IN'],
    ['– · –', '?'],
    ['Maria von der Heide', 'MH'],
  ])('initials of %s are %s', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });

  it('offers assignees first, colleagues of my domains, never me, sorted and without repeats', () => {
    const people = assigneeCandidates({
      me: ME,
      categories: [['Zuständig: Cem'], ['Zuständig: Mira Yilmaz'], ['Zuständig: Anna Berg']],
      contacts: [
        { name: 'Mira Yilmaz', address: 'mira@firma.de' },
        { name: 'Zoe Extern', address: 'zoe@kunde.de' },
        { name: 'Ben Ott', address: 'ben@firma.de' },
        { name: 'Anna Berg', address: 'anna@firma.de' },
      ],
    });
    expect(people).toEqual([
      { name: 'Ben Ott', address: 'ben@firma.de' },
      { name: 'Cem', address: '' },
      { name: 'Mira Yilmaz', address: 'mira@firma.de' },
    ]);
  });
});
