/**
 * The two steps of a mailbox move that take the user's mail rules and
 * out-of-office reply along: the rules go into the new server's Sieve
 * script (inside the program's own block) with a list of what was taken and
 * what not, or, where the server takes no script from outside, into a text
 * file to rebuild them in the webmail; the out-of-office reply is written as
 * the new server's Sieve vacation. Each step answers one result for the
 * move's summary and never throws for what it can report.
 */
import { errorText, markText, t, withText } from '../../core/i18n.ts';
import { SieveSyntaxError } from '../../backends/imap/sieve.ts';
import type { MailRule } from '../../store/rules.ts';
import type { AutomaticRepliesSettings } from '../../store/types.ts';
import { findRoleFolder, resolveTargetFolder, type TargetFolder, type TransferFolder, type TransferTarget } from '../transfer/plan.ts';
import { mergeSieveRules, rulesToSieve } from './rulesToSieve.ts';

export interface ExtraResult {
  kind: 'rules' | 'vacation';
  ok: boolean;
  text: string;
  file?: { name: string; type: string; content: string };
}

export const TEXT_GMAIL_FILTERS = markText(
  'Gmail-Filter kann Quorvel.app nicht lesen – in Gmail unter Einstellungen › Filter ansehen und beim neuen Anbieter neu anlegen.',
);
export const TEXT_NO_RULES = markText('Keine Regeln vorhanden.');
export const TEXT_RULES_ON_SERVER = markText('{n} Regeln als Server-Filter (Sieve) übernommen – sie wirken auch, wenn kein Programm läuft.');
export const TEXT_RULES_AS_FILE = markText(
  'Der neue Anbieter nimmt keine Filter von außen an – die Liste zum Nachbauen im Webmail liegt bereit; in Quorvel.app laufen Regeln ohnehin weiter.',
);
export const TEXT_VACATION_UNREADABLE = markText(
  'Die Abwesenheitsnotiz lässt sich bei diesem Konto nicht lesen – bitte beim neuen Anbieter selbst einrichten.',
);
export const TEXT_VACATION_OFF = markText('Keine Abwesenheitsnotiz eingeschaltet – nichts zu übernehmen.');
export const TEXT_VACATION_DEMO = markText('Demo: Die Abwesenheitsnotiz würde als Sieve-Regel übernommen.');
export const TEXT_VACATION_DONE = markText('Abwesenheitsnotiz beim neuen Anbieter eingerichtet (Sieve).');
export const TEXT_VACATION_BY_HAND = markText('Bitte im Webmail einrichten');

export const TEXT_RULES_UNREADABLE = markText('Die Filterregeln am Mail-Server sind unlesbar – die Regeln wurden nicht übertragen.');

export const RULES_FILE = 'regeln.txt';
export const VACATION_FILE = 'abwesenheit.txt';

/** The Sieve side of the move's IMAP target. */
export interface SieveTarget {
  sieveExtensions(): Promise<string[]>;
  editSieveScript(edit: (script: string, extensions: string[]) => string): Promise<void>;
}

export interface RulesStepInput {
  sourceKind: string;
  accountId: string;
  rules: readonly MailRule[];
  /** The move's planned transfer folders. */
  plannedFolders: readonly TransferFolder[];
  target: TransferTarget;
  /** The target's Sieve; none for a demo target or a server without Sieve. */
  sieve?: SieveTarget;
}

function ruleList(conversion: ReturnType<typeof rulesToSieve>): string {
  const lines = [
    ...conversion.converted.map((r) => '✓ ' + r.name + (r.notes.length > 0 ? ' – ' + r.notes.map((n) => t(n)).join(' ') : '')),
    ...conversion.skipped.map((r) => '– ' + r.name + ': ' + t(r.reason)),
  ];
  return lines.join('\n');
}

