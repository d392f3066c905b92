// @vitest-environment node
// Days are local days; these cases pin the zone to Berlin.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const previousZone = env.TZ;
env.TZ = 'Europe/Berlin';

import { afterAll, describe, expect, it } from 'vitest';
import type { MailMessage } from './types.ts';
import {
  dateToEpochSeconds,
  isEmptyQuery,
  looksComplete,
  messageMatchesQuery,
  parseSearchDate,
  parseSearchQuery,
  parseSizeFilter,
  periodRange,
  providerSearchArgs,
  tokenize,
  widenDateWindow,
  withoutText,
  type SearchContext,
  type SearchQuery,
} from './searchQuery.ts';

afterAll(() => {
  if (previousZone === undefined) delete env.TZ;
  else env.TZ = previousZone;
});

// Wednesday 15 May 2024, noon in Berlin.
const NOW = new Date(2024, 4, 15, 12, 0, 0);

function message(fields: Partial<MailMessage> = {}): MailMessage {
  return {
    id: 'k:1',
    accountId: 'k',
    remoteId: '1',
    folderId: 'k:INBOX',
    conversationId: '1',
    subject: 'Angebot Fenster',
    from: { name: 'Max Muster', address: 'max@muster.example' },
    to: [{ name: 'Anna Berg', address: 'anna@berg.example' }],
    cc: [],
    receivedAt: '2024-05-10T08:00:00.000Z',
    preview: 'Anbei das Angebot',
    isRead: true,
    isFlagged: false,
    hasAttachments: false,
    ...fields,
  };
}

describe('parseSearchQuery', () => {
  it.each<[string, Partial<SearchQuery>]>([
    ['von:"Max Muster"', { from: ['max muster'] }],
    ['FROM:Anna to:bob betreff:Rechnung', { from: ['anna'], to: ['bob'], subject: ['rechnung'] }],
    ['mit:anna in:gesendet kategorie:kunde datei:vertrag.pdf', { with: ['anna'], folders: ['gesendet'], categories: ['kunde'], files: ['vertrag.pdf'] }],
    ['hat:anhang is:unread ist:gekennzeichnet is:pinned has:note', { hasAttachment: true, unread: true, flagged: true, pinned: true, hasNote: true }],
    ['vor:31.02.2024', { text: ['vor:31.02.2024'] }],
    ['nach:1.3.24', { after: '2024-03-01' }],
    ['nach:1.3.2024 nach:2024-03-05', { after: '2024-03-05' }],
    ['vor:2024/06/10 zeitraum:letzte-woche', { after: '2024-05-06', before: '2024-05-13' }],
    ['zeitraum:letzte-woche vor:2024-05-08', { after: '2024-05-06', before: '2024-05-08' }],
    ['größe:<1,5k', { maxSize: 1536 }],
    ['größe:>5mb size:>1k', { minSize: 5_242_880 }],
    ['groesse:<2k grösse:<=1k', { maxSize: 1024 }],
    ['betreff:', { text: ['betreff:'] }],
    ['unbekannt:wert', { text: ['unbekannt:wert'] }],
    ['"offene Rechnung" 42', { text: ['offene rechnung', '42'] }],
    ['betreff:"ohne ende', { subject: ['ohne'], text: ['ende'] }],
    ['(a+)+$ [', { text: ['(a+)+$', '['] }],
    ['nach:morgen', { text: ['nach:morgen'] }],
    ['größe:riesig', { text: ['größe:riesig'] }],
  ])('%s', (line, expected) => {
    const query = parseSearchQuery(line, NOW);
    expect(query).toEqual({ ...parseSearchQuery('', NOW), ...expected });
  });

  it('reads a pasted line of 100,000 characters as its tokens', () => {
    const words = 'wort '.repeat(20_000);
    expect(parseSearchQuery(words).text).toHaveLength(20_000);
    const quotes = 'a:"'.repeat(33_334);
    const tokens = tokenize(quotes);
    expect(tokens.join('')).toBe(quotes);
  });

  it.each([
    ['', true],
    ['   ', true],
    ['\t\n', true],
    ['x', false],
    ['ist:ungelesen', false],
    ['zeitraum:heute', false],
  ])('isEmptyQuery(%j) is %s', (line, empty) => {
    expect(isEmptyQuery(parseSearchQuery(line, NOW))).toBe(empty);
  });
});

describe('dates, periods and sizes', () => {
  it.each([
    ['heute', '2024-05-15'],
    ['yesterday', '2024-05-14'],
    ['2024-3-1', '2024-03-01'],
    ['2024/03/01', '2024-03-01'],
    ['1.3.24', '2024-03-01'],
    ['29.02.2024', '2024-02-29'],
    ['29.02.2023', undefined],
    ['31.02.2024', undefined],
    ['2024-13-01', undefined],
    ['1.3.', undefined],
  ])('parseSearchDate(%s)', (value, day) => {
    expect(parseSearchDate(value, NOW)).toBe(day);
  });

  it.each([
    ['heute', { after: '2024-05-15', before: '2024-05-16' }],
    ['gestern', { after: '2024-05-14', before: '2024-05-15' }],
    ['diese-woche', { after: '2024-05-13' }],
    ['letzte-woche', { after: '2024-05-06', before: '2024-05-13' }],
    ['monat', { after: '2024-05-01' }],
    ['last-month', { after: '2024-04-01', before: '2024-05-01' }],
    ['jahr', { after: '2024-01-01' }],
    ['nie', undefined],
  ])('periodRange(%s) on Wednesday 15 May 2024', (value, range) => {
    expect(periodRange(value, NOW)).toEqual(range);
  });

  it('starts the week on Monday also on a Sunday and in January', () => {
    expect(periodRange('letzte-woche', new Date(2024, 4, 19, 23))).toEqual({ after: '2024-05-06', before: '2024-05-13' });
    expect(periodRange('letzter-monat', new Date(2024, 0, 10))).toEqual({ after: '2023-12-01', before: '2024-01-01' });
  });

  it.each([
    ['<1,5k', { max: 1536 }],
    ['<=10', { max: 10 }],
    ['>5mb', { min: 5_242_880 }],
    ['>=1.5 g', { min: 1_610_612_736 }],
    ['2kb', { min: 2048 }],
    ['5 tb', undefined],
    ['<', undefined],
  ])('parseSizeFilter(%s)', (value, bound) => {
    expect(parseSizeFilter(value)).toEqual(bound);
  });
});

