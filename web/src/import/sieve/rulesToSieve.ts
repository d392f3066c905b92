/**
 * The program's mail rules as a Sieve script (RFC 5228 with fileinto,
 * imap4flags and body), so that they keep working on a new mailbox when no
 * program runs, and the merge of that script into the server's own.
 *
 * The server's script belongs to the user and to other programs as well:
 * ours lives between two marker comments (and its require statement between
 * two more, after the script's own requires), a new run replaces exactly
 * those blocks, and everything outside them stays byte for byte. Every
 * value of a rule reaches the script only as a Sieve string, never as
 * script text.
 */
import { markText } from '../../core/errors.ts';
import { scriptEol, sieveRequires, sieveString, sieveTokens, SieveSyntaxError } from '../../backends/imap/sieve.ts';
import type { MailRule } from '../../store/rules.ts';
import { toImapKeywords } from '../transfer/plan.ts';

export const RULES_BEGIN = '# quorvel:rules begin';
export const RULES_END = '# quorvel:rules end';
export const REQUIRE_BEGIN = '# quorvel:rules-require begin';
export const REQUIRE_END = '# quorvel:rules-require end';
const RULES_NOTE = '# Übernommene Regeln – verwaltet von quorvel.app';

export const TEXT_RULE_OFF = markText('ausgeschaltet');
export const TEXT_NO_CONDITION = markText('keine übertragbare Bedingung');
export const TEXT_NO_ACTION = markText('keine übertragbare Aktion');
export const NOTE_NO_BODY = markText('Bedingung „Text enthält“ kann dieser Server nicht – weggelassen.');
export const NOTE_ATTACHMENT = markText('„Hat Anhang“ ist in Sieve nur näherungsweise prüfbar (mehrteilige Mail).');
export const NOTE_ONLY_ME = markText('Bedingung „nur an mich“ gibt es in Sieve nicht – weggelassen.');
export const NOTE_PARTIAL = markText('Die Regel hatte Einstellungen, die die App nicht lesen kann (z. B. Weiterleiten) – bitte prüfen.');
export const NOTE_NO_FLAGS = markText('Markieren (gelesen, Fähnchen, Kategorie) kann dieser Server nicht – weggelassen.');
export const NOTE_DELETE_TRASH = markText('„Löschen“ legt in den Papierkorb (nicht endgültig).');
export const NOTE_DELETE_NO_TRASH = markText('„Löschen“ ohne Papierkorb im Ziel – weggelassen.');
export const NOTE_NO_FOLDER = markText('Zielordner wird nicht mit umgezogen – Verschieben weggelassen.');

export type SieveExtension = 'fileinto' | 'imap4flags' | 'body';
const EXTENSION_ORDER: readonly SieveExtension[] = ['fileinto', 'imap4flags', 'body'];

export interface SieveOptions {
  /** The target path of a rule's folder id, or none when the folder does not move. */
  folderPath(folderId: string): string | undefined;
  trashPath?: string;
  /** The server's Sieve extensions; empty means unknown, and then every one counts as there. */
  serverExtensions: readonly string[];
}

export interface SieveConversion {
  body: string;
  extensions: SieveExtension[];
  converted: { name: string; notes: string[] }[];
  skipped: { name: string; reason: string }[];
}

function values(list: readonly string[] | undefined): string[] {
  return (list ?? []).map((v) => String(v ?? '').trim()).filter((v) => v !== '');
}

/** One value as a string, several as a string list. */
function sieveList(list: readonly string[]): string {
  return list.length === 1 ? sieveString(list[0]!) : '[' + list.map(sieveString).join(', ') + ']';
}

