// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { MailFolder } from '../../store/types.ts';
import { emlFileName, flagDuePresets, imageFileName, laterPresets, meetingStart, moveTargets, replyReminderPresets, senderSearches } from './presets.ts';

// 2026-12-18 is a Friday.
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi);
const hm = (date: Date) => `${date.getDate()}. ${date.getHours()}:${String(date.getMinutes()).padStart(2, '0')}`;

describe('flagDuePresets', () => {
  it.each([
    ['Friday 15:00', local(2026, 12, 18, 15), ['today 18. 17:00', 'tomorrow 19. 9:00', 'next-week 21. 9:00']],
    ['Friday 16:30', local(2026, 12, 18, 16, 30), ['today 18. 18:00', 'tomorrow 19. 9:00', 'next-week 21. 9:00']],
    ['Friday 16:10', local(2026, 12, 18, 16, 10), ['today 18. 17:30', 'tomorrow 19. 9:00', 'next-week 21. 9:00']],
    ['Monday 10:00', local(2026, 12, 14, 10), ['today 14. 17:00', 'tomorrow 15. 9:00', 'this-week 16. 9:00', 'next-week 21. 9:00']],
    ['Wednesday 8:00', local(2026, 12, 16, 8), ['today 16. 17:00', 'tomorrow 17. 9:00', 'this-week 18. 9:00', 'next-week 21. 9:00']],
    ['Thursday (this week would be tomorrow)', local(2026, 12, 17, 8), ['today 17. 17:00', 'tomorrow 18. 9:00', 'next-week 21. 9:00']],
    ['Monday: next week is 7 days on', local(2026, 12, 21, 8), ['today 21. 17:00', 'tomorrow 22. 9:00', 'this-week 23. 9:00', 'next-week 28. 9:00']],
  ])('%s', (_name, now, expected) => {
    expect(flagDuePresets(now).map((p) => `${p.id} ${hm(p.at)}`)).toEqual(expected);
  });
});

describe('laterPresets and replyReminderPresets', () => {
  it.each([
    ['morning: later and evening both', local(2026, 12, 16, 9, 10), ['later-today 16. 12:30', 'tonight 16. 18:00', 'tomorrow-morning 17. 8:00', 'tomorrow-afternoon 17. 14:00', 'weekend 19. 9:00', 'next-week 21. 8:00']],
    ['16:00: later is 19:00, evening too close', local(2026, 12, 16, 15, 40), ['later-today 16. 19:00', 'tomorrow-morning 17. 8:00', 'tomorrow-afternoon 17. 14:00', 'weekend 19. 9:00', 'next-week 21. 8:00']],
    ['20:00: nothing today', local(2026, 12, 16, 20), ['tomorrow-morning 17. 8:00', 'tomorrow-afternoon 17. 14:00', 'weekend 19. 9:00', 'next-week 21. 8:00']],
    ['Saturday: weekend is Sunday', local(2026, 12, 19, 20), ['tomorrow-morning 20. 8:00', 'tomorrow-afternoon 20. 14:00', 'weekend 20. 9:00', 'next-week 21. 8:00']],
    ['Sunday: weekend is next Saturday', local(2026, 12, 20, 20), ['tomorrow-morning 21. 8:00', 'tomorrow-afternoon 21. 14:00', 'weekend 26. 9:00', 'next-week 21. 8:00']],
  ])('%s', (_name, now, expected) => {
    expect(laterPresets(now).map((p) => `${p.id} ${hm(p.at)}`)).toEqual(expected);
  });

  it('reply reminders skip the weekend', () => {
    expect(replyReminderPresets(local(2026, 12, 18, 15)).map((p) => hm(p.at))).toEqual(['21. 8:00', '21. 8:00', '25. 8:00', '1. 8:00']);
  });
});

describe('meetingStart', () => {
  it.each([
    ['working hours: next full hour', local(2026, 12, 16, 10, 20), local(2026, 12, 16, 11)],
    ['after 17:00: next morning', local(2026, 12, 16, 16, 5), local(2026, 12, 17, 9)],
    ['before 8:00: same morning', local(2026, 12, 16, 6, 30), local(2026, 12, 16, 9)],
    ['Friday evening: Monday', local(2026, 12, 18, 17, 30), local(2026, 12, 21, 9)],
    ['Saturday noon: Monday', local(2026, 12, 19, 12), local(2026, 12, 21, 9)],
    ['Sunday early: Monday', local(2026, 12, 20, 5), local(2026, 12, 21, 9)],
  ])('%s', (_name, now, expected) => {
    expect(meetingStart(now)).toEqual(expected);
  });
});

describe('file names and search texts', () => {
  it.each([
    ['AW: Re: Angebot 3/2026: "final"?', 'Angebot 3_2026_ _final__.eml'],
    ['', 'E-Mail.eml'],
    ['Fwd: a<b>|c\\d*e', 'a_b__c_d_e.eml'],
    ['x'.repeat(100), 'x'.repeat(80) + '.eml'],
  ])('eml name of %j', (subject, expected) => {
    expect(emlFileName(subject)).toBe(expected);
  });

  it.each([
    ['Logo: "neu"', 'https://x.example/a/b.png', 'image/png', 'Logo_ _neu_.png'],
    ['', 'https://x.example/img/foto%20eins?size=2', 'image/jpeg', 'foto eins.jpg'],
    ['', 'https://x.example/', 'image/svg+xml', 'Bild.svg'],
    ['', 'data:image/gif;base64,AAAA', 'image/gif', 'Bild.gif'],
    ['bild.webp', 'https://x.example/q', 'image/webp', 'bild.webp'],
  ])('image name of %j %s', (alt, source, type, expected) => {
    expect(imageFileName(alt, source, type)).toBe(expected);
  });

  it('quotes addresses with blanks or quotes and the cleaned subject', () => {
    expect(senderSearches('a@b.de', 'Re: Das "Projekt"')).toEqual({
      from: 'von:a@b.de',
      with: 'mit:a@b.de',
      attachments: 'von:a@b.de hat:anhang',
      subject: 'betreff:"Das Projekt"',
    });
    expect(senderSearches('"a b"@c.de', 'AW:').from).toBe('von:"a b@c.de"');
    expect(senderSearches('a@b.de', 'AW:').subject).toBeUndefined();
  });
});

describe('moveTargets', () => {
  const folder = (id: string, role: MailFolder['role'], name: string, accountId = 'a'): MailFolder =>
    ({ id, role, name, accountId, totalCount: 0, unreadCount: 0 }) as MailFolder;
  it('orders inbox, archive, other roles, then the rest; leaves out the current, drafts, sent and other accounts; at most 8', () => {
    const folders = [
      folder('t', 'trash', 'Papierkorb'),
      folder('z', 'other', 'Zeta'),
      folder('ar', 'archive', 'Archiv'),
      folder('d', 'drafts', 'Entwürfe'),
      folder('s', 'sent', 'Gesendet'),
      folder('i', 'inbox', 'Posteingang'),
      folder('al', 'other', 'Alpha'),
      folder('j', 'junk', 'Junk'),
      folder('x', 'other', 'Fremd', 'b'),
      ...['1', '2', '3', '4'].map((n) => folder('o' + n, 'other', 'Ordner ' + n)),
    ];
    expect(moveTargets(folders, 'j').map((f) => f.id)).toEqual(['i', 'ar', 'al', 'o1', 'o2', 'o3', 'o4', 'z']);
    expect(moveTargets(folders, 'i').map((f) => f.id)).not.toContain('i');
  });
});
