// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { MailMessage } from '../store/types.ts';
import {
  buildListRows,
  checkState,
  dateBucket,
  effectiveDate,
  groupConversations,
  listPipeline,
  rangeIds,
  shortDate,
  toggleIds,
  type ListRow,
  type PipelineOptions,
} from './listLogic.ts';
import type { ScreeningContext } from '../store/screening.ts';

// Wednesday 12 June 2024, 10:00 local time.
const NOW = new Date(2024, 5, 12, 10, 0).getTime();
const at = (days: number, hours = 0) => new Date(NOW - days * 86_400_000 - hours * 3_600_000).toISOString();

function mail(id: string, extra: Partial<MailMessage> = {}): MailMessage {
  return {
    id,
    accountId: 'a',
    remoteId: id,
    folderId: 'a:inbox',
    conversationId: id,
    subject: 'Betreff ' + id,
    from: { name: 'Absender ' + id, address: id + '@kunde.example' },
    to: [{ name: 'Ich', address: 'me@firma.example' }],
    cc: [],
    receivedAt: at(0, 1),
    preview: '',
    isRead: true,
    isFlagged: false,
    hasAttachments: false,
    ...extra,
  };
}

const ids = (list: readonly MailMessage[]) => list.map((m) => m.id);
const base: PipelineOptions = { now: NOW, sortBy: 'date', ascending: false };

describe('effective date', () => {
  it.each([
    ['arrival', {}, at(2)],
    ['a due reply reminder wins over everything', { replyReminderAt: at(0, 2), reminderAt: at(0, 3), snoozedUntil: at(0, 4) }, at(0, 2)],
    ['a reminder not yet due is ignored', { reminderAt: at(-1) }, at(2)],
    ['a due reminder', { reminderAt: at(0, 3) }, at(0, 3)],
    ['a past snooze', { snoozedUntil: at(0, 5) }, at(0, 5)],
  ])('%s', (_name, extra, expected) => {
    expect(effectiveDate(mail('x', { receivedAt: at(2), ...extra }), NOW)).toBe(Date.parse(expected));
  });
});

describe('list pipeline', () => {
  const list = [
    mail('old', { receivedAt: at(3) }),
    mail('new', { receivedAt: at(0, 1), isRead: false }),
    mail('pinned', { receivedAt: at(5), isPinned: true }),
    mail('snoozed', { receivedAt: at(0), snoozedUntil: at(-1) }),
    mail('reminded', { receivedAt: at(10), replyReminderAt: at(0, 0.5) }),
  ];

  it.each<[string, Partial<PipelineOptions>, string[]]>([
    ['date, newest first: pinned on top, snoozed out, due reminder by its date', {}, ['pinned', 'reminded', 'new', 'old']],
    ['date ascending keeps pinned first', { ascending: true }, ['pinned', 'old', 'new', 'reminded']],
    ['tab "unread" keeps unread and pinned', { tab: 'unread' }, ['pinned', 'new']],
  ])('%s', (_name, options, expected) => {
    expect(ids(listPipeline(list, { ...base, ...options }).messages)).toEqual(expected);
  });

  it('sorts by sender and subject with the locale, ties newest first, pinned stay first', () => {
    const people = [
      mail('z', { from: { name: 'Ärger GmbH', address: 'a@x.example' }, subject: 'AW: Zebra', receivedAt: at(1) }),
      mail('b', { from: { name: '', address: 'bernd@x.example' }, subject: 'apfel', receivedAt: at(2) }),
      mail('c1', { from: { name: 'Carla', address: 'c@x.example' }, subject: 'Re: Birne', receivedAt: at(4) }),
      mail('c2', { from: { name: 'carla', address: 'c@x.example' }, subject: 'Birne', receivedAt: at(3) }),
      mail('p', { from: { name: 'Zoe', address: 'z@x.example' }, isPinned: true }),
    ];
    expect(ids(listPipeline(people, { ...base, sortBy: 'from', ascending: true }).messages)).toEqual(['p', 'z', 'b', 'c2', 'c1']);
    expect(ids(listPipeline(people, { ...base, sortBy: 'from', ascending: false }).messages)).toEqual(['p', 'c2', 'c1', 'b', 'z']);
    expect(ids(listPipeline(people, { ...base, sortBy: 'subject', ascending: true }).messages)).toEqual(['p', 'b', 'c2', 'c1', 'z']);
  });

  it('tabs "focused" and "other" split by the focus signal; pinned mail is always focused', () => {
    const mixed = [
      mail('news', { classSignals: { focus: 'other' } }),
      mail('pinnedNews', { classSignals: { focus: 'other' }, isPinned: true }),
      mail('person'),
    ];
    expect(ids(listPipeline(mixed, { ...base, tab: 'focused' }).messages).sort()).toEqual(['person', 'pinnedNews']);
    expect(ids(listPipeline(mixed, { ...base, tab: 'other' }).messages)).toEqual(['news']);
  });

  it('screening holds back first mails of unknown senders and drops blocked ones', () => {
    const context: ScreeningContext = {
      ownAddresses: ['me@firma.example'],
      knownRecipients: new Set(['known@kunde.example']),
      decisions: new Map([
        ['blocked@spam.example', { address: 'blocked@spam.example', status: 'blocked', source: 'user', decidedAt: at(9) }],
        ['ok@gmx.de', { address: 'ok@gmx.de', status: 'accepted', source: 'user', decidedAt: at(9) }],
      ]),
      since: at(7),
    };
    const from = (address: string) => ({ name: '', address });
    const inbox = [
      mail('colleague', { from: from('kollege@firma.example') }),
      mail('freemail', { from: from('fremd@gmx.de') }),
      mail('accepted', { from: from('ok@gmx.de') }),
      mail('known', { from: from('Known@Kunde.example ') }),
      mail('stranger', { from: from('neu@unbekannt.example') }),
      mail('before', { from: from('neu2@unbekannt.example'), receivedAt: at(8) }),
      mail('blocked', { from: from('blocked@spam.example'), receivedAt: at(8) }),
      // Appended reminders of other folders stay only when their reply reminder is due.
      mail('sentDue', { folderId: 'a:sent', from: from('neu@unbekannt.example'), replyReminderAt: at(0, 2), receivedAt: at(6) }),
      mail('sentLater', { folderId: 'a:sent', replyReminderAt: at(-1) }),
    ];
    const result = listPipeline(inbox, { ...base, screening: { context, inboxId: 'a:inbox' } });
    expect(ids(result.messages).sort()).toEqual(['accepted', 'before', 'colleague', 'known', 'sentDue']);
    expect(ids(result.held).sort()).toEqual(['freemail', 'stranger']);
    // With screening on, due reply reminders come right after pinned mail.
    expect(result.messages[0]!.id).toBe('sentDue');
  });
});

