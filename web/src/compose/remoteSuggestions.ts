/**
 * The remote recipient search the main screen offers every recipient
 * field: the sources this account really has, asked together, merged in a
 * fixed order (the CRM's contacts, the company directory of the services,
 * then the calendar's directory search) without repeating an address. A source that fails
 * counts as empty; when nothing was found and a source wanted a one-time
 * consent, that error is passed on so the field can offer it.
 */
import { t } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import type { RecipientSuggestion } from './RecipientField.tsx';

export type RemoteSource = (query: string) => Promise<RecipientSuggestion[]>;

/** The sources of the services in their order; none when the account has no remote search at all. */
export function remoteSources(services: Pick<Services, 'directory' | 'calendar'> & Partial<Pick<Services, 'crm'>>): RemoteSource[] {
  const sources: RemoteSource[] = [];
  const { directory, calendar } = services;
  // The CRM first: a customer is offered with the company the CRM knows.
  const searchCrm = services.crm?.searchContacts?.bind(services.crm);
  if (searchCrm) {
    sources.push(async (query) =>
      (await searchCrm(query, 8)).map((hit) => ({ name: hit.name, address: hit.email, source: hit.companyName || hit.source || services.crm!.label })),
    );
  }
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
