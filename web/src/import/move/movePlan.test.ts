// @vitest-environment node
// The mailbox move's figures without a server: provider recognition, the
// estimate and its duration texts, the quota that gates the start, both
// cut-over checklists and the report.
import { describe, expect, it } from 'vitest';
import { createTransferJob, planTransferFolders } from '../transfer/plan.ts';
import {
  cutoverChecklist,
  dryRunSummary,
  durationText,
  estimateMove,
  estimateText,
  moveReport,
  spaceCheck,
} from './movePlan.ts';
import { providerById, recognizeProvider } from './providers.ts';

describe('provider recognition', () => {
  const servers = (imap: string, smtp = imap) => ({ imap: { host: imap, port: 993, secure: true }, smtp: { host: smtp, port: 465, secure: true } });
  it.each([
    ['Anna@Posteo.de', undefined, { providerId: 'posteo' }],
    ['jo@mailbox.org', undefined, { providerId: 'mailboxorg' }],
    ['info@firma-a.de', servers('imap.ionos.de'), { providerId: 'ionos' }],
    ['info@firma-b.de', servers('w0123.kasserver.com'), { providerId: 'allinkl' }],
    ['info@firma-c.de', servers('mail.your-server.de'), { providerId: 'hetzner' }],
    ['info@firma-d.de', servers('mail.firma-d.de', 'smtp.firma-d.de'), { providerId: 'custom', imapHost: 'mail.firma-d.de', smtpHost: 'smtp.firma-d.de' }],
    // a host that only ends with the suffix text is not the provider's
    ['info@firma-e.de', servers('notposteo.de'), { providerId: 'custom', imapHost: 'notposteo.de', smtpHost: 'notposteo.de' }],
  ])('%s', async (address, found, expected) => {
    const asked: string[] = [];
    const result = await recognizeProvider(address, async (a) => {
      asked.push(a);
      if (!found) throw new Error('not asked');
      return found;
    });
    expect(result).toEqual(expected);
    expect(asked).toEqual(found ? [address.toLowerCase()] : []);
  });

  it('answers nothing when discovery fails, and the last row for an unknown id', async () => {
    expect(await recognizeProvider('x@unbekannt.example', () => Promise.reject(new Error('offline')))).toBeUndefined();
    expect(providerById('gibt-es-nicht').id).toBe('custom');
  });
});

const folders = planTransferFolders([
  { id: 'INBOX', path: ['INBOX'], role: 'inbox', total: 2000, sizeBytes: 300_000_000 },
  { id: 'Archiv', path: ['Archiv', '2019'], role: 'archive', total: 1000 },
  { id: 'Trash', path: ['Papierkorb'], role: 'trash', total: 50_000 },
]);

describe('estimate', () => {
  it('counts the folders that are moved, with 75 KiB per message where no size is given', () => {
    const estimate = estimateMove(folders, 'web');
    expect(estimate).toMatchObject({ messages: 3000, bytes: 300_000_000 + 76_800_000, approximate: true });
    expect(estimate.lowSeconds).toBeCloseTo(3000 * 0.55 + 376_800_000 / 2_000_000);
    expect(estimate.highSeconds).toBeCloseTo(3000 + 376_800_000 / 500_000);
    expect(estimateText(estimate)).toBe('31 Minuten – 63 Minuten');
    expect(estimateText(estimateMove(folders, 'desktop'))).toBe('5 Minuten – 24 Minuten');
  });

  it.each([
    [89, 'etwa 1 Minute'],
    [90, '2 Minuten'],
    [5369, '89 Minuten'],
    [5400, '1,5 Stunden'],
    [35.9 * 3600, '35,9 Stunden'],
    [36 * 3600, '1,5 Tage'],
    [10 * 86_400, '10 Tage'],
  ])('%d s → %s', (seconds, text) => expect(durationText(seconds)).toBe(text));

  it('offers the start only when the estimate fits the free space', () => {
    const bytes = estimateMove(folders, 'web').bytes;
    const GB = 1024 ** 3;
    expect(spaceCheck({ used: 0.9 * GB, limit: GB }, bytes)).toEqual({
      fits: false,
      text: 'Im neuen Postfach sind nur 102 MB frei – bitte dort mehr Speicher buchen oder weniger Ordner wählen.',
    });
    expect(spaceCheck({ used: GB, limit: 10 * GB }, bytes)).toEqual({ fits: true, text: 'Genug Platz im neuen Postfach (9 GB frei).' });
  });
});

