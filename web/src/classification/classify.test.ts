// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { storedMessage } from '../store/testing/index.ts';
import type { ClassSignals, MailMessage } from '../store/types.ts';
import { classifyMail, explainClass, senderKind, type ClassContext } from './classify.ts';
import { readFeedback } from './feedback.ts';

function context(fields: Partial<ClassContext> = {}): ClassContext {
  return { me: new Set(['ich@firma.de']), contacts: new Set(['kontakt@partner.de']), corresponded: new Set(['kundin@kunde.de']), feedback: {}, ...fields };
}

function from(address: string, fields: Partial<MailMessage> = {}, signals?: ClassSignals): MailMessage {
  return storedMessage('1', { from: { name: '', address }, subject: 'Hallo', ...(signals ? { classSignals: signals } : {}), ...fields });
}

describe('senderKind', () => {
  it.each([
    ['newsletter@shop.de', 'news'],
    ['no-reply@x.de', 'notify'],
    ['mail.promo+de@x.de', 'promo'],
    ['rechnung@stadtwerke.de', 'tx'],
    ['info@firma.de', 'role'],
    ['anna.berg@firma.de', undefined],
    ['', undefined],
  ])('%s → %s', (address, kind) => {
    expect(senderKind(address)).toBe(kind);
  });
});

describe('classifyMail', () => {
  const bulkHeavy: ClassSignals = { oneClick: true, csa: true, bcl: 8 };
  it.each([
    ['a "Keine Werbung" sender is persoenlich with 1.0 whatever the signals', from('newsletter@shop.de', {}, bulkHeavy), context({ feedback: { 'newsletter@shop.de': { c: 'ok', at: '' } } }), 'persoenlich', 1],
    ['a contact with List-Unsubscribe stays persoenlich', from('Kontakt@Partner.de', {}, { unsub: true }), context(), 'persoenlich', 0.9],
    ['a contact with c ≥ 7 does not', from('kontakt@partner.de', {}, bulkHeavy), context(), 'werbung', 0.95],
    ['"Rechnung" from rechnung@… is a transaction', from('rechnung@stadtwerke.de', { subject: 'Rechnung' }), context(), 'transaktion', 0.65],
    ['a colleague of the company', from('kollege@firma.de'), context(), 'persoenlich', 0.85],
    ['a plain unknown sender', from('anna@x.de'), context(), 'persoenlich', 0.6],
    ['own mail', from('ICH@firma.de', {}, bulkHeavy), context(), 'persoenlich', 1],
    ['an automatic notice', from('noreply@github.com', { subject: 'New comment on pull request' }, { auto: true }), context(), 'benachrichtigung', 0.82],
    ['no sender at all', storedMessage('2', { from: { name: '', address: '' } }), context(), 'persoenlich', 0.6],
  ])('%s', (_name, message, ctx, cls, confidence) => {
    const result = classifyMail(message, ctx);
    expect([result.cls, result.confidence]).toEqual([cls, confidence]);
  });

  it('caches per context and message and explains strong reasons first', () => {
    const message = from('deals@shop.de', { subject: '50% Rabatt nur heute' }, { unsub: true, pixel: true, listId: 'x' });
    const ctx = context();
    const result = classifyMail(message, ctx);
    expect(classifyMail(message, ctx)).toBe(result);
    expect(classifyMail(message, context())).not.toBe(result);
    const lines = explainClass(result).split('\n');
    expect(lines[0]).toBe('Werbung');
    expect(lines.slice(1, 3)).toEqual(['• Enthält einen Abmelde-Link in den Kopfzeilen', '• Verteiler-Kennung (List-Id)']);
    expect(lines).toContain('• Werbebegriff „50%“');
  });
});

describe('readFeedback', () => {
  it('drops entries of other values and malformed text', () => {
    expect(readFeedback(JSON.stringify({ ' A@X.de': { c: 'werbung', at: 't' }, 'b@x.de': { c: 'spam' }, 'c@x.de': 3 }))).toEqual({ 'a@x.de': { c: 'werbung', at: 't' } });
    expect(readFeedback('[')).toEqual({});
  });
});
