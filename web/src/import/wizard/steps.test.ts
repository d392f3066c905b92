// The wizard's decisions without a screen: which sign-in each imported
// account needs, the servers an account gets when discovery finds nothing,
// the resume record, the events a calendar file gives, and signatures and
// contacts taken over once.
import { beforeEach, describe, expect, it } from 'vitest';
import { loadSignatureLibrary } from '../../compose/signatures/store.ts';
import type { ImportedAccount } from '../sources/result.ts';
import { accountServerSettings, planImportedAccounts, resumeFor } from './plan.ts';
import { icsSubscriptionList } from '../../calendar/model/icsSubscriptions.ts';
import { freshContacts, icsToNewEvents, importSignatures, subscribeCalendar } from './steps.ts';

const account = (over: Partial<ImportedAccount>): ImportedAccount => ({
  key: 'thunderbird:' + (over.email ?? 'x'), source: 'thunderbird', label: 'Konto', kind: 'imap', auth: 'password', email: 'x@example.org', identities: [], isDefault: false, ...over,
});
const services = (kind: string) => ({ account: { id: 'main', kind, displayName: 'Anna', address: 'anna@example.org' }, sharedAccounts: [] });

beforeEach(() => localStorage.clear());

describe('planImportedAccounts', () => {
  it('gives each account the sign-in it needs, default first', () => {
    const accounts = [
      account({ email: 'other@example.org', identities: [{ name: '', email: 'Anna@Example.org ' }] }),
      account({ email: 'pop@example.org', kind: 'pop3' }),
      account({ email: 'g@gmail.com', kind: 'google', auth: 'oauth-google' }),
      account({ email: 'ms@firma.example', kind: 'exchange', auth: 'oauth-microsoft' }),
      account({ email: 'news@example.org', kind: 'other' }),
      account({ email: 'oauth@example.org', auth: 'oauth-other', isDefault: true }),
    ];
    const statuses = (kind: string) => planImportedAccounts(services(kind), accounts).map((e) => [e.account.email, e.status, e.viaImap ?? false]);
    expect(statuses('imap')).toEqual([
      ['oauth@example.org', 'app-password', false],
      ['other@example.org', 'exists', false],
      ['pop@example.org', 'password', true],
      ['g@gmail.com', 'app-password', false],
      ['ms@firma.example', 'microsoft-main', false],
      ['news@example.org', 'unsupported', false],
    ]);
    expect(statuses('gmail')[3]![1]).toBe('google');
    expect(statuses('graph')[4]![1]).toBe('microsoft-shared');
  });
});

describe('accountServerSettings', () => {
  it('turns pop.example into imap.example:993 and smtp.example:587 when discovery fails', async () => {
    const pop = account({ kind: 'pop3', email: 'a@example', incoming: { host: 'pop.example', port: 995, secure: true, security: 'tls', user: 'a' } });
    const settings = await accountServerSettings(pop, () => Promise.reject(new Error('offline')));
    expect(settings).toEqual({ imap: { host: 'imap.example', port: 993, secure: true }, smtp: { host: 'smtp.example', port: 587, secure: false } });
  });

  it('keeps the imported servers and takes only what is missing from discovery', async () => {
    const imap = account({ incoming: { host: 'imap.x.example', port: 143, secure: false, security: 'starttls', user: 'u' } });
    const settings = await accountServerSettings(imap, async () => ({ imap: { host: 'wrong', port: 1, secure: true }, smtp: { host: 'mx.x.example', port: 465, secure: true } }));
    expect(settings).toEqual({ imap: { host: 'imap.x.example', port: 143, secure: false }, smtp: { host: 'mx.x.example', port: 465, secure: true }, discovered: true });
  });
});

describe('resume record', () => {
  it('keeps the accounts marked added for the same profile and starts fresh for another', () => {
    const before = { source: 'thunderbird' as const, product: 'Thunderbird – default', accounts: [], done: { 'thunderbird:a': 'added' as const }, savedAt: '' };
    expect(resumeFor('thunderbird', 'Thunderbird – default', [], before).done).toEqual({ 'thunderbird:a': 'added' });
    expect(resumeFor('thunderbird', 'Anderes', [], before).done).toEqual({});
    expect(resumeFor('emclient', 'Thunderbird – default', [], before).done).toEqual({});
  });
});

