/**
 * The systems a user can connect in the CRM section: one table entry per
 * system with its name, badge colour, key label and where its connection is
 * stored, and a help table with the steps, the synchronised data and the
 * vendor's key page. A system counts as connected when its stored value is
 * not empty (weclapp: its tenant too); removing a connection clears
 * everything it stored. Odoo keeps its own settings and is not in the first
 * table. The tables are data, so the list, the add list and the forms read
 * one source.
 */
import { getSetting, setSetting } from '../../../core/prefs.ts';
import { getSecret, setSecret } from '../../../core/secrets.ts';
import { markText } from '../../../core/errors.ts';
import { weclappTenant } from '../connectors/weclapp.ts';
import { disconnectXero } from '../xeroSignIn.ts';

export type CrmServiceId =
  | 'c4c' | 'sapb1' | 'corvida' | 'pipedrive' | 'hubspot' | 'weclapp' | 'dynamics' | 'businesscentral'
  | 'bexio' | 'zohocrm' | 'zohobooks' | 'lexware' | 'sevdesk' | 'xero' | 'meinbuero' | 'orgamax';

/** Where a system keeps its connection: a secret, or plain settings (the Microsoft systems store no key). */
export type CrmStorage = { secret: string; tenantSetting?: string } | { settings: readonly string[] };

export interface CrmService {
  id: CrmServiceId;
  name: string;
  accounting: boolean;
  /** The key field's label (German source text). */
  keyLabel: string;
  storage: CrmStorage;
  color: string;
  description: string;
  keyHelp: string;
  /** The vendor's key page, when a fixed one exists. */
  helpLink?: string;
}

const CORVIDA_KEY_PREFIX = 'cvk_';
const HUBSPOT_TOKEN_PREFIX = 'pat-';