describe('conversations', () => {
  const dateOf = (m: MailMessage) => effectiveDate(m, NOW);
  const options = { dateOf, ownAddresses: ['Me@Firma.example'] };

  it('groups per folder and conversation, each group at the place of its latest member', () => {
    const list = [
      mail('b2', { conversationId: 'B', receivedAt: at(0, 1) }),
      mail('a2', { conversationId: 'A', receivedAt: at(1), isRead: false, hasAttachments: true }),
      mail('b1', { conversationId: 'B', receivedAt: at(2), isFlagged: true }),
      mail('a1', { conversationId: 'A', receivedAt: at(3), isRead: false }),
      mail('a-sent', { conversationId: 'A', folderId: 'a:sent', receivedAt: at(0, 2) }),
      mail('solo', { conversationId: '', receivedAt: at(4) }),
    ];
    const groups = groupConversations(list, options);
    expect(groups.map((g) => [g.latest.id, g.count, ids(g.messages)])).toEqual([
      ['b2', 2, ['b2', 'b1']],
      ['a2', 2, ['a2', 'a1']],
      ['a-sent', 1, ['a-sent']],
      ['solo', 1, ['solo']],
    ]);
    expect(groups[0]).toMatchObject({ unread: 0, isFlagged: true, hasAttachments: false });
    expect(groups[1]).toMatchObject({ unread: 2, isFlagged: false, hasAttachments: true });
  });

  it('lists participants oldest first, the user once as "Ich", at most three', () => {
    const person = (name: string, address: string) => ({ from: { name, address }, conversationId: 'T' });
    const list = [
      mail('5', { ...person('Dora', 'dora@x.example'), receivedAt: at(0, 1) }),
      mail('4', { ...person('Ich selbst', 'me@firma.example'), receivedAt: at(0, 2) }),
      mail('3', { ...person('', 'carl@x.example'), receivedAt: at(0, 3) }),
      mail('2', { ...person('Me', 'ME@firma.example'), receivedAt: at(0, 4) }),
      mail('1', { ...person('Anna', 'anna@x.example'), receivedAt: at(0, 5) }),
    ];
    const [group] = groupConversations(list, options);
    expect(group!.participants).toEqual(['Anna', 'Ich', 'carl@x.example']);
    expect(group!.moreParticipants).toBe(true);
    const [small] = groupConversations(list.slice(1), options);
    expect(small!.moreParticipants).toBe(false);
  });
});

