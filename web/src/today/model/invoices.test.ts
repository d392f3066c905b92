import { describe, expect, it } from 'vitest';
import { dueLookups, overdueInvoices, paymentReminderDraft, readInvoiceState, recentSenders, recordLookup, type InvoiceCheckState } from './invoices.ts';

const HOUR = 3_600_000;
const NOW = Date.parse('2026-12-18T09:30:00Z');
const TODAY = '2026-12-18';

describe('lookup budget', () => {
  it('45 unchecked senders: 30 looked up today, 15 named as waiting; a sender asked 20 h ago waits', () => {
    const senders = Array.from({ length: 45 }, (_, i) => `s${i}@kunde.example`);
    const state: InvoiceCheckState = { day: TODAY, used: 0, checked: { 'old@kunde.example': { at: NOW - 20 * HOUR, contact: null } } };
    const { due, waiting } = dueLookups([...senders, 'old@kunde.example'], state, TODAY, NOW);
    expect(due).toEqual(senders.slice(0, 30));
    expect(waiting).toBe(15);
    let after = state;
    for (const sender of due) after = recordLookup(after, sender, null, TODAY, NOW);
    expect(after.used).toBe(30);
    expect(dueLookups(senders, after, TODAY, NOW)).toEqual({ due: [], waiting: 15 });
    // the next day the budget is fresh and the answers older than 24 h are due again
    expect(dueLookups(senders, after, '2026-12-19', NOW + 25 * HOUR).due).toHaveLength(30);
  });

  it('drops answers older than 7 days at each write and reads broken JSON as empty', () => {
    const state = recordLookup({ day: '2026-12-01', used: 30, checked: { 'alt@x.example': { at: NOW - 8 * 24 * HOUR, contact: null } } }, 'neu@x.example', null, TODAY, NOW);
    expect(state).toEqual({ day: TODAY, used: 1, checked: { 'neu@x.example': { at: NOW, contact: null } } });
    for (const broken of [null, '', '{', '"x"', '[]', '{"checked":{"a":{"at":"gestern"}}}']) expect(readInvoiceState(broken)).toEqual({ day: '', used: 0, checked: {} });
  });

  it('takes the last 30 days of senders without own and automatic addresses', () => {
    const mail = (address: string, receivedAt: string) => ({ from: { name: '', address }, receivedAt });
    expect(
      recentSenders(
        [
          mail('Kunde@X.example', '2026-12-17T08:00:00Z'),
          mail('kunde@x.example', '2026-12-16T08:00:00Z'),
          mail('noreply@x.example', '2026-12-17T08:00:00Z'),
          mail('newsletter-de@x.example', '2026-12-17T08:00:00Z'),
          mail('jana@firma.de', '2026-12-17T08:00:00Z'),
          mail('alt@x.example', '2026-11-18T08:00:00Z'),
          mail('grenze@x.example', '2026-11-18T09:00:00Z'),
        ],
        ['jana@firma.de'],
        NOW,
      ),
    ).toEqual(['kunde@x.example', 'grenze@x.example']);
  });
});

describe('overdue invoices', () => {
  it('dated ones first by due, undated flagged ones after, duplicates dropped', () => {
    const state: InvoiceCheckState = {
      day: TODAY,
      used: 2,
      checked: {
        'a@x.example': {
          at: NOW,
          contact: {
            name: 'Frau A',
            companyName: 'A GmbH',
            source: 'Odoo',
            openInvoices: [
              { id: '1', name: 'RE-1', url: 'https://odoo.example/1', amount: '100,00 €', due: '2026-12-10' },
              { id: '2', name: 'RE-2', url: '#', overdue: true },
              { id: '3', name: 'RE-3', url: 'https://odoo.example/3', due: '2026-12-18' },
              { id: '4', name: 'RE-4', url: 'https://odoo.example/4' },
            ],
          },
        },
        'b@x.example': { at: NOW, contact: { name: 'Herr B', source: 'Odoo', openInvoices: [{ id: '1', name: 'RE-1', url: 'https://odoo.example/1', due: '2026-12-10' }, { id: '5', name: 'RE-5', url: 'https://odoo.example/5', due: '2026-11-01' }] } },
      },
    };
    const list = overdueInvoices(state, ['a@x.example', 'b@x.example'], TODAY);
    expect(list.map((i) => [i.number, i.due, i.daysOverdue, i.email])).toEqual([
      ['RE-5', '2026-11-01', 47, 'b@x.example'],
      ['RE-1', '2026-12-10', 8, 'a@x.example'],
      ['RE-2', '', 0, 'a@x.example'],
    ]);
    expect(list[2]).toMatchObject({ key: 'Odoo|2|RE-2', customer: 'Frau A', company: 'A GmbH' });
    expect(list[2]!.url).toBeUndefined();
  });
});

describe('paymentReminderDraft', () => {
  const options = { tr: (text: string, vars?: Record<string, unknown>) => text.replace(/\{(\w+)\}/g, (_, k: string) => String(vars?.[k] ?? '')), date: (day: string) => day.split('-').reverse().join('.') };
  const invoice = { number: 'RE-7', customer: 'Frau Berg', email: 'berg@x.example', due: '', amount: undefined as string | undefined };
  it.each([
    [{ amount: '119,00 €', due: '2026-11-30' }, 'unsere Rechnung RE-7 über 119,00 €, fällig am 30.11.2026, ist bei uns noch als offen verbucht.'],
    [{ amount: '119,00 €' }, 'unsere Rechnung RE-7 über 119,00 € ist bei uns noch als offen verbucht.'],
    [{ due: '2026-11-30' }, 'unsere Rechnung RE-7, fällig am 30.11.2026, ist bei uns noch als offen verbucht.'],
    [{}, 'unsere Rechnung RE-7 ist bei uns noch als offen verbucht.'],
  ])('%j', (fields, sentence) => {
    const draft = paymentReminderDraft({ ...invoice, ...fields }, 'Jana Vogt', options);
    expect(draft.to).toEqual([{ name: 'Frau Berg', address: 'berg@x.example' }]);
    expect(draft.subject).toBe('Zahlungserinnerung Rechnung RE-7');
    const lines = draft.body.split('\n');
    expect(lines[0]).toBe('Guten Tag Frau Berg,');
    expect(lines[2]).toBe('sicher ist es im Alltag untergegangen: ' + sentence);
    expect(lines.slice(-2)).toEqual(['Mit freundlichen Grüßen', 'Jana Vogt']);
  });
});