describe('messageMatchesQuery', () => {
  const sent = { id: 'k:Sent', accountId: 'k', remoteId: 'Sent Items', name: 'Sent Items', role: 'sent' as const, unreadCount: 0, totalCount: 0 };
  const withFolders: SearchContext = { folder: (id) => (id === sent.id ? sent : undefined) };
  const scanned = (list: { name: string; size: number; isInline?: boolean }[] | undefined): SearchContext => ({ attachments: () => list });

  it.each<[string, string, Partial<MailMessage>, SearchContext, boolean]>([
    ['sender name and address', 'von:"max muster" von:muster.example', {}, {}, true],
    ['no folding in local search', 'von:müller', { from: { name: 'Mueller', address: 'm@x.example' } }, {}, false],
    ['recipients in to and cc', 'an:carla', { cc: [{ name: 'Carla', address: 'c@x.example' }] }, {}, true],
    ['mit: sender or recipient', 'mit:anna@berg', {}, {}, true],
    ['free text in the private note', 'geheimnotiz', { privateNote: 'Geheimnotiz' }, {}, true],
    ['every free-text term', 'angebot tür', {}, {}, false],
    ['unread', 'ist:ungelesen', { isRead: true }, {}, false],
    ['note required', 'hat:notiz', { privateNote: '' }, {}, false],
    ['after at local midnight', 'nach:1.3.24', { receivedAt: '2024-02-29T23:00:00.000Z' }, {}, true],
    ['just before local midnight', 'nach:1.3.24', { receivedAt: '2024-02-29T22:59:59.999Z' }, {}, false],
    ['before is exclusive', 'vor:2024-03-01', { receivedAt: '2024-02-29T23:00:00.000Z' }, {}, false],
    ['unreadable time with a date filter', 'nach:2000-01-01', { receivedAt: 'kaputt' }, {}, false],
    ['category substring', 'kategorie:kun', { categories: ['Kunde'] }, {}, true],
    ['in: a role word on "Sent Items"', 'in:gesendet', { folderId: 'k:Sent' }, withFolders, true],
    ['in: a name part', 'in:items', { folderId: 'k:Sent' }, withFolders, true],
    ['in: the folder id when unknown', 'in:inbox', {}, {}, true],
    ['in: a role word needs the known folder', 'in:gesendet', { folderId: 'k:Other' }, withFolders, false],
    ['size bound without attachments is size 0', 'größe:<1,5k', {}, {}, true],
    ['size bound on an unscanned mail', 'größe:<1,5k', { hasAttachments: true }, scanned(undefined), false],
    ['size bound without the look-up', 'größe:<1,5k', { hasAttachments: true }, {}, false],
    ['size without inline parts', 'größe:<1,5k', { hasAttachments: true }, scanned([{ name: 'a.pdf', size: 1000 }, { name: 'logo.png', size: 9000, isInline: true }]), true],
    ['minimum size', 'größe:>5mb', { hasAttachments: true }, scanned([{ name: 'a.pdf', size: 6_000_000 }]), true],
    ['file name', 'datei:vertrag', { hasAttachments: true }, scanned([{ name: 'Vertrag.PDF', size: 10 }]), true],
    ['file name only of non-inline files', 'datei:logo', { hasAttachments: true }, scanned([{ name: 'logo.png', size: 10, isInline: true }]), false],
  ])('%s', (_label, line, fields, context, expected) => {
    expect(messageMatchesQuery(message(fields), parseSearchQuery(line, NOW), context)).toBe(expected);
  });
});

describe('server search arguments and live-search readiness', () => {
  it('hands the free text and the date window on, widened by one day each side', () => {
    const query = parseSearchQuery('von:anna offene rechnung nach:1.3.24 vor:2024-03-31', NOW);
    const args = providerSearchArgs(query);
    expect(args).toEqual({ text: 'offene rechnung', options: { after: '2024-03-01', before: '2024-03-31' } });
    expect(widenDateWindow(args.options)).toEqual({ after: '2024-02-29', before: '2024-04-01' });
    expect(widenDateWindow({})).toEqual({});
    expect(withoutText(query).text).toEqual([]);
    expect(withoutText(query).from).toEqual(['anna']);
  });

  it('gives local midnight in epoch seconds, also across the clock change', () => {
    expect(dateToEpochSeconds('2024-03-01')).toBe(Date.UTC(2024, 1, 29, 23) / 1000);
    expect(dateToEpochSeconds('2024-07-01')).toBe(Date.UTC(2024, 5, 30, 22) / 1000);
  });

  it.each([
    ['von:', false],
    ['von:anna', true],
    ['a', false],
    ['ab', true],
    ['anna von:', false],
    ['"offene rech', false],
    ['"offene rechnung"', true],
    ['  ', false],
  ])('looksComplete(%j) is %s', (text, complete) => {
    expect(looksComplete(text, NOW)).toBe(complete);
  });
});
