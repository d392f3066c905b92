/**
 * Several connected systems behind one `CrmConnector`. Every id that leaves
 * the combination carries the position of its system ("<index>::<id>"), so
 * an action on a contact or task goes back to the system that gave it. A
 * lookup asks every system at once and prefers a CRM over an accounting
 * system, a search interleaves the systems' lists, and a single failing
 * system is hidden where others answered. Methods no system has are left
 * off the object, so a caller's presence test sees them missing.
 */
import { markText, withText } from '../../core/errors.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import { ACCOUNTING_KINDS, dueTaskSummary } from './helpers.ts';
import type { CreatedRecord, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmNote, CrmTask, CrmTaskList, InvoiceDraft } from './types.ts';

export const TEXT_UNKNOWN_SYSTEM = markText('Kontakt gehört zu keinem verbundenen System mehr – bitte neu laden.');

function cannot(text: string, crm: string): Error {
  return withText(new Error(), text, { crm });
}

function prefixed(index: number, id: CrmId): string {
  return `${index}::${id}`;
}

export class CombinedCrm implements CrmConnector {
  readonly label: string;
  readonly kind?: string;
  readonly providers: readonly CrmConnector[];
  logNote?: (partnerId: CrmId, note: CrmNote) => Promise<void>;
  createInvoiceDraft?: (draft: InvoiceDraft) => Promise<CreatedRecord>;

  /** Nothing for no system, the system itself for one, else a combination. */
  static of(connectors: readonly CrmConnector[]): CrmConnector | null {
    if (connectors.length === 0) return null;
    if (connectors.length === 1) return connectors[0]!;
    return new CombinedCrm(connectors);
  }

  private constructor(connectors: readonly CrmConnector[]) {
    this.providers = [...connectors];
    this.label = connectors.map((c) => c.label).join(' + ');
    if (connectors.some((c) => typeof c.logNote === 'function')) {
      this.logNote = async (partnerId, note) => {
        const { connector, id } = this.route(partnerId);
        if (!connector.logNote) throw cannot(markText('{crm} kann keine Notizen ablegen.'), connector.label);
        await connector.logNote(id, note);
      };
    }
    const drafter = connectors.find((c) => typeof c.createInvoiceDraft === 'function');
    if (drafter) this.createInvoiceDraft = (draft) => drafter.createInvoiceDraft!(draft);
  }

  /** The system and its own id of a combined id. */
  route(combined: CrmId): { connector: CrmConnector; id: CrmId } {
    const text = String(combined);
    const at = text.indexOf('::');
    const index = at > 0 ? text.slice(0, at) : '';
    const connector = /^\d+$/.test(index) ? this.providers[Number(index)] : undefined;
    if (!connector) throw withText(new Error(), TEXT_UNKNOWN_SYSTEM);
    const rest = text.slice(at + 2);
    return { connector, id: /^\d{1,15}$/.test(rest) ? Number(rest) : rest };
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const answers = await Promise.allSettled(this.providers.map((c) => (c.findContact ? c.findContact(email) : Promise.resolve(null))));
    const found = answers
      .map((answer, index) => ({ index, contact: answer.status === 'fulfilled' ? answer.value : null }))
      .filter((entry): entry is { index: number; contact: CrmContact } => entry.contact !== null);
    if (found.length === 0) {
      const asked = answers.filter((_, index) => typeof this.providers[index]!.findContact === 'function');
      if (asked.length > 0 && asked.every((answer) => answer.status === 'rejected')) throw (asked[0] as PromiseRejectedResult).reason;
      return null;
    }
    const winner = found.find((entry) => !ACCOUNTING_KINDS.has(this.providers[entry.index]!.kind ?? '')) ?? found[0]!;
    const connector = this.providers[winner.index]!;
    const contact = winner.contact;
    const result: CrmContact = {
      ...contact,
      partnerId: prefixed(winner.index, contact.partnerId),
      source: connector.label,
      actions: {
        log: typeof connector.logEmail === 'function' && contact.actions?.log !== false,
        lead: typeof connector.createLead === 'function' && contact.actions?.lead !== false,
        linkedin: typeof connector.setLinkedInUrl === 'function' && contact.actions?.linkedin !== false,
      },
    };
    if (connector.kind) result.sourceKind = connector.kind;
    else delete result.sourceKind;
    if (found.some((entry) => entry.contact.openInvoices)) {
      result.openInvoices = found.flatMap((entry) => entry.contact.openInvoices ?? []);
    }
    return result;
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const lists = await Promise.all(
      this.providers.map(async (c) => {
        if (!c.searchContacts) return [];
        try {
          return (await c.searchContacts(query, limit)).map((hit) => ({ ...hit, source: hit.source ?? c.label }));
        } catch {
          return [];
        }
      }),
    );
    const out: CrmContactHit[] = [];
    const seen = new Set<string>();
    for (let rank = 0; out.length < limit && lists.some((list) => list.length > rank); rank++) {
      for (const list of lists) {
        const hit = list[rank];
        if (!hit || out.length >= limit) continue;
        const key = hit.email ? hit.email.trim().toLowerCase() : `${hit.source}:${hit.name}`;
        if (seen.has(key)) continue;
        seen.add(key);
        out.push(hit);
      }
    }
    return out;
  }

  async logEmail(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const { connector, id } = this.route(partnerId);
    if (!connector.logEmail) throw cannot(markText('{crm} kann keine Mails ablegen.'), connector.label);
    return connector.logEmail(id, message, body);
  }

  async createLead(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<CreatedRecord> {
    const { connector, id } = this.route(partnerId);
    if (!connector.createLead) throw cannot(markText('{crm} kann keine Leads anlegen.'), connector.label);
    return connector.createLead(id, message, body);
  }

  async completeTask(taskId: CrmId, feedback?: string): Promise<void> {
    const { connector, id } = this.route(taskId);
    if (!connector.completeTask) throw cannot(markText('{crm} kann keine Aufgaben erledigen.'), connector.label);
    await connector.completeTask(String(id), feedback);
  }

  async setLinkedInUrl(partnerId: CrmId, url: string): Promise<string | null> {
    const { connector, id } = this.route(partnerId);
    return connector.setLinkedInUrl ? connector.setLinkedInUrl(id, url) : null;
  }

  async dueTasks(days = 7, ownAddresses: readonly string[] = []): Promise<CrmTaskList> {
    const asked = this.providers.map((c, index) => ({ c, index })).filter(({ c }) => typeof c.dueTasks === 'function');
    const answers = await Promise.allSettled(asked.map(({ c }) => c.dueTasks!(days, ownAddresses)));
    if (asked.length > 0 && answers.every((answer) => answer.status === 'rejected')) throw (answers[0] as PromiseRejectedResult).reason;
    const tasks: CrmTask[] = [];
    const failed: string[] = [];
    answers.forEach((answer, n) => {
      const { c, index } = asked[n]!;
      if (answer.status === 'rejected') {
        failed.push(c.label);
        return;
      }
      for (const task of answer.value.data) {
        const entry: CrmTask = { ...task, id: prefixed(index, task.id), source: c.label };
        if (c.kind) entry.sourceKind = c.kind;
        tasks.push(entry);
      }
    });
    const list = dueTaskSummary(tasks);
    return failed.length > 0 ? { ...list, failed } : list;
  }
}