export const CRM_SERVICES: readonly CrmService[] = [
  { id: 'c4c', name: 'SAP Sales Cloud', accounting: false, keyLabel: markText('Adresse des Mandanten'), storage: { secret: 'crm-c4c' }, color: '#0a6ed1',
    description: markText('Kunden, Ansprechpartner und Opportunities aus SAP Sales Cloud (C4C).'), keyHelp: markText('Die Adresse, unter der Sie SAP Sales Cloud im Browser öffnen.') },
  { id: 'sapb1', name: 'SAP Business One', accounting: false, keyLabel: markText('Adresse des Service Layer'), storage: { secret: 'crm-sapb1' }, color: '#1b5fa8',
    description: markText('Geschäftspartner, Opportunities, Rechnungen und Aufträge aus SAP Business One.'), keyHelp: markText('Die Adresse des Service Layer Ihres SAP-Servers.') },
  { id: 'corvida', name: 'corvida', accounting: false, keyLabel: markText('Zugang (beginnt mit ') + CORVIDA_KEY_PREFIX + ')', storage: { secret: 'crm-corvida' }, color: '#6c3fc5',
    description: markText('Kontakte, Verkaufschancen, Aufgaben und Vorgänge aus corvida.'), keyHelp: markText('Den Zugang erzeugen Sie in corvida unter Einstellungen › Schnittstellen.') },
  { id: 'pipedrive', name: 'Pipedrive', accounting: false, keyLabel: markText('Persönlicher API-Token'), storage: { secret: 'crm-pipedrive' }, color: '#26292c',
    description: markText('Personen, Organisationen und Deals aus Pipedrive.'), keyHelp: markText('In Pipedrive unter Persönliche Einstellungen › API.'),
    helpLink: 'https://app.pipedrive.com/settings/api' },
  { id: 'hubspot', name: 'HubSpot', accounting: false, keyLabel: markText('Service-Schlüssel bzw. Zugriffstoken (') + HUBSPOT_TOKEN_PREFIX + '…)', storage: { secret: 'crm-hubspot' }, color: '#ff7a59',
    description: markText('Kontakte, Firmen und Deals aus HubSpot.'), keyHelp: markText('In HubSpot unter Einstellungen › Integrationen › Private Apps bzw. Service-Schlüssel.') },
  { id: 'weclapp', name: 'weclapp', accounting: false, keyLabel: markText('API-Token'), storage: { secret: 'crm-weclapp', tenantSetting: 'crm-weclapp-tenant' }, color: '#00a3e0',
    description: markText('Kunden, Kontakte und Verkaufschancen aus weclapp.'), keyHelp: markText('In weclapp unter Mein Profil › API-Token.') },
  { id: 'dynamics', name: 'Dynamics 365 Sales', accounting: false, keyLabel: markText('Adresse Ihrer Dynamics-Umgebung'), storage: { settings: ['crm-dynamics-host'] }, color: '#002050',
    description: markText('Kontakte, Firmen und Verkaufschancen aus Dynamics 365 Sales.'), keyHelp: markText('Die Adresse aus der Adresszeile von Dynamics, z. B. firma.crm4.dynamics.com.') },
  { id: 'businesscentral', name: 'Business Central', accounting: true, keyLabel: markText('Umgebung'), storage: { settings: ['crm-bc-env', 'crm-bc-company'] }, color: '#008575',
    description: markText('Debitoren und offene Rechnungen aus Business Central.'), keyHelp: markText('Der Name der Umgebung, meist „production“.') },
  { id: 'bexio', name: 'bexio', accounting: true, keyLabel: markText('API-Token'), storage: { secret: 'crm-bexio' }, color: '#0d9e6e',
    description: markText('Kontakte und offene Rechnungen aus bexio.'), keyHelp: markText('In bexio unter Einstellungen › Sicherheit › API-Tokens.') },
  { id: 'zohocrm', name: 'Zoho CRM', accounting: false, keyLabel: markText('Client-ID'), storage: { secret: 'crm-zohocrm' }, color: '#e42527',
    description: markText('Kontakte, Leads, Deals und Aufgaben aus Zoho CRM.'), keyHelp: markText('Aus einem „Self Client“ in der API-Konsole von Zoho.') },
  { id: 'zohobooks', name: 'Zoho Books', accounting: true, keyLabel: markText('Client-ID'), storage: { secret: 'crm-zohobooks' }, color: '#089949',
    description: markText('Kontakte und offene Rechnungen aus Zoho Books.'), keyHelp: markText('Aus einem „Self Client“ in der API-Konsole von Zoho.') },
  { id: 'lexware', name: 'Lexware Office', accounting: true, keyLabel: markText('API-Schlüssel'), storage: { secret: 'crm-lexware' }, color: '#e2001a',
    description: markText('Kontakte, offene Rechnungen und Belege in Lexware Office.'), keyHelp: markText('In Lexware Office unter Erweiterungen › Öffentliche API.') },
  { id: 'sevdesk', name: 'sevDesk', accounting: true, keyLabel: markText('API-Token'), storage: { secret: 'crm-sevdesk' }, color: '#1a73e8',
    description: markText('Kontakte, offene Rechnungen und Belege in sevDesk.'), keyHelp: markText('In sevDesk unter Einstellungen › Benutzer › API-Token.') },
  { id: 'xero', name: 'Xero', accounting: true, keyLabel: markText('Organisation'), storage: { secret: 'crm-xero' }, color: '#13b5ea',
    description: markText('Kontakte, offene Rechnungen und Belege in Xero.'), keyHelp: markText('Anmeldung bei Xero und Wahl der Organisation.') },
  { id: 'meinbuero', name: 'WISO MeinBüro', accounting: true, keyLabel: markText('API-Key'), storage: { secret: 'crm-meinbuero' }, color: '#f39200',
    description: markText('Kunden und offene Rechnungen aus WISO MeinBüro.'), keyHelp: markText('API-Key, Secret und Ownership-ID aus den Schnittstellen-Einstellungen von MeinBüro.') },
  { id: 'orgamax', name: 'orgaMAX', accounting: true, keyLabel: markText('API-Key'), storage: { secret: 'crm-orgamax' }, color: '#005ca9',
    description: markText('Kunden und offene Rechnungen aus orgaMAX.'), keyHelp: markText('API-Key, Secret und Ownership-ID aus den Schnittstellen-Einstellungen von orgaMAX.') },
];

export interface CrmHelp {
  steps: readonly [string, string, string];
  synced: string;
  permission: string;
  /** The key page for what the user typed (weclapp: from the tenant; Odoo: from the address). */
  keyPage?: (input: string) => string | undefined;
  /** Said on top of the common hint when the key is refused. */
  authHint?: string;
}