export function rulesToSieve(rules: readonly MailRule[], options: SieveOptions, newline = '\r\n'): SieveConversion {
  const known = options.serverExtensions.map((e) => String(e).toLowerCase());
  const has = (extension: SieveExtension) => known.length === 0 || known.includes(extension);
  const needed = new Set<SieveExtension>();
  const blocks: string[] = [];
  const converted: SieveConversion['converted'] = [];
  const skipped: SieveConversion['skipped'] = [];

  for (const rule of rules) {
    const name = String(rule.name ?? '');
    if (rule.enabled === false) {
      skipped.push({ name, reason: TEXT_RULE_OFF });
      continue;
    }
    const notes: string[] = [];
    const uses = new Set<SieveExtension>();
    const conditions: string[] = [];
    const from = values(rule.fromContains);
    const subject = values(rule.subjectContains);
    const to = values(rule.toContains);
    const body = values(rule.bodyContains);
    if (from.length > 0) conditions.push('address :contains "from" ' + sieveList(from));
    if (subject.length > 0) conditions.push('header :contains "subject" ' + sieveList(subject));
    if (to.length > 0) conditions.push('address :contains ["to", "cc"] ' + sieveList(to));
    if (body.length > 0) {
      if (has('body')) {
        conditions.push('body :text :contains ' + sieveList(body));
        uses.add('body');
      } else {
        notes.push(NOTE_NO_BODY);
      }
    }
    if (rule.importanceHigh) conditions.push('anyof (header :is "Importance" "high", header :is "X-Priority" ["1", "1 (Highest)"])');
    if (rule.hasAttachment) {
      conditions.push('header :contains "Content-Type" "multipart/mixed"');
      notes.push(NOTE_ATTACHMENT);
    }
    if (rule.sentOnlyToMe) notes.push(NOTE_ONLY_ME);
    if (rule.partial) notes.push(NOTE_PARTIAL);
    if (conditions.length === 0) {
      skipped.push({ name, reason: TEXT_NO_CONDITION });
      continue;
    }

    const actions: string[] = [];
    const flags = [...(rule.markRead ? ['\\Seen'] : []), ...(rule.flag ? ['\\Flagged'] : []), ...toImapKeywords(rule.categories)];
    if (flags.length > 0) {
      if (has('imap4flags')) {
        actions.push('addflag [' + flags.map(sieveString).join(', ') + '];');
        uses.add('imap4flags');
      } else {
        notes.push(NOTE_NO_FLAGS);
      }
    }
    if (rule.delete) {
      if (options.trashPath) {
        actions.push('fileinto ' + sieveString(options.trashPath) + ';');
        uses.add('fileinto');
        notes.push(NOTE_DELETE_TRASH);
      } else {
        notes.push(NOTE_DELETE_NO_TRASH);
      }
    } else if (rule.moveToFolderId) {
      const path = options.folderPath(rule.moveToFolderId);
      if (path) {
        actions.push('fileinto ' + sieveString(path) + ';');
        uses.add('fileinto');
      } else {
        notes.push(NOTE_NO_FOLDER);
      }
    }
    if (actions.length === 0) {
      skipped.push({ name, reason: TEXT_NO_ACTION });
      continue;
    }
    if (rule.stopProcessing !== false) actions.push('stop;');

    const condition = conditions.length === 1 ? conditions[0]! : 'allof (' + conditions.join(', ') + ')';
    const lines = ['# ' + name.replace(/[\r\n\0]+/g, ' '), 'if ' + condition + ' {', ...actions.map((a) => '  ' + a), '}'];
    blocks.push(lines.join(newline));
    for (const extension of uses) needed.add(extension);
    converted.push({ name, notes });
  }
  return {
    body: blocks.length > 0 ? blocks.join(newline) + newline : '',
    extensions: EXTENSION_ORDER.filter((e) => needed.has(e)),
    converted,
    skipped,
  };
}

/** The script without one marked block (and one line break after it); a begin without end is refused. */
function withoutBlock(script: string, begin: string, end: string): string {
  const tokens = sieveTokens(script);
  const marker = (index: number, text: string) => tokens[index]!.type === 'comment' && tokens[index]!.value.replace(/[ \t]+$/, '') === text;
  const from = tokens.findIndex((_t, k) => marker(k, begin));
  if (from < 0) return script;
  let to = -1;
  for (let k = from + 1; k < tokens.length; k++) {
    if (marker(k, end)) {
      to = k;
      break;
    }
  }
  if (to < 0) throw new SieveSyntaxError();
  let stop = tokens[to]!.end;
  if (script.startsWith('\r\n', stop)) stop += 2;
  else if (script[stop] === '\n') stop += 1;
  return script.slice(0, tokens[from]!.start) + script.slice(stop);
}

export function mergeSieveRules(script: string, conversion: Pick<SieveConversion, 'body' | 'extensions'>): string {
  const cleaned = withoutBlock(withoutBlock(script, RULES_BEGIN, RULES_END), REQUIRE_BEGIN, REQUIRE_END);
  if (conversion.body.trim() === '') return cleaned;
  const eol = scriptEol(cleaned);
  const { required, insertAt } = sieveRequires(cleaned);
  const missing = conversion.extensions.filter((e) => !required.includes(e));
  let out = cleaned;
  if (missing.length > 0) {
    const head = cleaned.slice(0, insertAt);
    const lead = head !== '' && !/[\r\n]$/.test(head) ? eol : '';
    const block = [REQUIRE_BEGIN, 'require [' + missing.map(sieveString).join(', ') + '];', REQUIRE_END].map((l) => l + eol).join('');
    out = head + lead + block + cleaned.slice(insertAt);
  }
  if (out !== '' && !/[\r\n]$/.test(out)) out += eol;
  // The script's own line ends throughout: the body's only line breaks are its own lines.
  const body = conversion.body.replace(/\r?\n$/, '').replace(/\r?\n/g, eol);
  return out + [RULES_BEGIN, RULES_NOTE, body, RULES_END].join(eol) + eol;
}
