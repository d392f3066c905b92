/**
 * The CRM of the demo program: two example customers, three example hits
 * and three tasks, all in memory until the page reloads, so every CRM
 * feature can be tried without a system. It answers like Odoo (label
 * "Odoo (Demo)") and shows invoices without being an accounting system.
 */
import { markText, withText } from '../../core/errors.ts';
import type { MailMessage } from '../../store/types.ts';
import { crmDay, dueTaskSummary, linkedInProfileUrl } from './helpers.ts';
import type { ContactDraft, CreatedRecord, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmNote, CrmTask, CrmTaskList, SavedContact } from './types.ts';

export const DEMO_LAW_DOMAIN = 'kunde-beispiel.de';
export const DEMO_LOGISTICS_ADDRESS = 'l.hartmann@kranich-logistik.de';
export const TEXT_NO_LINKEDIN = markText('Keine LinkedIn-Profiladresse: {url}');

function daysFromToday(days: number): string {
  return crmDay(days);
}

export class DemoCrm implements CrmConnector {
  readonly label = 'Odoo (Demo)';
  readonly invoices = true as const;
  private readonly filed = new Set<string>();
  private filedCount = 0;
  private readonly linkedIn = new Map<string, string>();
  private readonly notes: CrmNote[] = [];
  private readonly remembered = new Map<string, number>();
  private tasks: CrmTask[] = [
    { id: 'd1', subject: 'Rückruf Herr Richter wegen Vertrag', due_on: daysFromToday(-1), kind: 'Anruf', note: null, related: 'Kanzlei Richter & Partner' },
    { id: 'd2', subject: 'Angebot an Kranich Logistik senden', due_on: daysFromToday(0), kind: 'E-Mail', note: 'Preise aus der Liste 2027 nehmen.', related: 'Kranich Logistik GmbH' },
    {
      id: 'd3',
      subject: 'Jahresgespräch vorbereiten: Umsatz, offene Posten, neue Ansprechpartner und die Pläne für das kommende Jahr',
      due_on: daysFromToday(3),
      kind: 'Aufgabe',
      note: null,
    },
  ];

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim().toLowerCase();
    if (address.endsWith('@' + DEMO_LAW_DOMAIN)) {
      const contact: CrmContact = {
        partnerId: 7,
        name: 'Tom Richter',
        email: address,
        companyName: 'Kanzlei Richter & Partner',
        phone: '+49 30 1234567',
        jobTitle: 'Partner',
        emailCount: 4 + this.filedCount,
        url: '#',
        openLeads: [{ id: 41, name: 'Rahmenvertrag Beratung 2027', url: '#', amount: '12.000,00 €' }],
        openInvoices: [
          { id: 301, name: 'RE-2026-0412', url: '#', amount: '1.190,00 €', due: daysFromToday(-23), overdue: true },
          { id: 302, name: 'RE-2026-0467', url: '#', amount: '2.380,00 €', due: daysFromToday(9), overdue: false },
        ],
      };
      const stored = this.linkedIn.get('7');
      if (stored) contact.linkedinUrl = stored;
      return contact;
    }
    if (address === DEMO_LOGISTICS_ADDRESS) {
      return {
        partnerId: 8,
        name: 'Lena Hartmann',
        email: address,
        companyName: 'Kranich Logistik GmbH',
        phone: '+49 40 7654321',
        jobTitle: 'Geschäftsführerin',
        url: '#',
        openLeads: [],
        openInvoices: [{ id: 311, name: 'RE-2026-0388', url: '#', amount: '4.760,00 €', due: daysFromToday(-41), overdue: true }],
        ...(this.linkedIn.get('8') ? { linkedinUrl: this.linkedIn.get('8')! } : {}),
      };
    }
    return null;
  }

  async searchContacts(query: string): Promise<CrmContactHit[]> {
    const needle = query.trim().toLowerCase();
    if (needle.length < 2) return [];
    const hits: CrmContactHit[] = [
      { name: 'Tom Richter', email: 'h.brandt@' + DEMO_LAW_DOMAIN, companyName: 'Kanzlei Richter & Partner', phone: '+49 30 1234567', jobTitle: 'Partner' },
      { name: 'Lena Hartmann', email: DEMO_LOGISTICS_ADDRESS, companyName: 'Kranich Logistik GmbH', phone: '+49 40 7654321', jobTitle: 'Geschäftsführerin' },
      { name: 'Mira Sommer', email: 'm.sommer@' + DEMO_LAW_DOMAIN, companyName: 'Kanzlei Richter & Partner', phone: null, jobTitle: 'Rechtsanwältin' },
    ];
    return hits.filter((hit) => [hit.name, hit.email, hit.companyName ?? ''].some((value) => value.toLowerCase().includes(needle)));
  }

  async logEmail(_partnerId: CrmId, message: MailMessage): Promise<{ duplicate: boolean }> {
    const key = message.internetMessageId || message.id;
    if (this.filed.has(key)) return { duplicate: true };
    this.filed.add(key);
    this.filedCount += 1;
    return { duplicate: false };
  }

  async setLinkedInUrl(partnerId: CrmId, url: string): Promise<string | null> {
    const written = url.trim();
    const profile = linkedInProfileUrl(written);
    if (written !== '' && !profile) throw withText(new Error(), TEXT_NO_LINKEDIN, { url: written });
    if (profile) this.linkedIn.set(String(partnerId), profile);
    else this.linkedIn.delete(String(partnerId));
    return profile;
  }

  async createLead(): Promise<CreatedRecord> {
    return { id: 99, url: '#' };
  }

  async logNote(_partnerId: CrmId, note: CrmNote): Promise<void> {
    this.notes.push(note);
  }

  async saveContact(draft: ContactDraft): Promise<SavedContact> {
    const address = (draft.emails?.[0] ?? '').trim().toLowerCase();
    if (address.endsWith('@' + DEMO_LAW_DOMAIN)) return { id: 7, created: false };
    if (address === '') return { id: 100 + this.remembered.size, created: true };
    const known = this.remembered.get(address);
    if (known !== undefined) return { id: known, created: false };
    const id = 100 + this.remembered.size;
    this.remembered.set(address, id);
    return { id, created: true };
  }

  async dueTasks(days = 7): Promise<CrmTaskList> {
    const until = crmDay(days);
    return dueTaskSummary(this.tasks.filter((task) => task.due_on <= until));
  }

  async completeTask(taskId: CrmId): Promise<void> {
    this.tasks = this.tasks.filter((task) => task.id !== String(taskId));
  }
}
