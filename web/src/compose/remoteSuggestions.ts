/**
 * The remote recipient search the main screen offers every recipient
 * field: the sources this account really has, asked together, merged in a
 * fixed order (the CRM's contacts, the Microsoft 365 people search, the
 * company directory of the services, then the calendar's directory search)
 * without repeating an address. A source that fails
 * counts as empty; when nothing was found and a source wanted a one-time
 * consent, that error is passed on so the field can offer it.
 */
import { endpoint } from '../core/endpoints.ts';
import { desktopFetch, isDesktop } from '../core/gateway.ts';
import { t } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import type { CrmContactHit } from '../business/model/types.ts';
import type { RecipientSuggestion } from './RecipientField.tsx';

export type RemoteSource = (query: string) => Promise<RecipientSuggestion[]>;

/**
 * The Microsoft Graph people search: "/me/people" with the query in double
 * quotes, ten hits. The token is asked for People.Read first, so a missing
 * consent fails the source with `ConsentRequiredError`; an answer that is not
 * OK yields nothing. The token goes only to the Graph root of the endpoints;
 * on the desktop the request goes through the shell, as every Graph call.
 */
export function graphPeopleSource(
  token: () => Promise<string>,
  fetcher: (url: string, init: { headers: Record<string, string> }) => Promise<Response> = (url, init) => (isDesktop() ? desktopFetch(url, init) : fetch(url, init)),
): RemoteSource {
  return async (query) => {
    const bearer = await token();
    const url =
      endpoint('graphApi').replace(/\/+$/, '') +
      '/v1.0/me/people?$search=' + encodeURIComponent('"' + query.replace(/"/g, '') + '"') +
      '&$top=10&$select=displayName,scoredEmailAddresses,companyName';
    const response = await fetcher(url, { headers: { Authorization: 'Bearer ' + bearer } });
    if (!response.ok) return [];
    const answer = (await response.json().catch(() => ({}))) as { value?: { displayName?: unknown; scoredEmailAddresses?: { address?: unknown }[] }[] };
    const out: RecipientSuggestion[] = [];
    for (const person of Array.isArray(answer.value) ? answer.value : []) {
      const address = person.scoredEmailAddresses?.[0]?.address;
      if (typeof address !== 'string' || !address.includes('@')) continue;
      out.push({ name: typeof person.displayName === 'string' ? person.displayName : '', address, source: 'Microsoft 365' });
    }
    return out;
  };
}

/** A CRM hit as a suggestion: the name followed by the company in parentheses, unless the name already holds it. */
function crmSuggestion(hit: Pick<CrmContactHit, 'name' | 'email' | 'companyName' | 'source'>, label: string): RecipientSuggestion {
  const company = hit.companyName?.trim() ?? '';
  const name = hit.name.trim();
  const withCompany = company === '' || name.toLowerCase().includes(company.toLowerCase()) ? name : name === '' ? company : `${name} (${company})`;
  return { name: withCompany, address: hit.email, source: hit.source || label };
}

/** The sources of the services in their order; none when the account has no remote search at all. */
export function remoteSources(
  services: Pick<Services, 'directory' | 'calendar'> & Partial<Pick<Services, 'crm'>>,
  people?: RemoteSource,
): RemoteSource[] {
  const sources: RemoteSource[] = [];
  const { directory, calendar } = services;
  // The CRM first: a customer is offered with the company the CRM knows.
  const crm = services.crm;
  const searchCrm = crm?.searchContacts?.bind(crm);
  if (crm && searchCrm) sources.push(async (query) => (await searchCrm(query, 8)).filter((hit) => hit.email).map((hit) => crmSuggestion(hit, crm.label)));
  if (people) sources.push(people);
  if (directory) sources.push(async (query) => (await directory(query)).map((hit) => ({ name: hit.name, address: hit.address, source: hit.source })));
  const searchDirectory = calendar?.searchDirectory?.bind(calendar);
  if (searchDirectory) sources.push(async (query) => (await searchDirectory(query)).map((hit) => ({ name: hit.name, address: hit.address, source: t('Firma') })));
  return sources;
}

function isConsentError(err: unknown): boolean {
  return err instanceof Error && err.name === 'ConsentRequiredError';
}

export function remoteSearch(sources: readonly RemoteSource[]): ((query: string) => Promise<RecipientSuggestion[]>) | undefined {
  if (sources.length === 0) return undefined;
  return async (query) => {
    const answers = await Promise.allSettled(sources.map((source) => source(query)));
    const seen = new Set<string>();
    const out: RecipientSuggestion[] = [];
    for (const answer of answers) {
      if (answer.status !== 'fulfilled') continue;
      for (const hit of answer.value) {
        const key = hit.address.trim().toLowerCase();
        if (!key.includes('@') || seen.has(key)) continue;
        seen.add(key);
        out.push(hit);
      }
    }
    const consent = answers.find((answer) => answer.status === 'rejected' && isConsentError(answer.reason));
    if (out.length === 0 && consent) throw (consent as PromiseRejectedResult).reason;
    return out;
  };
}
