import { describe, expect, it } from 'vitest';
import {
  campaignChecks, fillPlaceholders, imprintComplete, parseRecipientCsv, sendDurationMinutes, unsubscribeFooter, type MarketingList,
} from './campaignModel.ts';

const IMPRINT = 'Muster GmbH, Hauptstraße 1, 12345 Velbrück\nTelefon 01234 56789';
const BODY = '<p>Hallo {Vorname}, hier sind unsere Neuigkeiten des Monats.</p>';

function list(overrides: Partial<MarketingList> = {}): MarketingList {
  return {
    id: 'l1',
    name: 'Kunden',
    createdAt: '2026-01-01T00:00:00.000Z',
    recipients: [{ email: 'a@example.org' }, { email: 'b@example.org' }, { email: 'kaputt' }],
    consent: { basis: 'optin', confirmedAt: '2026-01-01T00:00:00.000Z' },
    ...overrides,
  };
}

describe('parseRecipientCsv', () => {
  it.each([
    {
      what: 'semicolons with a header, a repeat and a bad line',
      text: '\uFEFFE-Mail;Vorname;Nachname;Firma\r\nA@Example.org;Anna;Alt;"Alt GmbH"\r\nb@example.org;Ben;;\r\n\r\na@example.org;Anna;Alt;\r\nkeine-adresse;X;Y;Z\r\nc@example.org;;Cem;\r\n',
      emails: ['a@example.org', 'b@example.org', 'c@example.org'],
      invalid: 1,
      first: { email: 'a@example.org', firstName: 'Anna', lastName: 'Alt', company: 'Alt GmbH' },
    },
    {
      what: 'no header, the addresses in the second column',
      text: 'Anna,anna@example.org\nBen,ben@example.org\n',
      emails: ['anna@example.org', 'ben@example.org'],
      invalid: 0,
      first: { email: 'anna@example.org' },
    },
    { what: 'tabs and English headers', text: 'first_name\tEmail Address\tCompany\nZoe\tzoe@example.org\tZ Ltd\n', emails: ['zoe@example.org'], invalid: 0, first: { email: 'zoe@example.org', firstName: 'Zoe', company: 'Z Ltd' } },
    { what: 'an empty file', text: '\n\n', emails: [], invalid: 0, first: undefined },
  ])('$what', ({ text, emails, invalid, first }) => {
    const result = parseRecipientCsv(text);
    expect(result.recipients.map((r) => r.email)).toEqual(emails);
    expect(result.invalid).toBe(invalid);
    expect(result.recipients[0]).toEqual(first);
  });
});

describe('placeholders, footer and imprint', () => {
  it('fills the five placeholders; an empty first name stays empty and {Name} falls back to the address', () => {
    const text = '{Vorname}|{Nachname}|{Name}|{Firma}|{Email}|{Unbekannt}';
    expect(fillPlaceholders(text, { email: 'x@example.org', lastName: 'Xu' })).toBe('|Xu|Xu||x@example.org|{Unbekannt}');
    expect(fillPlaceholders('{Name}', { email: 'x@example.org' })).toBe('x@example.org');
  });

  it('escapes the values in HTML but keeps them plain in a subject', () => {
    const evil = { email: 'e@example.org', firstName: '<img src=x onerror=alert(1)>', company: 'A & "B"' };
    expect(fillPlaceholders('<p>{Vorname} {Firma}</p>', evil, true)).toBe('<p>&lt;img src=x onerror=alert(1)&gt; A &amp; &quot;B&quot;</p>');
    expect(fillPlaceholders('{Vorname}', evil)).toBe('<img src=x onerror=alert(1)>');
  });

  it('builds the footer with the mailto link, the basis sentence and the escaped imprint', () => {
    const html = unsubscribeFooter('me@example.org', 'Kunden & Co', 'A <b>\nB', 'customer');
    expect(html).toContain('href="mailto:me@example.org?subject=Abmelden%20vom%20Newsletter%3A%20Kunden%20%26%20Co"');
    expect(html).toContain('Vom Newsletter abmelden');
    expect(html).toContain('§ 7 Abs. 3 UWG');
    expect(html).toContain('A &lt;b&gt;\nB');
    expect(unsubscribeFooter('me@example.org', 'L', '  ', 'optin')).not.toContain('font-size:11px');
  });

  it.each([
    [IMPRINT, true],
    ['Muster GmbH, Hauptstraße 1, 12345 Velbrück, info@muster.example', true],
    ['Muster GmbH, Hauptstraße 1, 12345 Velbrück, Fax +49 1234', true],
    ['Muster GmbH, Hauptstraße 1, Velbrück, Telefon 0 12 34 56', false],
    ['12345 Tel', false],
    ['Muster GmbH, Hauptstraße 1, 12345 Velbrück, nur per Brief erreichbar', false],
  ])('imprintComplete(%j) is %s', (text, complete) => {
    expect(imprintComplete(text)).toBe(complete);
  });
});

