import { describe, expect, it } from 'vitest';
import type { CrmTask } from '../business/model/types.ts';
import type { PhoneCall } from '../chat/model/callerId.ts';
import { storedMessage } from '../store/testing/index.ts';
import type { Task } from '../tasks/model/tasks.ts';
import { digestExtras, dueTaskSelection, greeting, importantRows, mailReasons, missedCalls, missedSince, missedSinceText, type ReasonFacts } from './rules.ts';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const NOW = Date.parse('2026-12-18T09:00:00Z');

describe('greeting and the missed window', () => {
  it.each([
    [0, 0, 'Guten Morgen'],
    [10, 59, 'Guten Morgen'],
    [11, 0, 'Guten Tag'],
    [17, 59, 'Guten Tag'],
    [18, 0, 'Guten Abend'],
  ])('%i:%i: %s', (hour, minute, text) => {
    expect(greeting(new Date(2026, 11, 18, hour, minute).getHours())).toBe(text);
  });

  it.each<[string, number | null, number]>([
    ['first visit', null, NOW - DAY],
    ['a visit an hour ago', NOW - HOUR, NOW - DAY],
    ['a visit three days ago', NOW - 3 * DAY, NOW - 3 * DAY],
    ['three weeks away', NOW - 21 * DAY, NOW - 14 * DAY],
  ])('%s', (_name, lastVisit, since) => {
    expect(missedSince(lastVisit, NOW)).toBe(since);
  });

  it.each<[string, number, RegExp]>([
    ['a day back', NOW - DAY, /^seit gestern$/],
    ['just under two days back', NOW - 2 * DAY + 1, /^seit gestern$/],
    ['two days back', NOW - 2 * DAY, /^seit (?!gestern).*\b16\b/],
  ])('the since text %s', (_name, since, text) => {
    expect(missedSinceText(since, NOW)).toMatch(text);
  });
});

describe('important mails', () => {
  const facts: ReasonFacts = {
    me: ['jana@firma.de'],
    contacts: new Set(['kontakt@example.com']),
    customers: new Set(['kunde@example.com']),
    now: NOW,
    vip: new Set(['chef@example.com']),
    muted: new Set(['laut@example.com']),
  };
  const mail = (id: string, from: string, extra: Parameters<typeof storedMessage>[1] = {}) =>
    storedMessage(id, { from: { name: from.split('@')[0]!, address: from }, to: [{ name: 'Jana', address: 'jana@firma.de' }], cc: [], ...extra });

  it.each([
    ['a VIP flagged with a due reminder', mail('1', 'Chef@example.com', { isFlagged: true, reminderAt: '2026-12-18T08:00:00Z' }), ['vip', 'reminder', 'flagged', 'direct']],
    ['a customer who is also a contact', mail('2', 'kunde@example.com', { to: [], cc: [] }), ['customer']],
    ['a contact to two people', mail('3', 'kontakt@example.com', { cc: [{ name: 'X', address: 'x@firma.de' }] }), ['contact']],
    ['a colleague', mail('4', 'ole@firma.de'), ['colleague', 'direct']],
    ['a newsletter of the own domain', mail('5', 'newsletter@firma.de'), []],
    ['a muted sender', mail('6', 'laut@example.com', { isFlagged: true }), []],
    ['myself', mail('7', 'jana@firma.de', { isFlagged: true }), []],
    ['a reminder still to come', mail('8', 'fremd@example.org', { reminderAt: '2026-12-18T10:00:00Z', to: [] }), []],
  ])('%s', (_name, message, reasons) => {
    expect(mailReasons(message, facts)).toEqual(reasons);
  });

  it('one row per sender, by score then newest, without suspicious senders', () => {
    const rows = importantRows(
      [
        mail('1', 'chef@example.com', { receivedAt: '2026-12-18T07:00:00Z' }),
        mail('2', 'chef@example.com', { receivedAt: '2026-12-18T08:00:00Z' }),
        mail('3', 'ole@firma.de', { isFlagged: true, receivedAt: '2026-12-18T08:30:00Z' }),
        mail('4', 'kontakt@example.com', { receivedAt: '2026-12-18T08:45:00Z' }),
        mail('5', 'kontakt@examp1e.com', { receivedAt: '2026-12-18T08:50:00Z' }),
        mail('6', 'werbung@shop.example', { receivedAt: '2026-12-18T08:55:00Z', to: [] }),
      ],
      { ...facts, contacts: new Set(['kontakt@example.com', 'kontakt@examp1e.com']) },
      (m) => m.from.address === 'kontakt@examp1e.com',
    );
    // the VIP (6 + 1) and the flagged colleague (4 + 2 + 1) tie: the newer first
    expect(rows.map((r) => [r.message.id, r.more])).toEqual([
      ['k:3', 0],
      ['k:2', 1],
      ['k:4', 0],
    ]);
  });
});