export async function moveRulesStep(input: RulesStepInput): Promise<ExtraResult> {
  if (input.sourceKind === 'gmail') return { kind: 'rules', ok: false, text: t(TEXT_GMAIL_FILTERS) };
  if (input.rules.length === 0) return { kind: 'rules', ok: true, text: t(TEXT_NO_RULES) };

  const prefix = input.accountId + ':';
  const planned = input.plannedFolders.filter((f) => f.status !== 'skipped');
  let targetFolders: TargetFolder[] = [];
  try {
    targetFolders = [...(await input.target.listFolders())];
  } catch {
    // Without the target's folders no move or delete can be converted; the rest still can.
  }
  const paths = new Map<string, string>();
  for (const rule of input.rules) {
    const folderId = rule.moveToFolderId;
    if (!folderId || paths.has(folderId) || targetFolders.length === 0) continue;
    const sourceId = folderId.startsWith(prefix) ? folderId.slice(prefix.length) : folderId;
    const folder = planned.find((f) => f.sourceId === sourceId || f.sourceId === folderId);
    if (!folder) continue;
    try {
      const resolved = await resolveTargetFolder(folder, targetFolders, input.target, true);
      if (resolved.folder) paths.set(folderId, resolved.folder.path);
    } catch {
      // A folder that cannot be made leaves its rule without the move, with its note.
    }
  }
  const extensions = input.sieve ? await input.sieve.sieveExtensions() : [];
  const trashPath = findRoleFolder(targetFolders, 'trash')?.path;
  const options = { folderPath: (id: string) => paths.get(id), serverExtensions: extensions, ...(trashPath ? { trashPath } : {}) };
  const conversion = rulesToSieve(input.rules, options);
  const list = ruleList(conversion);

  if (input.sieve && extensions.length > 0 && conversion.converted.length > 0) {
    try {
      await input.sieve.editSieveScript((script, serverExtensions) =>
        mergeSieveRules(script, rulesToSieve(input.rules, { ...options, serverExtensions }, '\n')),
      );
    } catch (err) {
      // A script we cannot read stays as it is; say so in the rules' own terms.
      if (err instanceof SieveSyntaxError) throw withText(err, TEXT_RULES_UNREADABLE);
      throw err;
    }
    return {
      kind: 'rules',
      ok: true,
      text: t(TEXT_RULES_ON_SERVER, { n: conversion.converted.length }),
      file: { name: RULES_FILE, type: 'text/plain', content: list },
    };
  }
  return {
    kind: 'rules',
    ok: false,
    text: t(TEXT_RULES_AS_FILE),
    file: { name: RULES_FILE, type: 'text/plain', content: list + '\n\n# Sieve\n' + mergeSieveRules('', conversion) },
  };
}

/** What the step needs of the source account and the target. */
export interface VacationStepInput {
  /** The source's reader; none when the account cannot report its reply. */
  getAutomaticReplies?: () => Promise<AutomaticRepliesSettings>;
  demoTarget?: boolean;
  setAutomaticReplies(settings: AutomaticRepliesSettings): Promise<void>;
}

export async function moveVacationStep(input: VacationStepInput): Promise<ExtraResult> {
  if (!input.getAutomaticReplies) return { kind: 'vacation', ok: false, text: t(TEXT_VACATION_UNREADABLE) };
  let settings: AutomaticRepliesSettings;
  try {
    settings = await input.getAutomaticReplies();
  } catch {
    return { kind: 'vacation', ok: false, text: t(TEXT_VACATION_UNREADABLE) };
  }
  if (settings.status === 'disabled') return { kind: 'vacation', ok: true, text: t(TEXT_VACATION_OFF) };
  if (input.demoTarget) return { kind: 'vacation', ok: true, text: t(TEXT_VACATION_DEMO) };
  try {
    await input.setAutomaticReplies(settings);
    return { kind: 'vacation', ok: true, text: t(TEXT_VACATION_DONE) };
  } catch (err) {
    const { text, vars } = errorText(err);
    return {
      kind: 'vacation',
      ok: false,
      text: t(TEXT_VACATION_BY_HAND) + ': ' + t(text, vars),
      file: { name: VACATION_FILE, type: 'text/plain', content: settings.message },
    };
  }
}