export const CRM_HELP: Record<CrmServiceId | 'odoo', CrmHelp> = {
  odoo: {
    steps: [
      markText('In Odoo oben rechts auf Ihr Profil › Mein Profil › Kontosicherheit.'),
      markText('„Neuer API-Schlüssel“ wählen, ihn „Quorvel.app“ nennen und die längste Gültigkeit wählen.'),
      markText('Den Schlüssel hier einfügen – zusammen mit Adresse, Datenbank und Login.'),
    ],
    synced: markText('Kontakte, Leads, Aufgaben und Termine aus Odoo; abgelegte Mails erscheinen im Verlauf des Kontakts.'),
    permission: markText('Der Odoo-Benutzer braucht Lesezugriff auf Kontakte und, für Leads, Zugriff auf die CRM-App.'),
  },
  c4c: { steps: [markText('Die Adresse Ihres Mandanten aus der Adresszeile kopieren.'), markText('Benutzer und Passwort für die Schnittstelle eintragen.'), markText('Prüfen und verbinden.')], synced: markText('Kunden, Ansprechpartner und Opportunities; abgelegte Mails werden Aktivitäten.'), permission: markText('Der Benutzer braucht Lese- und Schreibrechte für Kunden und Aktivitäten.') },
  sapb1: { steps: [markText('Adresse des Service Layer von Ihrer IT erfragen.'), markText('Firmendatenbank, B1-Benutzer und Passwort eintragen.'), markText('Prüfen und verbinden.')], synced: markText('Geschäftspartner, Opportunities, offene Rechnungen und Aufträge; abgelegte Mails werden Aktivitäten.'), permission: markText('Der B1-Benutzer braucht Rechte für Geschäftspartner und Aktivitäten.') },
  corvida: { steps: [markText('In corvida Einstellungen › Schnittstellen öffnen.'), markText('Einen neuen Zugang erzeugen.'), markText('Den Zugang hier einfügen.')], synced: markText('Kontakte, Verkaufschancen, Aufgaben und Vorgänge; abgelegte Mails erscheinen im Verlauf.'), permission: markText('Der Zugang braucht Lese- und Schreibrechte für Kontakte.') },
  pipedrive: { steps: [markText('In Pipedrive Persönliche Einstellungen › API öffnen.'), markText('Den persönlichen API-Token kopieren.'), markText('Den Token hier einfügen.')], synced: markText('Personen, Organisationen und offene Deals; abgelegte Mails werden Notizen.'), permission: markText('Der Token hat die Rechte Ihres Pipedrive-Benutzers.') },
  hubspot: { steps: [markText('In HubSpot Einstellungen › Integrationen › Private Apps öffnen.'), markText('Eine App mit den Bereichen für Kontakte, Firmen und Deals anlegen.'), markText('Das Zugriffstoken hier einfügen.')], synced: markText('Kontakte, Firmen und offene Deals; abgelegte Mails werden Notizen.'), permission: markText('Dem Schlüssel fehlt ein Bereich: in HubSpot crm.objects.contacts (lesen und schreiben), crm.objects.companies und crm.objects.deals freigeben.') },
  weclapp: {
    steps: [markText('weclapp-Adresse oder Mandant eintragen.'), markText('In weclapp Mein Profil › API-Token öffnen und den Token kopieren.'), markText('Den Token hier einfügen.')],
    synced: markText('Kunden, Kontakte und Verkaufschancen; abgelegte Mails werden Notizen.'), permission: markText('Der Token hat die Rechte Ihres weclapp-Benutzers.'),
    keyPage: (input) => {
      const tenant = weclappTenant(input);
      return tenant ? `https://${tenant}.weclapp.com/webapp/view/user/myProfile` : undefined;
    },
  },
  dynamics: { steps: [markText('Mit Ihrem Microsoft-365-Konto angemeldet sein.'), markText('Die Umgebung suchen lassen oder die Adresse aus der Adresszeile von Dynamics übernehmen.'), markText('Prüfen und verbinden.')], synced: markText('Kontakte, Firmen und offene Verkaufschancen; abgelegte Mails werden Notizen.'), permission: markText('Ihr Benutzer braucht in Dynamics eine Sicherheitsrolle mit Lesezugriff auf Kontakte.') },
  businesscentral: { steps: [markText('Mit Ihrem Microsoft-365-Konto angemeldet sein.'), markText('Die Umgebung eintragen (meist „production“) und die Firma wählen.'), markText('Prüfen und verbinden.')], synced: markText('Debitoren und offene Rechnungen.'), permission: markText('Ihr Benutzer braucht in Business Central Lesezugriff auf Debitoren und Rechnungen.') },
  bexio: { steps: [markText('In bexio Einstellungen › Sicherheit › API-Tokens öffnen.'), markText('Einen Token mit Lesezugriff auf Kontakte und Rechnungen erzeugen.'), markText('Den Token hier einfügen.')], synced: markText('Kontakte und offene Rechnungen.'), permission: markText('Dem Token fehlen Bereiche: Kontakte und Rechnungen lesen freigeben.') },
  zohocrm: { steps: [markText('In der API-Konsole von Zoho einen „Self Client“ anlegen.'), markText('Client-ID und Client-Secret kopieren.'), markText('Einen Code mit den angezeigten Bereichen erzeugen und hier einfügen.')], synced: markText('Kontakte, Leads, Deals und Aufgaben; abgelegte Mails werden Notizen.'), permission: markText('Der Code braucht alle angezeigten Bereiche.') },
  zohobooks: { steps: [markText('In der API-Konsole von Zoho einen „Self Client“ anlegen.'), markText('Client-ID und Client-Secret kopieren.'), markText('Einen Code mit den angezeigten Bereichen erzeugen und hier einfügen.')], synced: markText('Kontakte und offene Rechnungen; abgelegte Mails werden Kommentare.'), permission: markText('Der Code braucht alle angezeigten Bereiche.') },
  lexware: { steps: [markText('In Lexware Office Erweiterungen › Öffentliche API öffnen.'), markText('Einen API-Schlüssel erzeugen.'), markText('Den Schlüssel hier einfügen.')], synced: markText('Kontakte, offene Rechnungen und hochgeladene Belege.'), permission: markText('Der Schlüssel hat die Rechte Ihres Lexware-Benutzers.') },
  sevdesk: {
    steps: [markText('In sevDesk Einstellungen › Benutzer öffnen.'), markText('Den API-Token kopieren.'), markText('Den Token hier einfügen.')], synced: markText('Kontakte, offene Rechnungen und hochgeladene Belege.'), permission: markText('Der Token hat die Rechte Ihres sevDesk-Benutzers.'),
    authHint: markText('Bei sevDesk heißt das auch: Ihr Tarif enthält keine Schnittstelle (erst ab „Buchhaltung Pro“).'),
  },
  xero: { steps: [markText('„Mit Xero anmelden“ wählen.'), markText('Bei Xero anmelden und die Organisation freigeben.'), markText('Zurück in Quorvel.app die Verbindung prüfen.')], synced: markText('Kontakte, offene Rechnungen und hochgeladene Belege.'), permission: markText('Die Freigabe braucht Kontakte, Rechnungen und Anhänge.') },
  meinbuero: { steps: [markText('In MeinBüro die Schnittstellen-Einstellungen öffnen.'), markText('API-Key, Secret und Ownership-ID kopieren.'), markText('Alle drei hier einfügen.')], synced: markText('Kunden und offene Rechnungen.'), permission: markText('Der Zugang braucht Lesezugriff auf Kunden und Rechnungen.') },
  orgamax: { steps: [markText('In orgaMAX die Schnittstellen-Einstellungen öffnen.'), markText('API-Key, Secret und Ownership-ID kopieren.'), markText('Alle drei hier einfügen.')], synced: markText('Kunden und offene Rechnungen.'), permission: markText('Der Zugang braucht Lesezugriff auf Kunden und Rechnungen.') },
};

