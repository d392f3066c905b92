/**
 * The roots of the outside services the page talks to (Google, Microsoft,
 * the gateway, the download folder, the holiday feeds, the weather and the
 * meeting services), and the desktop Google client they sign in with. Callers
 * ask `endpoint(name)` and `googleDesktopClient()` at request time, never
 * keep a copy.
 *
 * End-to-end tests point these roots at fake servers on loopback: the
 * harness puts a JSON map into sessionStorage "qvl-test-endpoints", and
 * `applyTestEndpoints` takes it only on the desktop, only when the host
 * itself says it runs with test hooks (it answers the test-only command
 * "__opened"), and only for https or http addresses of 127.0.0.1. The map's
 * entries "googleDesktopClient" ({id, secret}) and "webexClientId" name the
 * fakes' clients, since a test build carries none. A normal start and the web build never take an
 * override.
 */
import { AppConfig } from './prefs.ts';
import { isDesktop } from '../shell/transport.ts';

const DEFAULTS = {
  /** Gmail API v1. */
  gmailApi: 'https://gmail.googleapis.com',
  /** Google's authorization endpoint host ("/o/oauth2/v2/auth"). */
  googleAccounts: 'https://accounts.google.com',
  /** Google's token endpoint host ("/token") and revocation ("/revoke"). */
  googleOauth: 'https://oauth2.googleapis.com',
  /** OpenID Connect userinfo ("/v1/userinfo"). */
  googleUserinfo: 'https://openidconnect.googleapis.com',
  /** Google Identity Services' script host ("/gsi/client"). */
  googleScript: 'https://accounts.google.com',
  /** The Microsoft identity platform's login host ("/<tenant>/oauth2/v2.0/..."). */
  msLogin: 'https://login.microsoftonline.com',
  /** Microsoft Graph; the v1.0 service root is this + "/v1.0". */
  graphApi: 'https://graph.microsoft.com',
  /** Prefix of Google's scope names. */
  googleScopePrefix: 'https://www.googleapis.com/auth/',
  /** The gateway (build configuration; "" when the build has none). */
  gateway: AppConfig.gatewayUrl,
  /** corvida: its API ("/v1/…") and the web application's pages ("/app/buero#…") on the same host. */
  corvida: 'https://app.corvida.de',
  /** Pipedrive's API ("/v1/…", "/api/v2/…"); record pages are on the company's own subdomain. */
  pipedriveApi: 'https://api.pipedrive.com',
  /** HubSpot's API ("/crm/v3/…", "/account-info/v3/…"). */
  hubspotApi: 'https://api.hubapi.com',
  /** HubSpot's web application when the account names no UI domain. */
  hubspotApp: 'https://app.hubspot.com',
  /** A weclapp tenant's host ("{tenant}" stands for the tenant's name); the API is "/webapp/api/v1" and "/v2" there. */
  weclapp: 'https://{tenant}.weclapp.com',
  /** A Dynamics 365 environment ("{host}" stands for its host); the Web API is "/api/data/v9.2" there. */
  dynamics: 'https://{host}',
  /** Business Central's API ("/v2.0/<environment>/api/v2.0/…"). */
  businessCentralApi: 'https://api.businesscentral.dynamics.com',
  /** Microsoft's global discovery service of the Dynamics 365 environments ("/api/discovery/v2.0/Instances"). */
  dynamicsDiscovery: 'https://globaldisco.crm.dynamics.com',
  /** Business Central's web client (record pages "/<environment>?company=…&page=…"). */
  businessCentralWeb: 'https://businesscentral.dynamics.com',
  /** bexio's API ("/2.0/…", "/3.0/…"). */
  bexioApi: 'https://api.bexio.com',
  /** bexio's web application (record pages "/index.php/…"). */
  bexioOffice: 'https://office.bexio.com',
  /** Lexware Office's API ("/v1/…"). */
  lexwareApi: 'https://api.lexware.io',
  /** Lexware Office's web application (record pages "/permalink/…"). */
  lexwareApp: 'https://app.lexware.de',
  /** sevDesk: its API ("/api/v1/…") and the web application's record pages on the same host. */
  sevdesk: 'https://my.sevdesk.de',
  /** A SAP Sales Cloud tenant ("{tenant}" stands for its host); the OData API is "/sap/c4c/odata/v1/c4codataapi" there. */
  c4c: 'https://{tenant}',
  /** WISO MeinBüro's API ("/openapi/…"). */
  meinbueroApi: 'https://api.meinbuero.de',
  /** WISO MeinBüro's web application (the start page every record links to). */
  meinbueroApp: 'https://app.meinbuero.de',
  /** orgaMAX's API ("/openapi/…"). */
  orgamaxApi: 'https://api.orgamax.de',
  /** orgaMAX's web application (the start page every record links to). */
  orgamaxApp: 'https://app.orgamax.de',
  /** Zoho's accounts host of a data centre ("{domain}" stands for its domain, "{dc}" for its id): "/oauth/v2/token". */
  zohoAccounts: 'https://accounts.{domain}',
  /** Zoho's API host of a data centre: Books "/books/v3/…", CRM "/crm/v8/…". */
  zohoApi: 'https://www.zohoapis.{dc}',
  /** Xero's identity service: the token endpoint ("/connect/token"). */
  xeroIdentity: 'https://identity.xero.com',
  /** Xero's sign-in page ("/identity/connect/authorize"). */
  xeroLogin: 'https://login.xero.com',
  /** Xero's API: the organisations ("/connections") and the accounting API ("/api.xro/2.0/…"). */
  xeroApi: 'https://api.xero.com',
  /** Xero's web application (contact and invoice pages). */
  xeroApp: 'https://go.xero.com',
  /** The Telmora iT Caller ID service ("/webex-app/…", "/api/waehlen"). */
  telmora: 'https://callerid.telmora-it.de',
  /** The download folder of the web host: "latest.json" and the installers (build configuration). */
  download: AppConfig.downloadUrl,
  /** OpenHolidays: the holiday and school-holiday feeds ("/SchoolHolidays", "/PublicHolidays"). */
  openHolidays: 'https://openholidaysapi.org',
  /** Open-Meteo's forecast ("/v1/forecast"). */
  openMeteo: 'https://api.open-meteo.com',
  /** Open-Meteo's place search ("/v1/search"). */
  openMeteoGeocoding: 'https://geocoding-api.open-meteo.com',
  /** The Webex REST API ("/meetings"). */
  webexApi: 'https://webexapis.com/v1',
  /** Webex's service catalog ("/u2c/api/v1/catalog"), which names the conversation service. */
  webexCatalog: 'https://u2c.wbx2.com',
  /** Slack: its authorization page ("/oauth/v2/authorize") and Web API ("/api/<method>"). */
  slack: 'https://slack.com',
  /** Discord: its REST API ("/api/v10/…") and the bot invitation ("/oauth2/authorize"). */
  discord: 'https://discord.com',
  /** Telegram: the web host its protocol client reaches over WebSocket (the account's address). */
  telegram: 'https://web.telegram.org',
  /** The Google Chat API ("/v1/spaces…"). */
  googleChatApi: 'https://chat.googleapis.com',
  /** The Teams web client, the host of a chat message's deep link ("/l/message/…"). */
  teamsWeb: 'https://teams.microsoft.com',
  /** The Google Meet REST API ("/v2/spaces"). */
  meetApi: 'https://meet.googleapis.com',
  /** The Zoom REST API ("/v2/users/me/meetings"). */
  zoomApi: 'https://api.zoom.us',
  /** Google Drive v3: "/drive/v3/files" and the uploads "/upload/drive/v3/files". */
  googleDriveApi: 'https://www.googleapis.com',
  /** Dropbox: the RPC endpoints and the token ("/2/…", "/oauth2/token"), the content endpoints, the authorisation page. */
  dropboxApi: 'https://api.dropboxapi.com',
  dropboxContent: 'https://content.dropboxapi.com',
  dropboxWeb: 'https://www.dropbox.com',
  /** Notion's API ("/users/me", "/search", "/pages", …). */
  notionApi: 'https://api.notion.com/v1',
};

