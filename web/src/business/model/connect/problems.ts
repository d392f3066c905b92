/**
 * Sorts a failed connection check into a small set of problem kinds, each
 * with a German title and hint for the problem box. The error's kept German
 * text and its message are searched together, ignoring case; the rules run
 * in a fixed order and the first match wins, so a Microsoft consent wording
 * beats a 403 and Odoo's refused login beats a 401.
 */
import { errorText, interpolate, markText } from '../../../core/errors.ts';

export type ConnectProblemKind =
  | 'unreachable' | 'gateway' | 'notFound' | 'auth' | 'permission' | 'login' | 'plan' | 'consent' | 'adminConsent' | 'rate' | 'unknown';

const has = (haystack: string, ...needles: readonly string[]) => needles.some((needle) => haystack.includes(needle.toLowerCase()));

function statusOf(error: unknown): number | undefined {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === 'number' ? status : undefined;
}

function nameOf(error: unknown): string {
  return error instanceof Error ? error.name : typeof (error as { name?: unknown } | null)?.name === 'string' ? String((error as { name: string }).name) : '';
}

export function connectProblemKind(error: unknown): ConnectProblemKind {
  const kept = errorText(error);
  const message = error instanceof Error ? error.message : typeof (error as { message?: unknown } | null)?.message === 'string' ? String((error as { message: string }).message) : String(error);
  const text = `${interpolate(kept.text, kept.vars)}\n${message}`.toLowerCase();
  const status = statusOf(error);
  const name = nameOf(error);
  if (has(text, 'AADSTS65001', 'AADSTS90094', 'AADSTS90008', 'admin consent', 'administrator consent', 'admin approval', 'administrator approval', 'Administratorzustimmung', 'Zustimmung eines Administrators', 'Genehmigung eines Administrators', 'Administratorgenehmigung')) return 'adminConsent';
  if (name === 'ConsentRequiredError' || has(text, 'AADSTS65004', 'consent_required', 'interaction_required')) return 'consent';
  if (has(text, 'Dieser Dienst wird nicht unterstützt', 'Nur Odoo-Standardaufrufe')) return 'gateway';
  if (status === 429 || has(text, 'drosselt', '429', 'rate limit')) return 'rate';
  if (has(text, 'lehnt die Anmeldung ab', 'Access Denied', 'AccessDenied', 'Wrong login/password')) return 'login';
  if (status === 401) return 'auth';
  if (status === 403) return 'permission';
  if (
    ((has(text, 'Custom', 'Benutzerdefiniert') && has(text, 'plan', 'Tarif')) ||
      (has(text, 'external API') && has(text, 'not', 'nicht')) ||
      (has(text, 'XML-RPC') && has(text, 'disabled', 'deaktiviert')))
  ) return 'plan';
  if (has(text, 'lehnt den API-Schlüssel ab', 'Unauthorized', 'invalid_token', 'invalid api', 'invalid_api', 'invalid key', 'invalid_key', 'widerrufen', 'abgelaufen', 'expired')) return 'auth';
  if (has(text, 'Berechtigung', 'permission', 'scope', 'forbidden', 'insufficient', 'not allowed', 'keine Rechte')) return 'permission';
  if (status === 404 || has(text, 'kein Odoo', 'nicht installiert', 'kennt die Umgebung', 'not found', 'Unbekannt')) return 'notFound';
  if (
    name === 'TransientError' ||
    (error instanceof TypeError && /fetch|network/i.test(error.message)) ||
    has(text, 'Failed to fetch', 'NetworkError', 'Load failed', 'nicht erreichbar', 'ENOTFOUND', 'timeout', 'timed out', 'Zeitüberschreitung')
  ) return 'unreachable';
  return 'unknown';
}

/** Title and hint of each kind (German source texts); permission's hint is the system's own, unknown's title the error text. */
export const PROBLEM_TEXTS: Record<Exclude<ConnectProblemKind, 'unknown'>, { title: string; hint: string }> = {
  unreachable: {
    title: markText('Der Dienst ist unter dieser Adresse nicht erreichbar.'),
    hint: markText('Adresse prüfen (am besten aus der Adresszeile des Browsers kopieren) und Internetverbindung prüfen.'),
  },
  gateway: {
    title: markText('Unser Gateway lässt diesen Abruf aus Sicherheitsgründen nicht durch.'),
    hint: markText('Bitte melden Sie uns das System – in der Desktop-App klappt der Abruf direkt.'),
  },
  notFound: {
    title: markText('Unter dieser Adresse läuft das System nicht – oder die Umgebung heißt anders.'),
    hint: markText('Adresse bzw. Umgebung prüfen, am besten aus der Adresszeile des Browsers kopieren.'),
  },
  auth: {
    title: markText('Der Schlüssel ist falsch, abgelaufen oder wurde widerrufen.'),
    hint: markText('Einen neuen Schlüssel erzeugen und vollständig einfügen (ohne Leerzeichen am Anfang oder Ende).'),
  },
  permission: { title: markText('Der Schlüssel ist gültig, darf aber nicht alles Nötige.'), hint: '' },
  login: {
    title: markText('Odoo lehnt die Anmeldung ab.'),
    hint: markText(
      'Login ist die Adresse, mit der Sie sich bei Odoo anmelden; als Schlüssel bitte den API-Schlüssel statt des Passworts verwenden – das klappt auch mit Zwei-Faktor-Anmeldung. Datenbank prüfen. Bei Odoo Online ist die Schnittstelle nur im Tarif „Custom“ enthalten.',
    ),
  },
  plan: { title: markText('Ihr Tarif enthält keine externe Schnittstelle.'), hint: markText('Bei Odoo Online ist die Schnittstelle nur im Tarif „Custom“ enthalten.') },
  consent: { title: markText('Microsoft fragt einmal nach Ihrer Zustimmung.'), hint: markText('Noch einmal „Prüfen und verbinden“ klicken und bei Microsoft zustimmen.') },
  adminConsent: {
    title: markText('Ihre IT muss die Freigabe einmal für die Firma erteilen.'),
    hint: markText(
      'Bitten Sie Ihre IT, Quorvel.app im Microsoft Entra Admin Center freizugeben (Unternehmensanwendungen › Quorvel.app › Berechtigungen › Administratorzustimmung erteilen).',
    ),
  },
  rate: { title: markText('Zu viele Abrufe in kurzer Zeit.'), hint: markText('In einer Minute noch einmal versuchen.') },
};

/** The unreachable hint of the web build, where requests pass the gateway. */
export const TEXT_UNREACHABLE_WEB = markText(
  'Adresse prüfen (am besten aus der Adresszeile des Browsers kopieren) und Internetverbindung prüfen. Im Browser laufen die Abrufe über unser Gateway; die Desktop-App verbindet sich direkt.',
);