describe('due tasks of the tile', () => {
  const own = (n: number) => Array.from({ length: n }, (_, i): Task => ({ id: 'o' + i, title: 'o' + i, done: false, created: '', due: '2026-12-18' }));
  const crm = (n: number) => Array.from({ length: n }, (_, i): CrmTask => ({ id: 'c' + i, subject: 'c' + i, due_on: '2026-12-18', note: null }));
  it.each([
    [4, 3, 3, 2, 2],
    [3, 2, 3, 2, 0],
    [7, 0, 5, 0, 2],
    [1, 6, 1, 4, 2],
    [0, 3, 0, 3, 0],
  ])('%i own and %i CRM tasks show %i and %i with %i more', (ownCount, crmCount, ownShown, crmShown, rest) => {
    const picked = dueTaskSelection(own(ownCount), crm(crmCount));
    expect([picked.own.length, picked.crm.length, picked.rest]).toEqual([ownShown, crmShown, rest]);
  });
});

describe('missed calls', () => {
  const call = (at: string, fields: Partial<PhoneCall>): PhoneCall => ({ at, direction: 'in', answered: false, missed: true, durationSec: 0, number: '', ...fields });
  it('collapses a caller, drops returned and answered ones, keeps nameless unknowns apart', () => {
    const calls = [
      call('2026-12-18T08:00:00Z', { number: '+49 30 1234567' }),
      call('2026-12-18T08:10:00Z', { number: '030 1234567', name: 'Frau Berg', company: 'Berg GmbH' }),
      call('2026-12-18T08:20:00Z', { number: '0301234567' }),
      call('2026-12-18T07:00:00Z', { number: '0401111111', name: 'Zurückgerufen' }),
      call('2026-12-18T07:30:00Z', { number: '+49401111111', direction: 'out', missed: false }),
      call('2026-12-18T06:00:00Z', { number: '0891111111' }),
      call('2026-12-18T06:05:00Z', { number: '089 1111111', answered: true, missed: false }),
      call('2026-12-17T06:00:00Z', { number: '0221999999' }),
      call('2026-12-18T05:00:00Z', {}),
      call('2026-12-18T05:10:00Z', {}),
    ];
    const since = Date.parse('2026-12-17T09:00:00Z');
    expect(missedCalls(calls, since)).toEqual([
      { number: '0301234567', at: '2026-12-18T08:20:00Z', count: 3, name: 'Frau Berg', company: 'Berg GmbH' },
      { number: '', at: '2026-12-18T05:10:00Z', count: 1 },
      { number: '', at: '2026-12-18T05:00:00Z', count: 1 },
    ]);
  });

  it('an earlier missed call of a caller who was called back later stays returned', () => {
    const calls = [call('2026-12-18T08:00:00Z', { number: '0301' }), call('2026-12-18T08:30:00Z', { number: '0301', direction: 'out', missed: false }), call('2026-12-18T08:45:00Z', { number: '0301' })];
    expect(missedCalls(calls, 0).map((c) => [c.at, c.count])).toEqual([['2026-12-18T08:45:00Z', 1]]);
  });
});

describe('digest extras', () => {
  it('names calls, due CRM tasks and invoices with their refs and cleaned texts', () => {
    const items = digestExtras(
      {
        calls: [{ number: '030', at: new Date(2026, 11, 18, 8, 5).toISOString(), count: 2, company: 'Berg <GmbH>' }],
        tasks: [{ id: '1', subject: 'Angebot\n[nachfassen]', due_on: '2026-12-17', related: 'Berg GmbH', note: null }],
        invoices: [{ number: 'RE-7', customer: 'Frau Berg', company: 'Berg GmbH', amount: '119,00 €', due: '2026-11-30' }],
      },
      '2026-12-18',
    );
    expect(items).toEqual([
      { ref: 'A1', text: 'Verpasster Anruf: Berg GmbH (2×), zuletzt 2026-12-18 08:05' },
      { ref: 'T1', text: 'Fällige CRM-Aufgabe: Angebot nachfassen (Berg GmbH), fällig 2026-12-17 – überfällig' },
      { ref: 'R1', text: 'Überfällige Rechnung RE-7 von Frau Berg, Berg GmbH, 119,00 €, fällig seit 2026-11-30' },
    ]);
    expect(digestExtras({ calls: Array.from({ length: 8 }, () => ({ number: '1', at: '2026-12-18T08:00:00Z', count: 1 })), tasks: [], invoices: [] }, '2026-12-18')).toHaveLength(5);
  });
});
