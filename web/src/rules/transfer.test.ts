// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { exportRules, exportText, matchImportedRules, parseRulesFile, rulesFileName } from './transfer.ts';
import { newsletterSenders } from './newsletters.ts';
import { storedMessage } from '../store/testing/index.ts';
import type { MailFolder } from '../store/types.ts';

function folder(id: string, name: string, role: MailFolder['role'] = 'other', parentId?: string): MailFolder {
  return { id, accountId: id.split(':')[0]!, remoteId: id, name, role, totalCount: 0, unreadCount: 0, ...(parentId ? { parentId } : {}) } as MailFolder;
}
const FOLDERS = [
  folder('k:INBOX', 'INBOX', 'inbox'),
  folder('k:INBOX/News', 'News', 'other', 'k:INBOX'),
  folder('k:Rechnungen', 'Rechnungen'),
  folder('k:Alt/Rechnungen', 'Rechnungen', 'other', 'k:Alt'),
  folder('k:Alt', 'Alt'),
  folder('z:Other', 'Projekte'),
];

describe('export', () => {
  it('writes the fixed key order, optional keys only when set, and the folder path', () => {
    const file = exportRules(
      [
        { name: 'News', fromContains: ['news@'], moveToFolderId: 'k:INBOX/News', stopProcessing: false, markRead: true },
        { name: 'Ohne Ziel', subjectContains: ['x'], flag: true, moveToFolderId: 'k:weg' },
      ],
      FOLDERS,
      new Date('2026-03-04T05:06:07.000Z'),
    );
    expect(Object.keys(file)).toEqual(['format', 'version', 'exportedAt', 'rules']);
    expect(Object.keys(file.rules[0]!)).toEqual(['name', 'fromContains', 'subjectContains', 'folder', 'enabled', 'markRead', 'stopProcessing']);
    expect(file.rules[0]).toMatchObject({ folder: 'Posteingang/News', stopProcessing: false });
    expect(file.rules[1]).toMatchObject({ folder: '', flag: true, stopProcessing: true });
    expect(exportText(file)).toContain('\n  "format": "quorvel-rules",');
    expect(rulesFileName(new Date('2026-03-04T23:59:00.000Z'))).toBe('quorvel-regeln-2026-03-04.json');
  });

  it('an exported rule without target imports without a folder requirement; a round trip keeps the target', () => {
    const file = exportRules([{ name: 'A', subjectContains: ['x'], flag: true }, { name: 'B', fromContains: ['y'], moveToFolderId: 'k:INBOX/News' }], FOLDERS, new Date());
    const parsed = parseRulesFile('\uFEFF' + exportText(file));
    expect(parsed.source).toBe('quorvel');
    const { drafts, missingFolder } = matchImportedRules(parsed.rules, FOLDERS, 'k');
    expect(missingFolder).toEqual([]);
    expect(drafts.map((d) => [d.name, d.moveToFolderId])).toEqual([
      ['A', ''],
      ['B', 'k:INBOX/News'],
    ]);
  });
});

