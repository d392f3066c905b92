import { describe, expect, it } from 'vitest';
import { TransientError, withText } from '../../../core/errors.ts';
import { connectProblemKind, type ConnectProblemKind } from './problems.ts';

const failure = (message: string, status?: number, name?: string) => {
  const error = new Error(message) as Error & { status?: number };
  if (status !== undefined) error.status = status;
  if (name) error.name = name;
  return error;
};

describe('connectProblemKind', () => {
  it.each<[string, unknown, ConnectProblemKind]>([
    ['1 admin consent code', failure('AADSTS65001: The user or administrator has not consented', 403), 'adminConsent'],
    ['1 German approval wording wins over consent', failure('Administratorgenehmigung erforderlich (consent_required)'), 'adminConsent'],
    ['2 the consent error by name', failure('needs more', undefined, 'ConsentRequiredError'), 'consent'],
    ['2 interaction_required', failure('interaction_required'), 'consent'],
    ['3 gateway refusal of a vendor', withText(new Error(), 'Dieser Dienst wird nicht unterstützt'), 'gateway'],
    ['3 gateway refusal of an Odoo call', failure('Nur Odoo-Standardaufrufe sind erlaubt'), 'gateway'],
    ['4 status 429', failure('x', 429), 'rate'],
    ['4 throttling text beats a key text', withText(new TransientError(''), '{provider} drosselt gerade die Abrufe – bitte gleich noch einmal versuchen', { provider: 'Zoho' }), 'rate'],
    ['5 Odoo refused login beats its 401', failure('Odoo lehnt die Anmeldung ab – Datenbank prüfen', 401), 'login'],
    ['5 Odoo wrong login wording', failure('Wrong login/password'), 'login'],
    ['6 status 401', failure('whatever', 401), 'auth'],
    ['7 status 403', failure('whatever', 403), 'permission'],
    ['8 Odoo Online tariff', failure('Only the Custom plan includes the external API access'), 'plan'],
    ['8 XML-RPC switched off', failure('XML-RPC ist deaktiviert'), 'plan'],
    ['9 refused key text without a status', withText(new Error(), '{provider} lehnt den API-Schlüssel ab – Schlüssel und Berechtigungen prüfen', { provider: 'Pipedrive' }), 'auth'],
    ['9 invalid_token', failure('invalid_token'), 'auth'],
    ['9 expired', failure('The token has EXPIRED'), 'auth'],
    ['10 missing scope', failure('This app hasn\'t been granted all required scopes'), 'permission'],
    ['10 keine Rechte', failure('Sie haben keine Rechte dafür'), 'permission'],
    ['11 status 404', failure('x', 404), 'notFound'],
    ['11 unknown environment', failure('Business Central kennt die Umgebung „prod“ nicht.'), 'notFound'],
    ['12 a transient error', new TransientError('boom'), 'unreachable'],
    ['12 a browser network error', new TypeError('Failed to fetch'), 'unreachable'],
    ['12 time-out', failure('connect timed out'), 'unreachable'],
    ['13 anything else', failure('Etwas ganz anderes'), 'unknown'],
    ['13 a thrown text', 'kaputt', 'unknown'],
  ])('%s', (_name, error, kind) => {
    expect(connectProblemKind(error)).toBe(kind);
  });
});