export type EndpointName = keyof typeof DEFAULTS;
export const TEST_ENDPOINTS_KEY = 'qvl-test-endpoints';

const overrides = new Map<EndpointName, string>();
let testClientId = '';
const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/**
 * The Microsoft client id the harness gives with the roots ("msClientId", a
 * GUID), so the end-to-end tests can sign in against the fake identity
 * platform with a page built without one; "" in every normal start.
 */
export function testMsClientId(): string {
  return testClientId;
}

let testWebexClient = '';
const CLIENT_NAME = /^[A-Za-z0-9._-]{1,128}$/;

/**
 * The Webex integration's client id: the build's, or on a test-hooks
 * desktop the harness's ("webexClientId"), since a test build carries none.
 */
export function webexClientId(): string {
  return testWebexClient || AppConfig.webexClientId;
}

export interface DesktopClient {
  id: string;
  secret: string;
}
let testDesktopClient: DesktopClient | undefined;

/** The desktop client of the Google sign-in (build configuration; "" id when the build has none). */
export function googleDesktopClient(): DesktopClient {
  return testDesktopClient ?? { id: AppConfig.googleChatDesktopClientId, secret: AppConfig.googleChatDesktopSecret };
}

function clientOf(value: unknown): DesktopClient | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { id, secret } = value as Record<string, unknown>;
  return typeof id === 'string' && id !== '' && typeof secret === 'string' ? { id, secret } : undefined;
}