describe('campaignChecks', () => {
  const errors = (checks: { level: string; text: string }[]) => checks.filter((c) => c.level === 'error').map((c) => c.text);
  const good = { subject: 'Neuigkeiten für {Vorname}', bodyHtml: BODY, testedAt: '2026-01-02T00:00:00.000Z' };

  it('passes a complete campaign with 11 checks in order and no error', () => {
    const checks = campaignChecks(good, list(), new Set(['b@example.org']), 'imap', IMPRINT);
    expect(errors(checks)).toEqual([]);
    expect(checks.map((c) => c.text)).toEqual([
      'Rechtsgrundlage: Einwilligung bestätigt',
      'Impressum wird angehängt',
      '1 Empfänger erhalten die Mail',
      '2 abgemeldete oder ungültige Adressen werden übersprungen',
      'Betreff passt',
      'Testversand gemacht',
      'Abmeldelink wird automatisch angehängt',
    ]);
  });

  it.each([
    { what: 'no consent', campaign: good, list: list({ consent: undefined }), imprint: IMPRINT, error: /keine Rechtsgrundlage bestätigt/ },
    { what: 'an incomplete imprint', campaign: good, list: list(), imprint: 'Muster', error: /Impressum\) fehlen/ },
    { what: 'an "AW:" subject', campaign: { ...good, subject: '  aw: Ihre Anfrage' }, list: list(), imprint: IMPRINT, error: /täuscht eine Antwort/ },
    { what: 'a "Fwd:" subject', campaign: { ...good, subject: 'FWD: Angebot' }, list: list(), imprint: IMPRINT, error: /täuscht eine Antwort/ },
    { what: 'no list', campaign: good, list: undefined, imprint: IMPRINT, error: /Kein Verteiler gewählt/ },
    { what: 'an empty subject', campaign: { ...good, subject: ' ' }, list: list(), imprint: IMPRINT, error: /Der Betreff fehlt/ },
    { what: 'an empty body', campaign: { ...good, bodyHtml: '<p>Hallo</p><img src="x" alt="">' }, list: list(), imprint: IMPRINT, error: /fast\) leer/ },
    { what: 'unknown placeholders', campaign: { ...good, subject: '{Anrede} {Vorname} {Anrede} {Straße}' }, list: list(), imprint: IMPRINT, error: /^Unbekannte Platzhalter: \{Anrede\}, \{Straße\}$/ },
    { what: 'nobody left', campaign: good, list: list(), imprint: IMPRINT, suppressed: ['a@example.org', 'b@example.org'], error: /Niemand im Verteiler/ },
  ])('$what blocks sending', ({ campaign, list: chosen, imprint, error, suppressed }) => {
    const found = errors(campaignChecks(campaign, chosen, new Set(suppressed ?? []), 'imap', imprint));
    expect(found.some((text) => error.test(text))).toBe(true);
  });

  it('warns for a long subject, spam words, pictures without alt, no test send and the per-run limit', () => {
    const many = list({ recipients: Array.from({ length: 501 }, (_, i) => ({ email: `p${i}@example.org` })) });
    const checks = campaignChecks({ subject: 'GRATIS!!! ' + 'x'.repeat(70), bodyHtml: BODY + '<img src="cid:a">' }, many, new Set(), 'imap', IMPRINT);
    const warnings = checks.filter((c) => c.level === 'warn').map((c) => c.text);
    expect(warnings).toEqual([
      'Mehr Empfänger als IMAP pro Tag erlaubt (500) – der Versand stoppt beim Limit und lässt sich morgen fortsetzen.',
      'Der Betreff ist lang (80 Zeichen) – auf dem Handy wird er abgeschnitten. Ideal sind bis zu 50.',
      'Wörter, die Spamfilter mögen: gratis, !!! – lieber umformulieren.',
      'Bilder ohne Beschreibung (Alternativtext) – manche Programme zeigen Bilder erst nach Klick.',
      'Noch kein Testversand – schauen Sie sich die Mail einmal im eigenen Posteingang an.',
    ]);
    expect(errors(checks)).toEqual([]);
  });
});

describe('sendDurationMinutes', () => {
  it.each([
    [0, 1500, 1],
    [500, 1500, 16],
    [10000, 2100, 417],
    [3, 50, 1],
  ])('%i mails at %i ms take %i minutes', (count, spacing, minutes) => {
    expect(sendDurationMinutes(count, spacing)).toBe(minutes);
  });
});