describe('group headings', () => {
  it.each([
    ['today 00:00', new Date(2024, 5, 12, 0, 0), 'Heute'],
    ['yesterday evening', new Date(2024, 5, 11, 23, 59), 'Gestern'],
    ['Monday of this week', new Date(2024, 5, 10, 0, 0), 'Diese Woche'],
    ['Sunday before', new Date(2024, 5, 9, 23, 0), 'Letzte Woche'],
    ['Monday of last week', new Date(2024, 5, 3, 0, 0), 'Letzte Woche'],
    ['earlier this month', new Date(2024, 5, 2, 12, 0), 'Anfang dieses Monats'],
    ['last month', new Date(2024, 4, 31, 12, 0), 'Älter'],
    ['same month a year ago', new Date(2023, 5, 12, 9, 0), 'Älter'],
  ])('%s is "%s"', (_name, date, expected) => {
    expect(dateBucket(date.getTime(), NOW)).toBe(expected);
  });

  it('heads runs of rows, collapses a group and keeps due reply reminders and pinned rows apart', () => {
    const entries = [
      mail('r', { replyReminderAt: at(0, 1), receivedAt: at(20) }),
      mail('p', { isPinned: true, receivedAt: at(30) }),
      mail('t1', { receivedAt: at(0, 1) }),
      mail('t2', { receivedAt: at(0, 2) }),
      mail('y', { receivedAt: at(1) }),
    ].map((message) => ({ message }));
    const shape = (rows: ListRow[]) => rows.map((r) => (r.kind === 'heading' ? `# ${r.label} ${r.count}` : r.message.id));
    const options = { now: NOW, sortBy: 'date' as const, isInbox: true };
    expect(shape(buildListRows(entries, options, new Set()))).toEqual([
      '# Keine Antwort erhalten 1', 'r', '# Angeheftet 1', 'p', '# Heute 2', 't1', 't2', '# Gestern 1', 'y',
    ]);
    expect(shape(buildListRows(entries, options, new Set(['Heute'])))).toEqual([
      '# Keine Antwort erhalten 1', 'r', '# Angeheftet 1', 'p', '# Heute 2', '# Gestern 1', 'y',
    ]);
    // Outside an inbox a due reply reminder is headed by its date.
    expect(shape(buildListRows(entries.slice(0, 1), { ...options, isInbox: false }, new Set()))).toEqual(['# Heute 1', 'r']);
  });
});

describe('selection', () => {
  const list = [
    mail('b2', { conversationId: 'B', receivedAt: at(0, 1) }),
    mail('a', { receivedAt: at(0, 2) }),
    mail('b1', { conversationId: 'B', receivedAt: at(0, 3) }),
    mail('c', { receivedAt: at(0, 4) }),
    mail('d', { receivedAt: at(0, 5) }),
  ];
  const groups = groupConversations(list, { dateOf: (m) => effectiveDate(m, NOW), ownAddresses: [] });
  const rows = buildListRows(groups.map((g) => ({ message: g.latest, conversation: g })), { now: NOW, sortBy: 'date', isInbox: false }, new Set());
  const key = (id: string) => rows.find((r) => r.kind === 'message' && r.message.id === id)!.key;

  it.each<[string, string | undefined, string, string[]]>([
    ['downwards over a grouped row checks all its members', 'a', 'd', ['a', 'c', 'd']],
    ['upwards includes the grouped row', 'c', 'b2', ['b2', 'b1', 'a', 'c']],
    ['an anchor given as a member id of a group', 'b1', 'a', ['b2', 'b1', 'a']],
    ['without an anchor only the target', undefined, 'c', ['c']],
    ['an anchor no longer listed counts as none', 'gone', 'd', ['d']],
  ])('shift+click %s', (_name, anchor, target, expected) => {
    // Anchors are message ids (a member of a grouped row counts), targets row keys.
    expect(rangeIds(rows, anchor, key(target))).toEqual(expected);
  });

  it('ctrl+click toggles all members of a row; "Alle auswählen" knows all, some and none', () => {
    const on = toggleIds(new Set(['b1']), ['b2', 'b1']);
    expect([...on].sort()).toEqual(['b1', 'b2']);
    expect([...toggleIds(on, ['b2', 'b1'])]).toEqual([]);
    const listed = ids(list);
    expect([checkState(new Set(), listed), checkState(new Set(['a']), listed), checkState(new Set(listed), listed)]).toEqual([
      'none', 'some', 'all',
    ]);
  });
});

describe('the date of a row', () => {
  const now = new Date(2024, 5, 12, 10, 0).getTime();
  it.each([
    ['today: the time', new Date(2024, 5, 12, 9, 5).getTime(), '09:05'],
    ['just before midnight yesterday: day and month', new Date(2024, 5, 11, 23, 59).getTime(), '11.06.'],
    ['the same day a year before: with the year', new Date(2023, 5, 12, 9, 5).getTime(), '12.06.23'],
    ['no date: nothing', NaN, ''],
  ])('%s', (_label, at, expected) => {
    expect(shortDate(at, now)).toBe(expected);
  });
});
