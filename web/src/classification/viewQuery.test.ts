// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { storedMessage } from '../store/testing/index.ts';
import type { MailMessage } from '../store/types.ts';
import { classifyMail, type ClassContext } from './classify.ts';
import { compileViewQuery, type ViewQueryContext } from './viewQuery.ts';

const classContext: ClassContext = { me: new Set(['ich@firma.de']), contacts: new Set(['kontakt@partner.de']), corresponded: new Set(), feedback: {} };
const context: ViewQueryContext = {
  me: new Set(['ich@firma.de']),
  contacts: new Set(['kontakt@partner.de']),
  isVip: (a) => a === 'chef@x.de',
  classify: (m) => classifyMail(m, classContext),
  isAssignedToMe: (m) => m.id === 'k:assigned',
};

function mail(id: string, address: string, fields: Partial<MailMessage> = {}): MailMessage {
  return storedMessage(id, { from: { name: 'Anna Berg', address }, to: [{ name: '', address: 'ich@firma.de' }], subject: 'Hallo', ...fields });
}

const MAILS = [
  mail('shop', 'info@shop.example.com', { from: { name: 'Shop', address: 'info@shop.example.com' } }),
  mail('anna', 'anna@andere.de'),
  mail('chef', 'Chef@x.de', { from: { name: 'Chef', address: 'Chef@x.de' } }),
  mail('team', 'kollege@firma.de', { from: { name: 'Kollege', address: 'kollege@firma.de' } }),
  mail('invite', 'bob@y.de', { from: { name: 'Bob', address: 'bob@y.de' }, subject: 'Einladung: Planung', to: [{ name: '', address: 'ich@firma.de' }, { name: '', address: 'x@y.de' }] }),
  mail('invoice', 'buchhaltung@z.de', { from: { name: 'Z', address: 'buchhaltung@z.de' }, subject: 'Ihre Rechnung 42' }),
  mail('assigned', 'kunde@q.de', { from: { name: 'Q', address: 'kunde@q.de' } }),
  mail('contact', 'kontakt@partner.de', { from: { name: 'P', address: 'kontakt@partner.de' } }),
  mail('regex', 'x@aXb.de', { from: { name: 'R', address: 'x@aXb.de' } }),
];

describe('compileViewQuery', () => {
  it.each([
    ['domain:example.com oder von:anna', ['shop', 'anna']],
    ['domain:@Shop.Example.com', ['shop']],
    ['-ist:vip', MAILS.map((m) => m.remoteId).filter((id) => id !== 'chef')],
    ['ist:vip | ist:team', ['chef', 'team']],
    ['ist:kalender', ['invite']],
    ['ist:rechnung', ['invoice']],
    ['ist:zugewiesen', ['assigned']],
    ['ist:kontakt', ['contact']],
    ['nur:mich von:anna', ['anna']],
    ['domain:a.b.de', []],
    ['domain:"a.b.de" or betreff:rechnung', ['invoice']],
  ])('%s', (query, ids) => {
    const test = compileViewQuery(query)!;
    expect(test).toBeDefined();
    expect(MAILS.filter((m) => test(m, context)).map((m) => m.remoteId)).toEqual(ids);
  });

  it.each([['von: oder an:'], [''], ['   '], ['domain:']])('"%s" yields no filter', (query) => {
    expect(compileViewQuery(query)).toBeUndefined();
  });
});