export function crmService(id: CrmServiceId): CrmService {
  return CRM_SERVICES.find((entry) => entry.id === id)!;
}

/** The stored value of a system: its secret, or its first setting. */
export function storedValue(service: CrmService): string {
  return 'secret' in service.storage ? getSecret(service.storage.secret).trim() : getSetting(service.storage.settings[0]!).trim();
}

export function isCrmConnected(service: CrmService): boolean {
  if (storedValue(service) === '') return false;
  const storage = service.storage;
  return !('secret' in storage) || !storage.tenantSetting || getSetting(storage.tenantSetting).trim() !== '';
}

function parsed(value: string): Record<string, unknown> {
  try {
    const json: unknown = JSON.parse(value);
    return typeof json === 'object' && json !== null ? (json as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const str = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** The detail line of a connected system's tile (the German fallback still to be translated). */
export function connectionDetail(service: CrmService): string {
  const value = storedValue(service);
  const json = parsed(value);
  switch (service.id) {
    case 'weclapp':
      return getSetting('crm-weclapp-tenant').trim().replace(/^[a-z]+:\/\//i, '');
    case 'dynamics':
      return value;
    case 'businesscentral':
      return [getSetting('crm-bc-company').trim(), value].filter(Boolean).join(' · ');
    case 'zohocrm':
      return str(json.orgName) || markText('CRM');
    case 'zohobooks':
      return str(json.organizationName) || markText('Buchhaltung');
    case 'c4c':
      return str(json.tenant).replace(/^[a-z]+:\/\//i, '').split('.')[0] || markText('CRM');
    case 'sapb1':
      return [str(json.companyDb), str(json.user)].filter(Boolean).join(' · ') || markText('CRM');
    case 'xero':
      return str(json.tenantName) || markText('Buchhaltung');
    default:
      return service.accounting ? markText('Buchhaltung') : markText('CRM');
  }
}

/** Clears everything the system stored (weclapp its tenant, Business Central its company too). */
export async function removeCrmConnection(service: CrmService): Promise<void> {
  if (service.id === 'xero') return disconnectXero();
  const storage = service.storage;
  if ('secret' in storage) {
    await setSecret(storage.secret, '');
    if (storage.tenantSetting) setSetting(storage.tenantSetting, '');
  } else {
    for (const name of storage.settings) setSetting(name, '');
  }
}