export function endpoint(name: EndpointName): string {
  return overrides.get(name) ?? DEFAULTS[name];
}

function loopbackRoot(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  try {
    const url = new URL(value);
    if ((url.protocol !== 'https:' && url.protocol !== 'http:') || url.hostname !== '127.0.0.1') return undefined;
    return value.replace(/\/+$/, '');
  } catch {
    return undefined;
  }
}

/** Takes the harness's loopback roots when a test-hooks host confirms it; true when any was taken. */
export async function applyTestEndpoints(
  askHost: () => Promise<unknown>,
  storage?: Pick<Storage, 'getItem'>,
): Promise<boolean> {
  let text: string | null = null;
  try {
    // Reading sessionStorage itself throws where the browser denies storage (a booking page framed by another site).
    text = (storage ?? globalThis.sessionStorage)?.getItem(TEST_ENDPOINTS_KEY) ?? null;
  } catch {
    text = null;
  }
  if (!text || !isDesktop()) return false;
  try {
    await askHost();
  } catch {
    return false;
  }
  let map: unknown;
  try {
    map = JSON.parse(text);
  } catch {
    return false;
  }
  if (typeof map !== 'object' || map === null) return false;
  let any = false;
  const clientId = (map as Record<string, unknown>).msClientId;
  if (typeof clientId === 'string' && GUID.test(clientId)) testClientId = clientId;
  const webexClient = (map as Record<string, unknown>).webexClientId;
  if (typeof webexClient === 'string' && CLIENT_NAME.test(webexClient)) testWebexClient = webexClient;
  for (const [name, value] of Object.entries(map)) {
    if (name === 'googleDesktopClient') {
      testDesktopClient = clientOf(value);
      any ||= testDesktopClient !== undefined;
      continue;
    }
    const root = loopbackRoot(value);
    if (root && Object.prototype.hasOwnProperty.call(DEFAULTS, name) && name !== 'googleScopePrefix') {
      overrides.set(name as EndpointName, root);
      any = true;
    }
  }
  return any;
}

/**
 * Tests only: back to the built-in roots.
 * @internal test seam
 */
export function resetEndpoints(): void {
  overrides.clear();
  testClientId = '';
  testWebexClient = '';
  testDesktopClient = undefined;
}

/**
 * Tests only: a root for one service (unit tests of back-ends with fakes).
 * @internal test seam
 */
export function setEndpointForTest(name: EndpointName, root: string): void {
  overrides.set(name, root);
}
