/**
 * Filing a booking's guest after the booking: in the app's own address
 * book (merged into an existing contact by address, never overwriting
 * what is there) or in a connected CRM, with a note of the booking. A
 * failure is kept in the entry (at most 300 characters) and never undoes
 * the booking. Also which targets can be chosen now.
 */
import { t } from '../../core/i18n.ts';
import { saveContactTargets } from '../../business/model/helpers.ts';
import type { ContactDraft, CrmConnector } from '../../business/model/types.ts';
import type { Contact, ContactFields } from '../../contacts/model/contact.ts';
import type { RemoteContacts, Services } from '../../services/contracts.ts';
import type { MailDatabase } from '../../store/db.ts';
import type { BookingLedgerEntry } from '../model/ledger.ts';
import { randomId } from '../model/records.ts';

export interface BookingCrmResult {
  target: string;
  ok: boolean;
  at: number;
  created?: boolean;
  noted?: boolean;
  url?: string;
  error?: string;
}

const TARGET_LABELS: Record<string, string> = {
  corvida: 'corvida',
  odoo: 'Odoo',
  lexware: 'Lexware Office',
  sevdesk: 'sevDesk',
  xero: 'Xero',
  sapb1: 'SAP Business One',
  c4c: 'SAP Sales Cloud',
};

const COMPANY_WORDS = /firma|unternehmen|company|organisation|organization|betrieb/i;

/** The guest as a contact: the last word of the name is the last name (one word: the last name alone). */
export function contactFromBooking(entry: BookingLedgerEntry): { firstName: string; lastName: string; emails: string[]; phone?: string; company?: string } {
  const words = entry.guestName.trim().split(/\s+/).filter(Boolean);
  const lastName = words.pop() ?? '';
  const answers = entry.answers ?? [];
  const phone = answers.find((a) => a.kind === 'phone' && a.value.trim())?.value.trim();
  const company = answers.find((a) => (a.kind === 'text' || a.kind === 'select') && COMPANY_WORDS.test(a.label) && a.value.trim())?.value.trim();
  return { firstName: words.join(' '), lastName, emails: [entry.guestEmail.trim()], ...(phone ? { phone } : {}), ...(company ? { company } : {}) };
}

function connectorFor(crm: CrmConnector | null, target: string): CrmConnector | undefined {
  return saveContactTargets(crm).find((c) => c.kind === target || (target === 'odoo' && !c.kind));
}

/** The crmTarget values that can be used now: "off", "contacts" and the connected systems. */
export function crmTargetChoices(services: Pick<Services, 'crm'>): { value: string; label: string }[] {
  const choices = [
    { value: 'off', label: t('nicht übernehmen') },
    { value: 'contacts', label: t('Kontakte (Adressbuch der App)') },
  ];
  for (const [value, label] of Object.entries(TARGET_LABELS)) if (connectorFor(services.crm, value)) choices.push({ value, label });
  return choices;
}

async function fileInAddressBook(db: MailDatabase | undefined, remote: RemoteContacts | undefined, guest: ReturnType<typeof contactFromBooking>, note: string, now: number) {
  if (!db) throw new Error(t('Adressbuch nicht verfügbar'));
  const address = guest.emails[0]!;
  const rows = [...(await db.contacts.where('emails').equals(address).toArray()), ...(await db.contacts.where('emails').equals(address.toLowerCase()).toArray())];
  const existing = rows[0] as unknown as Contact | undefined;
  const iso = new Date(now).toISOString();
  if (existing) {
    const emails = existing.emails.some((e) => e.toLowerCase() === address.toLowerCase()) ? existing.emails : [...existing.emails, address];
    const fields: ContactFields = {
      ...existing,
      firstName: existing.firstName || guest.firstName,
      lastName: existing.lastName || guest.lastName,
      emails,
      ...(!existing.phone && !existing.mobile && guest.phone ? { phone: guest.phone } : {}),
      ...(!existing.company && guest.company ? { company: guest.company } : {}),
      notes: existing.notes?.includes(note) ? existing.notes : [existing.notes, note].filter(Boolean).join('\n'),
    };
    const saved = existing.source && remote ? await remote.update(existing.source, fields) : { ...existing, ...fields, updatedAt: iso };
    await db.contacts.put({ ...saved, id: existing.id } as unknown as Record<string, unknown>);
    return { created: false };
  }
  const fields: ContactFields = { ...guest, notes: note };
  if (remote) {
    const folders = await remote.listFolders(t('Kontakte')).catch(() => []);
    const saved = await remote.create(folders[0]?.id ?? 'default', fields);
    await db.contacts.put(saved as unknown as Record<string, unknown>);
  } else {
    await db.contacts.put({ ...fields, id: randomId(16), createdAt: iso, updatedAt: iso } as unknown as Record<string, unknown>);
  }
  return { created: true };
}

export async function fileBookingInCrm(
  target: string,
  where: { crm: CrmConnector | null; book?: { db: MailDatabase; remote?: RemoteContacts } },
  entry: BookingLedgerEntry,
  noteText: string,
  subject: string,
  now: number,
): Promise<BookingCrmResult | null> {
  if (target === 'off' || !entry.guestEmail.trim()) return null;
  const guest = contactFromBooking(entry);
  try {
    if (target === 'contacts') {
      const { created } = await fileInAddressBook(where.book?.db, where.book?.remote, guest, noteText, now);
      return { target, ok: true, at: now, created, noted: true };
    }
    const connector = connectorFor(where.crm, target);
    if (!connector?.saveContact) throw new Error(t('System nicht (mehr) verbunden'));
    const draft: ContactDraft = { firstName: guest.firstName, lastName: guest.lastName, emails: guest.emails, ...(guest.phone ? { phone: guest.phone } : {}), ...(guest.company ? { company: guest.company } : {}) };
    const saved = await connector.saveContact(draft);
    let noted = false;
    if (connector.logNote) {
      const start = Date.parse(entry.start);
      const end = start + (entry.minutes || 30) * 60_000;
      await connector.logNote(saved.id, { subject, text: noteText, at: new Date(now).toISOString(), event: { start: new Date(start).toISOString(), end: new Date(end).toISOString() } });
      noted = true;
    }
    return { target, ok: true, at: now, created: saved.created, noted, ...(saved.url ? { url: saved.url } : {}) };
  } catch (err) {
    return { target, ok: false, at: now, error: (err instanceof Error ? err.message : String(err)).slice(0, 300) };
  }
}
