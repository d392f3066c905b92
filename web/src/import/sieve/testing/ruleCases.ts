/**
 * The table of rules and their Sieve text that the converter's unit test
 * checks and the end-to-end test compiles with the server's own Sieve
 * compiler, so every expected script is also one a real server accepts.
 */
import { normalizeRule, type MailRule } from '../../../store/rules.ts';
import type { SieveOptions } from '../rulesToSieve.ts';

export const ACCOUNT = 'imap:anna@e2e.quorvel.test';

export function rule(fields: Partial<MailRule>): MailRule {
  return normalizeRule({ id: fields.name ?? 'r', name: 'Regel', ...fields });
}

export const FOLDERS: Record<string, string> = {
  [ACCOUNT + ':Rechnungen']: 'Rechnungen',
  [ACCOUNT + ':Kunden/Nord']: 'Kunden/Nord',
};

export const ALL_EXTENSIONS: SieveOptions = {
  folderPath: (id) => FOLDERS[id],
  trashPath: 'Trash',
  serverExtensions: ['fileinto', 'imap4flags', 'body', 'vacation'],
};

export interface RuleCase {
  name: string;
  rule: MailRule;
  options?: Partial<SieveOptions>;
  /** The rule's Sieve lines (LF), or the reason it is skipped. */
  sieve?: string;
  skipped?: string;
  notes?: string[];
  extensions?: string[];
}

export const RULE_CASES: RuleCase[] = [
  {
    name: 'two senders, read',
    rule: rule({ name: 'Newsletter', fromContains: ['a', 'b'], markRead: true }),
    sieve: '# Newsletter\nif address :contains "from" ["a", "b"] {\n  addflag ["\\\\Seen"];\n  stop;\n}\n',
    extensions: ['imap4flags'],
  },
  {
    name: 'subject and recipient into a folder, going on',
    rule: rule({ name: 'Rechnung', subjectContains: [' Rechnung ', ''], toContains: ['buchhaltung@'], moveToFolderId: ACCOUNT + ':Rechnungen', stopProcessing: false }),
    sieve: '# Rechnung\nif allof (header :contains "subject" "Rechnung", address :contains ["to", "cc"] "buchhaltung@") {\n  fileinto "Rechnungen";\n}\n',
    extensions: ['fileinto'],
  },
  {
    name: 'hostile values stay strings',
    rule: rule({ name: 'Böse\r\nZeile', subjectContains: ['"} stop; if true {', 'back\\slash', 'nul\u0000cr\rlf\nend'], flag: true, categories: ['Kunde A', '$Junk'] }),
    sieve:
      '# Böse Zeile\nif header :contains "subject" ["\\"} stop; if true {", "back\\\\slash", "nul cr lf end"] {\n  addflag ["\\\\Flagged", "Kunde_A"];\n  stop;\n}\n',
    extensions: ['imap4flags'],
  },
  {
    name: 'importance, attachment, body, delete to trash',
    rule: rule({ name: 'Wichtig', importanceHigh: true, hasAttachment: true, bodyContains: ['Angebot'], delete: true, moveToFolderId: ACCOUNT + ':Rechnungen' }),
    sieve:
      '# Wichtig\nif allof (body :text :contains "Angebot", anyof (header :is "Importance" "high", header :is "X-Priority" ["1", "1 (Highest)"]), header :contains "Content-Type" "multipart/mixed") {\n  fileinto "Trash";\n  stop;\n}\n',
    notes: ['„Hat Anhang“ ist in Sieve nur näherungsweise prüfbar (mehrteilige Mail).', '„Löschen“ legt in den Papierkorb (nicht endgültig).'],
    extensions: ['fileinto', 'body'],
  },
  {
    name: 'no body extension: condition dropped, rule left without one',
    rule: rule({ name: 'Nur Text', bodyContains: ['x'], markRead: true }),
    options: { serverExtensions: ['fileinto', 'imap4flags'] },
    skipped: 'keine übertragbare Bedingung',
  },
  {
    name: 'no body extension, other conditions stay',
    rule: rule({ name: 'Text und Absender', bodyContains: ['x'], fromContains: ['chef@'], sentOnlyToMe: true, partial: true, moveToFolderId: ACCOUNT + ':Kunden/Nord' }),
    options: { serverExtensions: ['fileinto', 'imap4flags'] },
    sieve: '# Text und Absender\nif address :contains "from" "chef@" {\n  fileinto "Kunden/Nord";\n  stop;\n}\n',
    notes: [
      'Bedingung „Text enthält“ kann dieser Server nicht – weggelassen.',
      'Bedingung „nur an mich“ gibt es in Sieve nicht – weggelassen.',
      'Die Regel hatte Einstellungen, die die App nicht lesen kann (z. B. Weiterleiten) – bitte prüfen.',
    ],
    extensions: ['fileinto'],
  },
  {
    name: 'delete without a trash folder',
    rule: rule({ name: 'Weg damit', fromContains: ['spam@'], delete: true }),
    options: { trashPath: undefined },
    skipped: 'keine übertragbare Aktion',
  },
  {
    name: 'a folder that does not move, and no flags on the server',
    rule: rule({ name: 'Privat', fromContains: ['mama@'], flag: true, moveToFolderId: ACCOUNT + ':Privat' }),
    options: { serverExtensions: ['fileinto'] },
    skipped: 'keine übertragbare Aktion',
  },
  { name: 'switched off', rule: rule({ name: 'Aus', fromContains: ['x'], markRead: true, enabled: false }), skipped: 'ausgeschaltet' },
];