describe('icsToNewEvents', () => {
  const event = (lines: string[]) => ['BEGIN:VEVENT', ...lines, 'END:VEVENT'];
  // 2030-03-04 is a Monday.
  const ics = ['BEGIN:VCALENDAR', 'VERSION:2.0',
    ...event(['UID:weekly', 'SUMMARY:Montag', 'DTSTART:20300304T090000Z', 'DTEND:20300304T100000Z', 'RRULE:FREQ=WEEKLY;BYDAY=MO;UNTIL=20300601T000000Z']),
    ...event(['UID:two-days', 'SUMMARY:Mo und Mi', 'DTSTART:20300304T090000Z', 'DTEND:20300304T100000Z', 'RRULE:FREQ=WEEKLY;BYDAY=MO,WE']),
    ...event(['UID:two-days', 'SUMMARY:Mo und Mi', 'RECURRENCE-ID:20300306T090000Z', 'DTSTART:20300306T110000Z', 'DTEND:20300306T120000Z']),
    ...event(['UID:weekly', 'SUMMARY:doppelt', 'DTSTART:20300304T090000Z', 'DTEND:20300304T100000Z']),
    ...event(['UID:gone', 'SUMMARY:Abgesagt', 'STATUS:CANCELLED', 'DTSTART:20300305T090000Z', 'DTEND:20300305T100000Z']),
    ...event(['UID:old', 'SUMMARY:Alt', 'DTSTART:20200101T090000Z', 'DTEND:20200101T100000Z']),
    ...event(['UID:first', 'DTSTART:20300301T090000Z', 'DTEND:20300301T100000Z', 'DESCRIPTION:Agenda', 'ATTENDEE;CN=Bert:mailto:bert@example.org']),
    'END:VCALENDAR'].join('\r\n');

  it('simplifies what it can repeat and counts what it leaves out', () => {
    const found = icsToNewEvents(ics, { now: new Date('2025-01-01T00:00:00Z'), timeZone: 'Europe/Berlin' });
    expect(found.events.map((e) => [e.subject, e.recurrence ?? null])).toEqual([
      ['(ohne Titel)', null],
      ['Montag', { pattern: 'weekly', interval: 1, until: '2030-06-01' }],
      ['Mo und Mi', null],
    ]);
    expect(found.events[0]).toMatchObject({ body: 'Agenda\n\nBert', attendees: [], timeZone: 'Europe/Berlin' });
    expect({ past: found.past, simplified: found.simplified, exceptions: found.exceptions, cancelled: found.cancelled }).toEqual({ past: 1, simplified: 1, exceptions: 1, cancelled: 1 });
    expect(icsToNewEvents(ics, { now: new Date('2025-01-01T00:00:00Z'), includePast: true }).events.map((e) => e.subject)).toContain('Alt');
  });
});

describe('importSignatures and freshContacts', () => {
  it('adds identical signatures once, cleaned, with the first address as its default', () => {
    const html = '<p>Gruß</p><script>alert(1)</script>';
    const accounts = [
      account({ identities: [{ name: 'A', email: 'a@example.org', signatureHtml: html }, { name: 'B', email: 'b@example.org', signatureHtml: html }] }),
    ];
    const first = importSignatures(accounts, ['anna@example.org']);
    expect(first.count).toBe(1);
    const library = loadSignatureLibrary();
    expect(library.signatures.map((s) => s.html)).toEqual(['<p>Gruß</p>']);
    const id = library.signatures[0]!.id;
    expect(library.defaults['a@example.org']).toEqual({ new: id });
    expect(library.defaults['b@example.org']).toEqual({ new: id });
    expect(importSignatures(accounts, ['anna@example.org']).count).toBe(0);
  });

  it('skips contacts without anything to show and addresses already there, also within the run', () => {
    const contacts = [
      { firstName: '', lastName: '', emails: [] },
      { firstName: 'Alt', lastName: '', emails: ['Old@Example.org'] },
      { firstName: 'Neu', lastName: '', emails: ['new@example.org'] },
      { firstName: 'Neu2', lastName: '', emails: ['NEW@example.org'] },
    ];
    const { fresh, duplicates, invalid } = freshContacts(contacts, ['old@example.org']);
    expect(fresh.map((c) => c.firstName)).toEqual(['Neu']);
    expect(fresh[0]!.id).toMatch(/^[0-9a-f-]{36}$/);
    expect({ duplicates, invalid }).toEqual({ duplicates: 2, invalid: 1 });
  });
});

describe('subscribeCalendar', () => {
  it('keeps only secure addresses without credentials, once, and undoes the subscription', async () => {
    const refused = ['http://cal.example.org/a.ics', 'https://user:pass@cal.example.org/a.ics'].map((url) => subscribeCalendar({ name: 'Feiertage', type: 'ics', url }));
    expect(refused.map((r) => [r.text.startsWith('„Feiertage“ wurde nicht abonniert'), r.undo])).toEqual([[true, undefined], [true, undefined]]);
    expect(icsSubscriptionList()).toEqual([]);
    const added = subscribeCalendar({ name: 'Feiertage', type: 'ics', url: 'webcal://cal.example.org/a.ics' });
    expect(added.text).toBe('Kalender „Feiertage“ abonniert');
    expect(icsSubscriptionList().map((s) => s.url)).toEqual(['https://cal.example.org/a.ics']);
    expect(subscribeCalendar({ name: 'Feiertage', type: 'ics', url: 'webcal://cal.example.org/a.ics' }).text).toBe('„Feiertage“ ist schon abonniert.');
    await added.undo!();
    expect(icsSubscriptionList()).toEqual([]);
  });
});