describe('cut-over checklist', () => {
  it('gives a provider without own domains the five steps of a new address', () => {
    expect(cutoverChecklist(providerById('posteo'), 'firma.de', 30)).toEqual([
      { id: 'newaddress', text: 'Posteo vergibt eine neue Adresse – es gibt keine Domain umzustellen.' },
      { id: 'forward', text: 'Im bisherigen Postfach eine Weiterleitung an die neue Adresse einrichten (für die Übergangszeit).' },
      { id: 'tell', text: 'Kontakte und wichtige Dienste (Bank, Versicherungen, Shops) über die neue Adresse informieren.' },
      { id: 'delta', text: 'Nach einigen Tagen den Umzug noch einmal starten – nur neue Mails werden übertragen.' },
      { id: 'keep', text: 'Das alte Postfach noch 30 Tage behalten, nichts darin löschen.' },
    ]);
  });

  it('lists each MX record as priority and host for an own-domain provider, and the help for one without data', () => {
    const list = cutoverChecklist(providerById('ovh'), 'firma.de', 60);
    expect(list.map((item) => item.id)).toEqual(['domain', 'mailboxes', 'ttl', 'copy', 'mx', 'spf', 'dkim', 'autodiscover', 'delta', 'devices', 'keep']);
    expect(list[0]!.text).toBe('Domain firma.de beim neuen Anbieter hinzufügen und bestätigen (meist ein TXT-Eintrag).');
    expect(list[4]!.text).toBe('MX-Einträge von firma.de ersetzen durch: 1 mx1.mail.ovh.net, 5 mx2.mail.ovh.net, 100 mx3.mail.ovh.net');
    expect(list[5]!.text).toBe('SPF-Eintrag (TXT) anpassen: „v=spf1 include:mx.ovh.com ~all“ – den alten Eintrag von Microsoft oder Google entfernen.');
    expect(list[10]!.text).toBe('Das alte Postfach noch 60 Tage behalten und nichts darin löschen – erst danach kündigen.');
    const custom = cutoverChecklist(providerById('custom'), 'firma.de', 14);
    expect(custom[4]!.text).toBe('MX-Einträge von firma.de auf die Werte aus der Hilfe von Anderer Anbieter / eigener Server umstellen.');
    expect(custom[5]!.text).toBe('SPF-Eintrag (TXT) laut Anbieter anpassen – den alten Eintrag von Microsoft oder Google entfernen.');
  });
});

describe('report', () => {
  it('marks a dry run and lists each folder with its counts, skip reasons and errors', () => {
    const job = createTransferJob({ id: 'j', sourceLabel: 'Demo-Postfach', targetLabel: 'neu@firma.de', folders, dryRun: true });
    const inbox = job.folders[0]!;
    Object.assign(inbox, { status: 'done', copied: 1990, duplicates: 5, skipped: 3, failed: 2, verified: 1995, withMessageId: 1995 });
    inbox.errors = [{ id: 'a', reason: 'zu groß' }, { id: 'b', reason: 'abgelehnt' }];
    const report = moveReport({ ...job, startedAt: '2025-03-01T10:00:00Z' }, 'Demo-Postfach', 'neu@firma.de');
    const lines = report.split('\n');
    expect(lines.slice(0, 3)).toEqual(['Umzugsbericht quorvel.app', 'Von: Demo-Postfach', 'Nach: neu@firma.de']);
    expect(lines[3]).toMatch(/^Beginn: .*2025/);
    expect(lines.slice(4, 12)).toEqual([
      'Ende: –',
      'Probelauf – nichts wurde kopiert.',
      '',
      'Kopiert: 1990',
      'Schon vorhanden (nicht doppelt kopiert): 5',
      'Übersprungen (keine Mail oder zu groß): 3',
      'Fehler: 2',
      '',
    ]);
    expect(lines.slice(12)).toEqual([
      'INBOX: 1990 kopiert, 5 vorhanden, 3 übersprungen, 2 Fehler · Gegenprobe 1995 von 1995 im Ziel',
      '  – zu groß',
      '  – abgelehnt',
      'Archiv / 2019: 0 kopiert, 0 vorhanden, 0 übersprungen, 0 Fehler',
      'Papierkorb: übersprungen (Papierkorb nicht gewählt)',
      '',
    ]);
    expect(dryRunSummary(job)).toBe('Probelauf: 1990 Mails würden kopiert, 5 sind schon da, 3 sind keine Mails oder zu groß.');
    expect(moveReport({ ...job, dryRun: false }, 'a', 'b')).not.toContain('Probelauf');
  });
});