describe('parseRulesFile', () => {
  it.each([
    ['plain text', 'hallo'],
    ['JSON of another format', '{"format":"x","rules":[]}'],
    ['broken JSON', '{"format":'],
    ['rules not a list', '{"format":"quorvel-rules","rules":{}}'],
  ])('refuses %s', (_name, text) => {
    expect(() => parseRulesFile(text)).toThrow('Unbekanntes Dateiformat');
  });

  it('keeps only text entries and strict booleans of the own format', () => {
    const text = JSON.stringify({
      format: 'quorvel-rules',
      rules: [
        { name: 'X', folder: '', fromContains: ['a', 5, { b: 1 }], subjectContains: 'nope', markRead: 'true', flag: true, categories: [1], stopProcessing: 'no' },
        { name: 7, folder: '' },
        { name: 'kein Ordner' },
      ],
    });
    const { rules } = parseRulesFile(text);
    expect(rules).toEqual([{ name: 'X', fromContains: ['a'], subjectContains: [], folder: '', enabled: true, flag: true }]);
  });

  const DAT = [
    'version="9"',
    'logging="no"',
    'name="Zwei Betreffs UND"',
    'enabled="yes"',
    'type="17"',
    'action="Move to folder"',
    'actionValue="imap://user%40host.de@mail.host.de/INBOX/News"',
    'condition="AND (subject,contains,Rabatt) AND (subject,contains,Sale)"',
    'name="Zwei Betreffs ODER"',
    'enabled="no"',
    'action="Move to folder"',
    'actionValue="imap://user%40host.de@mail.host.de/INBOX/News"',
    'action="Mark read"',
    'condition="OR (subject,contains,Rabatt) OR (subject,contains,Sale \\(neu\\))"',
    'name="Absender oder Betreff"',
    'action="Mark flagged"',
    'condition="OR (from,contains,a@b.de) OR (subject,contains,x)"',
    'name="Weiterleiten"',
    'action="Forward"',
    'actionValue="x@y.de"',
    'condition="AND (from,contains,chef)"',
    'name="Alter"',
    'action="Delete"',
    'condition="AND (age in days,is greater than,30)"',
    'name="Nach Rechnungen"',
    'action="Move to folder"',
    'actionValue="mailbox://nobody@Local%20Folders/Irgendwo/Rechnungen"',
    'condition="AND (from,is,buchhaltung@firma.de)"',
  ].join('\n');

  it('reads the filter file: AND of two subjects skipped, OR imported, other actions and fields skipped, folder URIs mapped', () => {
    const parsed = parseRulesFile(DAT);
    expect(parsed.source).toBe('msgFilterRules');
    expect(parsed.skipped).toEqual(['Zwei Betreffs UND', 'Absender oder Betreff', 'Weiterleiten', 'Alter']);
    expect(parsed.rules[0]).toEqual({
      name: 'Zwei Betreffs ODER',
      fromContains: [],
      subjectContains: ['Rabatt', 'Sale (neu)'],
      folder: 'INBOX/News',
      enabled: false,
      stopProcessing: true,
      markRead: true,
    });
    const { drafts, missingFolder } = matchImportedRules(parsed.rules, FOLDERS, 'k');
    // "INBOX/News" is the folder below the inbox; "Irgendwo/Rechnungen" has no full match and two folders of that name.
    expect(drafts.map((d) => d.moveToFolderId)).toEqual(['k:INBOX/News']);
    expect(missingFolder).toEqual(['Nach Rechnungen (Irgendwo/Rechnungen)']);
  });

  it('a folder path found only by its unique name; folders of another account never match', () => {
    const rules = [
      { name: 'a', fromContains: ['x'], subjectContains: [], folder: 'Irgendwo/News', enabled: true },
      { name: 'b', fromContains: ['x'], subjectContains: [], folder: 'Projekte', enabled: true },
      { name: 'c', fromContains: ['x'], subjectContains: [], folder: 'posteingang', enabled: true },
    ];
    const { drafts, missingFolder } = matchImportedRules(rules, FOLDERS, 'k');
    expect(drafts.map((d) => d.moveToFolderId)).toEqual(['k:INBOX/News', 'k:INBOX']);
    expect(missingFolder).toEqual(['b (Projekte)']);
  });
});

describe('newsletterSenders', () => {
  const context = { me: new Set<string>(), contacts: new Set<string>(), corresponded: new Set<string>(), feedback: {} };
  const promo = (id: string, address: string, fields = {}) =>
    storedMessage(id, { from: { name: 'Shop Newsletter', address }, subject: 'Angebot der Woche', classSignals: { listUnsubscribe: true, oneClick: true, precedenceBulk: true }, ...fields } as never);

  it('groups by sender, drops single mails, own and corresponded addresses and senders marked as no advertising; sorts by count', () => {
    const messages = [
      promo('1', 'news@shop.de', { isRead: true }),
      promo('2', 'NEWS@shop.de'),
      promo('3', 'news@shop.de'),
      promo('4', 'one@once.de'),
      promo('5', 'deals@ok.de'),
      promo('6', 'deals@ok.de'),
      promo('7', 'ich@firma.de'),
      promo('8', 'ich@firma.de'),
      promo('9', 'freund@x.de'),
      promo('10', 'freund@x.de'),
      promo('11', 'info@other.de'),
      promo('12', 'info@other.de'),
    ];
    const list = newsletterSenders(messages, {
      me: ['ich@firma.de'],
      corresponded: ['freund@x.de'],
      classContext: { ...context, feedback: { 'deals@ok.de': { c: 'ok', at: '' } } },
    });
    expect(list.map((s) => s.address)).toEqual(['news@shop.de', 'info@other.de']);
    expect(list[0]).toMatchObject({ count: 3, unread: 2, name: 'Shop Newsletter' });
    expect(list[0]!.readRatio).toBeCloseTo(1 / 3);
  });

  it('drops a group with neither a bulk class nor a bulk-looking sender', () => {
    const plain = (id: string) => storedMessage(id, { from: { name: 'Anna', address: 'anna@x.de' }, subject: 'Treffen morgen?' });
    expect(newsletterSenders([plain('1'), plain('2')], { me: [], corresponded: [], classContext: context })).toEqual([]);
  });
});
