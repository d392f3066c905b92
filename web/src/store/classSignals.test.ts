// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { bodyClassSignals, gmailSignals, headerSignals, mergeClassSignals, serviceForDomain } from './classSignals.ts';

const lookup = (headers: Record<string, string>) => (name: string) =>
  Object.entries(headers).find(([key]) => key.toLowerCase() === name.toLowerCase())?.[1];

describe('headerSignals', () => {
  it.each([
    ['a link without one-click', { 'List-Unsubscribe': '<https://news.example/ab>' }, { unsub: true }],
    [
      'one-click with an https link',
      { 'List-Unsubscribe': '<mailto:ab@news.example>, <https://news.example/ab>', 'List-Unsubscribe-Post': 'List-Unsubscribe=One-Click' },
      { unsub: true, oneClick: true },
    ],
    [
      'one-click with only a mailto link',
      { 'List-Unsubscribe': '<mailto:ab@news.example>', 'List-Unsubscribe-Post': 'List-Unsubscribe=One-Click' },
      { unsub: true },
    ],
    ['a header without a link', { 'List-Unsubscribe': 'bitte antworten' }, {}],
    [
      'list, precedence, auto, feedback, CSA and BCL',
      {
        'List-Id': 'Neuigkeiten <news.example>',
        Precedence: 'Bulk',
        'Auto-Submitted': 'auto-generated',
        'Feedback-ID': 'a:b:c',
        'X-CSA-Complaints': 'csa-complaints@eco.de',
        'X-Microsoft-Antispam': 'BCL:7;',
      },
      { listId: 'Neuigkeiten <news.example>', precedence: 'bulk', auto: true, feedbackId: 'a:b:c', csa: true, bcl: 7 },
    ],
    ['Auto-Submitted no and an unknown precedence', { 'Auto-Submitted': 'no', Precedence: 'first-class' }, {}],
  ])('reads %s', (_label, headers, expected) => {
    expect(headerSignals(lookup(headers))).toEqual(expected);
  });

  it('finds the mailing service by Return-Path, then unsubscribe link, then X-Mailer', () => {
    expect(headerSignals(lookup({ 'Return-Path': '<bounce-1@mail123.suw11.mcsv.net>' })).esp).toBe('Mailchimp');
    expect(headerSignals(lookup({ 'Return-Path': '<b@bounces.example>', 'List-Unsubscribe': '<https://u.sendgrid.net/x>' })).esp).toBe('SendGrid');
    expect(headerSignals(lookup({ 'X-Mailer': 'CleverReach Mailer 4.1' })).esp).toBe('CleverReach');
    expect(headerSignals(lookup({ 'Return-Path': '<a@mailchimp.com.evil.example>' })).esp).toBeUndefined();
    expect(serviceForDomain('r.cmail20.com')?.name).toBe('Campaign Monitor');
  });
});

describe('gmailSignals, bodyClassSignals and mergeClassSignals', () => {
  it('takes the first Gmail category in a fixed order', () => {
    expect(gmailSignals(['INBOX', 'CATEGORY_UPDATES', 'CATEGORY_SOCIAL'])).toEqual({ gmail: 'social' });
    expect(gmailSignals(['CATEGORY_PERSONAL'])).toEqual({ gmail: 'primary' });
    expect(gmailSignals(['INBOX'])).toEqual({});
  });

  it('finds unsubscribe footers only near the end of the body', () => {
    expect(bodyClassSignals('Hallo\n\nSie möchten keine E-Mails mehr? Hier klicken.', 'text')).toEqual({ footer: true });
    expect(bodyClassSignals('<p>Per disiscriviti clicca</p><img src="x" width="1" height="1">', 'html')).toEqual({ footer: true, pixel: true });
    expect(bodyClassSignals('unsubscribe ' + 'x'.repeat(5000), 'text')).toEqual({});
  });

  it('keeps every defined value, later sources winning; nothing merged is no object', () => {
    const header = headerSignals(lookup({ 'List-Id': 'a', Precedence: 'list' }));
    expect(mergeClassSignals(header, bodyClassSignals('', 'html'))).toEqual(header);
    expect(mergeClassSignals({}, {})).toBeUndefined();
    expect(mergeClassSignals({ precedence: 'list', esp: 'Mailjet' }, { precedence: 'bulk', esp: undefined })).toEqual({
      precedence: 'bulk',
      esp: 'Mailjet',
    });
  });
});
