import { describe, expect, it } from 'vitest';
import type { ContactDraft, CrmConnector } from '../../business/model/types.ts';
import type { BookingLedgerEntry } from '../model/ledger.ts';
import { contactFromBooking, crmTargetChoices, fileBookingInCrm } from './crm.ts';

const entry = (guestName: string, answers: BookingLedgerEntry['answers'] = []) =>
  ({ ref: 'r1', guestName, guestEmail: ' Jonas@Example.org ', start: '2026-12-16T10:00:00.000Z', minutes: 30, answers }) as BookingLedgerEntry;

describe('filing booking guests', () => {
  it.each([
    ['Weber', { firstName: '', lastName: 'Weber' }],
    ['Jonas  Weber', { firstName: 'Jonas', lastName: 'Weber' }],
    ['Anna Maria von Berg', { firstName: 'Anna Maria von', lastName: 'Berg' }],
  ])('the name %j is filed as %j', (name, want) => {
    expect(contactFromBooking(entry(name))).toMatchObject({ ...want, emails: ['Jonas@Example.org'] });
  });

  it('takes the first phone answer and the company from a question that names one', () => {
    const guest = contactFromBooking(
      entry('Jonas Weber', [
        { label: 'Telefon', kind: 'phone', value: '' },
        { label: 'Rückruf', kind: 'phone', value: '+49 30 1234' },
        { label: 'Ihr Unternehmen', kind: 'text', value: 'Weber & Söhne' },
      ]),
    );
    expect(guest).toMatchObject({ phone: '+49 30 1234', company: 'Weber & Söhne' });
  });

  it('saves the contact in the chosen system with a note of the booking; a failure is kept, cut to 300 characters', async () => {
    const saved: ContactDraft[] = [];
    const notes: unknown[] = [];
    const odoo = {
      label: 'Odoo',
      kind: 'odoo',
      saveContact: async (draft: ContactDraft) => (saved.push(draft), { id: 7, created: true, url: 'https://odoo.example/7' }),
      logNote: async (id: unknown, note: unknown) => void notes.push([id, note]),
    } as unknown as CrmConnector;
    const result = await fileBookingInCrm('odoo', { crm: odoo }, entry('Weber'), 'Termin gebucht: Erstberatung', 'Termin gebucht', 1000);
    expect(result).toEqual({ target: 'odoo', ok: true, at: 1000, created: true, noted: true, url: 'https://odoo.example/7' });
    expect(saved).toEqual([{ firstName: '', lastName: 'Weber', emails: ['Jonas@Example.org'] }]);
    expect(notes).toEqual([[7, { subject: 'Termin gebucht', text: 'Termin gebucht: Erstberatung', at: new Date(1000).toISOString(), event: { start: '2026-12-16T10:00:00.000Z', end: '2026-12-16T10:30:00.000Z' } }]]);
    expect(crmTargetChoices({ crm: odoo }).map((c) => c.value)).toEqual(['off', 'contacts', 'odoo']);

    const failing = { ...odoo, saveContact: async () => Promise.reject(new Error('x'.repeat(400))) } as unknown as CrmConnector;
    const failed = await fileBookingInCrm('odoo', { crm: failing }, entry('Weber'), '', '', 1000);
    expect(failed).toMatchObject({ ok: false, error: 'x'.repeat(300) });
    expect(await fileBookingInCrm('lexware', { crm: odoo }, entry('Weber'), '', '', 1000)).toMatchObject({ ok: false, error: 'System nicht (mehr) verbunden' });
  });
});
