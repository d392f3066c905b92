// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { MailMessage } from '../store/types.ts';
import { mailReasons } from './importance.ts';
import { MailNotices, type MailNoticeEnv } from './mailNotices.ts';

const ME = 'ich@firma.de';

function mail(id: string, from: string, patch: Partial<MailMessage> = {}): MailMessage {
  return {
    id,
    accountId: 'konto1',
    remoteId: id,
    folderId: 'konto1:INBOX',
    conversationId: id,
    subject: 'Betreff ' + id,
    from: { name: from.split('@')[0]!, address: from },
    to: [{ name: '', address: ME }, { name: '', address: 'team@firma.de' }],
    cc: [],
    receivedAt: '2024-05-06T10:00:00.000Z',
    preview: '',
    isRead: false,
    isFlagged: false,
    hasAttachments: false,
    ...patch,
  };
}

describe('mailReasons', () => {
  const context = { me: [ME], contacts: new Set(['kontakt@example.org']), now: Date.parse('2024-05-06T10:00:00Z'), vip: new Set(['chefin@example.org']), muted: new Set(['laut@firma.de']) };
  it.each([
    ['an important sender', mail('1', 'Chefin@example.org'), ['vip']],
    ['a contact', mail('1', 'kontakt@example.org'), ['contact']],
    ['a colleague', mail('1', 'kollege@firma.de'), ['colleague']],
    ['a muted colleague', mail('1', 'laut@firma.de'), []],
    ['oneself', mail('1', 'ICH@firma.de', { isFlagged: true }), []],
    ['a stranger on a shared free-mail domain', mail('1', 'fremd@gmail.com'), []],
    ['mail to me alone, flagged, with a due reminder', mail('1', 'fremd@example.net', { to: [{ name: '', address: ME }], isFlagged: true, reminderAt: '2024-05-06T09:00:00.000Z' }), ['reminder', 'flagged', 'direct']],
    ['a newsletter from an unknown sender', mail('1', 'news@shop.example'), []],
  ])('%s', (_name, message, reasons) => {
    expect(mailReasons(message, context)).toEqual(reasons);
  });
});

function setup(patch: Partial<MailNoticeEnv> = {}, prefs: Record<string, string> = {}) {
  const shown: { title: string; body?: string; tag?: string; onClick?: () => void }[] = [];
  const env: MailNoticeEnv = {
    getPref: (name) => prefs[name] ?? ({ mailNotify: 'important' } as Record<string, string>)[name]!,
    permission: () => 'granted',
    showNotification: (title, options) => shown.push({ title, ...options }),
    playMessageSound: vi.fn(),
    recordValue: vi.fn(),
    inForeground: () => false,
    reasonContext: () => ({ me: [ME], contacts: new Set(), now: Date.now(), vip: new Set(['vip@example.org']) }),
    ownAddresses: () => [ME],
    selectMail: vi.fn(),
    openToday: vi.fn(),
    t: (text, vars) => text.replace(/\{(\w+)\}/g, (_m, name: string) => String(vars?.[name])),
    ...patch,
  };
  return { notices: new MailNotices(env), env, shown };
}

describe('new mail', () => {
  it('never announces what was unread at the mount; announces a VIP at once and holds a newsletter', () => {
    const { notices, env, shown } = setup();
    notices.newMail([mail('old', 'vip@example.org')]);
    notices.newMail([mail('old', 'vip@example.org'), mail('v', 'VIP@example.org', { subject: '' }), mail('n', 'news@shop.example')]);
    expect(shown.map((n) => [n.title, n.body, n.tag])).toEqual([['VIP', '(kein Betreff)', 'new-mail']]);
    expect(notices.held).toBe(1);
    expect(env.recordValue).toHaveBeenCalledWith('notifyHeld', 1);
    shown[0]!.onClick!();
    expect(env.selectMail).toHaveBeenCalledWith(expect.objectContaining({ id: 'v' }));
    // Seen mail is not announced twice; own mail never.
    notices.newMail([mail('v', 'vip@example.org'), mail('me', ME)]);
    expect(shown).toHaveLength(1);
  });

  it('sums several mails in one notice with the first three lines', () => {
    const { notices, shown } = setup({}, { mailNotify: 'on' });
    notices.newMail([]);
    notices.newMail(['a', 'b', 'c', 'd'].map((id) => mail(id, id + '@shop.example')));
    expect(shown).toEqual([expect.objectContaining({ title: '4 neue Mails', body: 'a: Betreff a\nb: Betreff b\nc: Betreff c', tag: 'new-mail' })]);
  });

  it.each([
    ['mode "off"', { mailNotify: 'off' }, {}],
    ['a page in the foreground', {}, { inForeground: () => true }],
    ['no permission', {}, { permission: () => 'denied' }],
  ])('%s: the sound plays, no notice shows', (_name, prefs, patch) => {
    const { notices, env, shown } = setup(patch as Partial<MailNoticeEnv>, { mailNotify: 'on', ...prefs });
    notices.newMail([]);
    notices.newMail([mail('1', 'x@shop.example')]);
    expect(env.playMessageSound).toHaveBeenCalledOnce();
    expect(shown).toEqual([]);
  });

  it('reports held mail in the digest once per hour slot at 9, 12, 15 and 18 o\'clock', () => {
    const { notices, env, shown } = setup();
    notices.newMail([]);
    notices.newMail([mail('1', 'a@shop.example'), mail('2', 'b@shop.example')]);
    notices.digest(new Date(2024, 4, 6, 10, 0));
    expect(shown).toEqual([]);
    notices.digest(new Date(2024, 4, 6, 12, 0));
    notices.digest(new Date(2024, 4, 6, 12, 1));
    expect(shown.map((n) => [n.title, n.tag])).toEqual([['2 weitere Mails', 'mail-digest']]);
    shown[0]!.onClick!();
    expect(env.openToday).toHaveBeenCalled();
    notices.newMail([mail('3', 'c@shop.example')]);
    notices.digest(new Date(2024, 4, 6, 12, 30));
    expect(shown).toHaveLength(1);
    notices.digest(new Date(2024, 4, 6, 15, 0));
    expect(shown[1]?.title).toBe('1 weitere Mails');
  });
});
