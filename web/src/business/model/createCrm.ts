/**
 * The CRM of one account wiring, built once at start from the stored
 * secrets and settings: the Odoo connector first (when configured), then the
 * further systems in their fixed order, all merged into one connector. The
 * demo program uses a configured CRM as well and, without one, the demo CRM.
 * Incomplete data never fails the build: that system is left out.
 */
import { AppConfig, getSetting } from '../../core/prefs.ts';
import { getSecret } from '../../core/secrets.ts';
import { CombinedCrm } from './combined.ts';
import { createCrmFetch } from './crmFetch.ts';
import { DemoCrm } from './demoCrm.ts';
import { OdooConnector, odooFetch } from './odoo.ts';
import { OdooModuleConnector } from './odooModule.ts';
import { bexioAdapter } from './connectors/bexio.ts';
import { businessCentralAdapter } from './connectors/businessCentral.ts';
import { CorvidaConnector } from './connectors/corvida.ts';
import { dynamicsAdapter, type MsToken } from './connectors/dynamics.ts';
import { HubSpotConnector } from './connectors/hubspot.ts';
import { LexwareConnector } from './connectors/lexware.ts';
import { OpenApiAccountingConnector, openApiConfig, type OpenApiProduct } from './connectors/openApiAccounting.ts';
import { PipedriveConnector } from './connectors/pipedrive.ts';
import { RestCrmConnector } from './connectors/rest.ts';
import { SapSalesCloudConnector, c4cConfig } from './connectors/sapSalesCloud.ts';
import { SapB1Connector, parseSapB1Config } from './connectors/sapB1.ts';
import { SevdeskConnector } from './connectors/sevdesk.ts';
import { WeclappConnector } from './connectors/weclapp.ts';
import { XeroConnector, parseXeroConfig } from './connectors/xero.ts';
import { parseZohoConfig } from './connectors/zohoAuth.ts';
import { ZohoBooksConnector } from './connectors/zohoBooks.ts';
import { ZohoCrmConnector } from './connectors/zohoCrm.ts';
import type { ConnectorFetch, CrmConnector } from './types.ts';
import { saveXeroRefreshToken } from './xeroSignIn.ts';

const SECRET_KINDS = [
  'pipedrive', 'hubspot', 'weclapp', 'lexware', 'meinbuero', 'orgamax', 'corvida', 'bexio', 'zohobooks', 'zohocrm', 'sevdesk', 'xero', 'sapb1', 'c4c',
] as const;
const PLAIN_SETTINGS = ['crm-weclapp-tenant', 'crm-dynamics-host', 'crm-bc-env', 'crm-bc-company'] as const;

export interface CrmSecrets {
  /** Per system kind: its stored key or connection JSON, trimmed; absent when none is stored. */
  keys: Partial<Record<(typeof SECRET_KINDS)[number], string>>;
  settings: Partial<Record<(typeof PLAIN_SETTINGS)[number], string>>;
}

/** The stored connection data of the further systems. */
export function readCrmSecrets(): CrmSecrets {
  const data: CrmSecrets = { keys: {}, settings: {} };
  for (const kind of SECRET_KINDS) {
    const value = getSecret('crm-' + kind).trim();
    if (value !== '') data.keys[kind] = value;
  }
  for (const name of PLAIN_SETTINGS) {
    const value = getSetting(name).trim();
    if (value !== '') data.settings[name] = value;
  }
  return data;
}

/**
 * One further system: its builder gets the data, the shared transport and
 * the Microsoft token source (Microsoft's systems sign in with the mail
 * account's sign-in) and answers nothing when the data does not fit.
 */
type ConnectorBuilder = (data: CrmSecrets, fetcher: ConnectorFetch, msToken?: MsToken) => CrmConnector | null;

/** WISO MeinBüro or orgaMAX, from its stored JSON {apiKey, secret, ownershipId}. */
function openApiBuilder(product: OpenApiProduct): ConnectorBuilder {
  return (data, fetcher) => {
    const config = data.keys[product] ? openApiConfig(data.keys[product]) : null;
    return config ? new OpenApiAccountingConnector(product, config, fetcher) : null;
  };
}

/**
 * The builders in their fixed order (corvida, Pipedrive, HubSpot, weclapp,
 * Dynamics 365, Business Central, bexio, Zoho CRM, Zoho Books, Lexware
 * Office, sevDesk, SAP Sales Cloud, SAP Business One, Xero, WISO MeinBüro,
 * orgaMAX); each system's connector adds its entry here.
 */
