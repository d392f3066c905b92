/**
 * What both Odoo connectors share: the error texts, the contact payload of
 * the module (also the field set of the standard API's contact save) and
 * the mapping of an activity row to a task. Its own file, so that the two
 * connectors need not import each other.
 */
import { markText } from '../../core/errors.ts';
import { crmNoteText } from './helpers.ts';
import type { ContactDraft, CrmTask } from './types.ts';

export const TEXT_ODOO_UNREACHABLE = markText('Odoo nicht erreichbar – Adresse und Netzwerk prüfen ({details})');
export const TEXT_ODOO_LOGIN_REFUSED = markText('Odoo lehnt die Anmeldung ab – Datenbank, Login und API-Schlüssel prüfen');
export const TEXT_ODOO_STATUS = markText('{provider} antwortet mit {status}');
export const TEXT_ODOO_ERROR = markText('Odoo-Fehler');

type Row = Record<string, unknown>;

export function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function many2oneName(value: unknown): string {
  return Array.isArray(value) && typeof value[1] === 'string' ? value[1] : '';
}

/** The fields the module payload carries, trimmed, empty ones dropped. */
export function odooModulePayload(draft: ContactDraft): Record<string, string> {
  const name = [draft.firstName, draft.lastName].map((part) => (part ?? '').trim()).filter(Boolean).join(' ');
  const raw: Record<string, string | undefined> = {
    email: draft.emails?.[0],
    name,
    company: draft.company,
    function: draft.jobTitle,
    phone: draft.phone,
    mobile: draft.mobile,
    street: draft.street,
    zip: draft.postalCode,
    city: draft.city,
    country: draft.country,
    website: draft.website,
    linkedin_url: draft.linkedinUrl,
  };
  const payload: Record<string, string> = {};
  for (const [key, value] of Object.entries(raw)) {
    const trimmed = (value ?? '').trim();
    if (trimmed !== '') payload[key] = trimmed;
  }
  return payload;
}

/** A task from an activity row of either Odoo connector. */
export function odooTask(row: Row, link?: (model: string, id: number) => string): CrmTask {
  const type = many2oneName(row.activity_type_id) || text(row.type);
  const record = text(row.res_name);
  const task: CrmTask = {
    id: String(row.id),
    subject: text(row.summary) || (type && record ? `${type}: ${record}` : type || record || 'Aktivität'),
    due_on: text(row.date_deadline),
    note: crmNoteText(text(row.note)),
  };
  if (type) task.kind = type;
  if (record) task.related = record;
  const url = text(row.url) || (link && text(row.res_model) && typeof row.res_id === 'number' ? link(text(row.res_model), row.res_id) : '');
  if (url) task.url = url;
  return task;
}

