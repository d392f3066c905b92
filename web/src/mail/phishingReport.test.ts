// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { storedMessage } from '../store/testing/index.ts';
import { phishingReportFor } from './phishingReport.ts';

describe('phishingReportFor', () => {
  const message = storedMessage('1', { subject: 'Konto gesperrt', from: { name: 'Bank', address: 'bank@phish.example' } });

  it('fills the report for the configured address', () => {
    const report = phishingReportFor(message, ' it@firma.de ', 'ich@firma.de', () => '01.05.2024, 12:00');
    expect(report).toEqual({
      to: 'it@firma.de',
      subject: 'Phishing-Meldung: Konto gesperrt',
      body: 'Diese Mail wurde als Phishing gemeldet.\n\nAbsender: Bank <bank@phish.example>\nBetreff: Konto gesperrt\nEmpfangen: 01.05.2024, 12:00\nGemeldet von: ich@firma.de\n\nDie Original-Mail hängt als .eml-Datei an.',
    });
  });

  it.each([[''], ['   '], [null]])('gives no report without an address (%s)', (address) => {
    expect(phishingReportFor(message, address, 'ich@firma.de')).toBeUndefined();
  });
});