const BUILDERS: readonly ConnectorBuilder[] = [
  (data, fetcher) => (data.keys.corvida ? new CorvidaConnector(data.keys.corvida, fetcher) : null),
  (data, fetcher) => (data.keys.pipedrive ? new PipedriveConnector(data.keys.pipedrive, fetcher) : null),
  (data, fetcher) => (data.keys.hubspot ? new HubSpotConnector(data.keys.hubspot, fetcher) : null),
  (data, fetcher) => (data.keys.weclapp && data.settings['crm-weclapp-tenant'] ? new WeclappConnector(data.settings['crm-weclapp-tenant'], data.keys.weclapp, fetcher) : null),
  (data, fetcher, msToken) =>
    data.settings['crm-dynamics-host'] && msToken ? new RestCrmConnector(dynamicsAdapter(data.settings['crm-dynamics-host'], msToken), fetcher) : null,
  (data, fetcher, msToken) =>
    data.settings['crm-bc-env'] !== undefined && msToken
      ? new RestCrmConnector(businessCentralAdapter(data.settings['crm-bc-env'], data.settings['crm-bc-company'] ?? '', msToken), fetcher)
      : null,
  (data, fetcher) => (data.keys.bexio ? new RestCrmConnector(bexioAdapter(data.keys.bexio), fetcher) : null),
  (data, fetcher) => {
    const config = data.keys.zohocrm ? parseZohoConfig(data.keys.zohocrm) : null;
    return config ? new ZohoCrmConnector(config, fetcher) : null;
  },
  (data, fetcher) => {
    const config = data.keys.zohobooks ? parseZohoConfig(data.keys.zohobooks) : null;
    return config ? new ZohoBooksConnector(config, fetcher) : null;
  },
  (data, fetcher) => (data.keys.lexware ? new LexwareConnector(data.keys.lexware, fetcher) : null),
  (data, fetcher) => (data.keys.sevdesk ? new SevdeskConnector(data.keys.sevdesk, fetcher) : null),
  (data, fetcher) => {
    const config = data.keys.c4c ? c4cConfig(data.keys.c4c) : null;
    return config ? new SapSalesCloudConnector(config, fetcher) : null;
  },
  (data, fetcher) => {
    const config = data.keys.sapb1 ? parseSapB1Config(data.keys.sapb1) : null;
    return config ? new SapB1Connector(config, fetcher) : null;
  },
  (data, fetcher) => {
    const config = data.keys.xero ? parseXeroConfig(data.keys.xero) : null;
    return config ? new XeroConnector(config, fetcher, saveXeroRefreshToken) : null;
  },
  openApiBuilder('meinbuero'),
  openApiBuilder('orgamax'),
];

/** The further systems whose data is present, sharing one transport. */
export function buildCrmConnectors(data: CrmSecrets, msToken?: MsToken, builders: readonly ConnectorBuilder[] = BUILDERS): CrmConnector[] {
  const fetcher = createCrmFetch();
  const out: CrmConnector[] = [];
  for (const build of builders) {
    try {
      const connector = build(data, fetcher, msToken);
      if (connector) out.push(connector);
    } catch {
      // data the connector refuses: the system is left out
    }
  }
  return out;
}

/** Either Odoo connector. */
export type AnyOdooConnector = OdooConnector | OdooModuleConnector;

/** The configured Odoo connector, or null without an address, a key, or (standard mode) a database and login. */
export function createOdooConnector(): AnyOdooConnector | null {
  const baseUrl = getSetting('odoo-url').trim() || AppConfig.odooUrl.trim();
  const apiKey = getSecret('odoo-api-key').trim();
  if (baseUrl === '' || apiKey === '') return null;
  if (getSetting('odoo-mode') === 'standard') {
    const db = getSetting('odoo-db').trim();
    const login = getSetting('odoo-login').trim();
    if (db === '' || login === '') return null;
    return new OdooConnector({ baseUrl, db, login, apiKey }, odooFetch(baseUrl));
  }
  return new OdooModuleConnector({ baseUrl, apiKey }, (url, init = {}) => fetch(url, init as RequestInit));
}

/** The connector when it is one of the two Odoo kinds (the calendar choice asks it). */
export function odooConnector(crm: CrmConnector | null | undefined): AnyOdooConnector | null {
  for (const provider of crm?.providers ?? (crm ? [crm] : [])) {
    if (provider instanceof OdooConnector || provider instanceof OdooModuleConnector) return provider;
  }
  return null;
}

/** Every configured system merged; the demo CRM in the demo program when none is configured. */
export function createCrm(demo: boolean = AppConfig.demoMode, msToken?: MsToken): CrmConnector | null {
  const odoo = createOdooConnector();
  const connectors = [...(odoo ? [odoo] : []), ...buildCrmConnectors(readCrmSecrets(), msToken)];
  if (connectors.length === 0 && demo) return new DemoCrm();
  return CombinedCrm.of(connectors);
}
