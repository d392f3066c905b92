/**
 * Finding the Microsoft systems of the signed-in account, so the user need
 * not type them: the Dynamics 365 environments from Microsoft's global
 * discovery service, the Business Central environments from its admin API
 * (a user without access to that list gets "production", which nearly
 * every tenant has) and the companies of one environment. Each asks with a
 * token of the Microsoft sign-in for the service's own scope.
 */
import { endpoint } from '../../../core/endpoints.ts';
import { markText, withText } from '../../../core/errors.ts';
import { crmFetch, serviceError } from '../crmFetch.ts';
import { TEXT_BC_ENVIRONMENT } from '../connectors/businessCentral.ts';
import { dynamicsHost, type MsToken } from '../connectors/dynamics.ts';
import type { ConnectorFetch } from '../types.ts';

export const TEXT_BC_UNKNOWN_ENVIRONMENT = markText('Business Central kennt die Umgebung „{name}“ nicht.');
const BC_SCOPE = 'https://api.businesscentral.dynamics.com/.default';
const DISCOVERY_SCOPE = 'https://globaldisco.crm.dynamics.com/user_impersonation';

type Row = Record<string, unknown>;
const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');
const values = (answer: unknown): Row[] => {
  const list = (answer as Row | null)?.value;
  return Array.isArray(list) ? (list as Row[]).filter((row) => typeof row === 'object' && row !== null) : [];
};

export async function dynamicsEnvironments(token: MsToken, fetcher: ConnectorFetch): Promise<{ host: string; name: string }[]> {
  const answer = await crmFetch(fetcher, 'Dynamics 365', `${endpoint('dynamicsDiscovery')}/api/discovery/v2.0/Instances?$select=Url,FriendlyName,UniqueName`, {
    headers: { Authorization: 'Bearer ' + (await token([DISCOVERY_SCOPE])) },
  });
  return values(answer)
    .flatMap((row) => {
      const host = dynamicsHost(text(row.Url));
      return host ? [{ host, name: text(row.FriendlyName) || text(row.UniqueName) || host }] : [];
    })
    .sort((a, b) => a.name.localeCompare(b.name, 'de'));
}

export async function bcEnvironments(token: MsToken, fetcher: ConnectorFetch): Promise<{ name: string; type?: string }[]> {
  const fallback = [{ name: 'production', type: 'Production' }];
  try {
    const answer = await crmFetch(fetcher, 'Business Central', `${endpoint('businessCentralApi')}/environments/v1.2`, {
      headers: { Authorization: 'Bearer ' + (await token([BC_SCOPE])) },
    });
    const list = values(answer)
      .filter((row) => /^[A-Za-z0-9_-]+$/.test(text(row.name)) && (row.applicationFamily === undefined || row.applicationFamily === 'BusinessCentral'))
      .map((row) => ({ name: text(row.name), ...(text(row.type) ? { type: text(row.type) } : {}) }));
    return list.length > 0 ? list : fallback;
  } catch {
    return fallback;
  }
}

export async function bcCompanies(environment: string, token: MsToken, fetcher: ConnectorFetch): Promise<{ id: string; name: string }[]> {
  const name = environment.trim();
  if (!/^[A-Za-z0-9_-]+$/.test(name)) throw withText(new Error(), TEXT_BC_ENVIRONMENT);
  let answer: unknown;
  try {
    answer = await crmFetch(fetcher, 'Business Central', `${endpoint('businessCentralApi')}/v2.0/${encodeURIComponent(name)}/api/v2.0/companies?$select=id,name,displayName`, {
      headers: { Authorization: 'Bearer ' + (await token([BC_SCOPE])) },
    });
  } catch (err) {
    if ((err as { status?: unknown }).status === 404) throw serviceError(TEXT_BC_UNKNOWN_ENVIRONMENT, { name }, 404);
    throw err;
  }
  return values(answer).map((row) => ({ id: text(row.id), name: text(row.displayName) || text(row.name) }));
}
