/**
 * The texts and small decisions of the rules views, kept apart from React so
 * they can be tested as tables: the presets of a rule made from a mail, the
 * splitting of condition fields, the one-line summary of a rule and the
 * description of a sweep rule.
 */
import { t } from '../core/i18n.ts';
import { folderPathLabel } from '../store/folderTree.ts';
import { normalizeRule, type MailRule } from '../store/rules.ts';
import { sweepRuleParts, type SweepRule } from '../store/sweeps.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';

/** Public mail providers: a domain rule for one of them would catch strangers. */
export const FREE_MAIL_DOMAINS: ReadonlySet<string> = new Set([
  'gmail.com', 'googlemail.com', 'outlook.com', 'outlook.de', 'hotmail.com', 'hotmail.de', 'live.com', 'live.de',
  'msn.com', 'yahoo.com', 'yahoo.de', 'ymail.com', 'icloud.com', 'me.com', 'mac.com', 'aol.com', 'aol.de',
  'gmx.de', 'gmx.net', 'gmx.at', 'gmx.ch', 'web.de', 't-online.de', 'freenet.de', 'posteo.de', 'mailbox.org',
  'arcor.de', 'proton.me', 'protonmail.com',
]);

/** Field text split at commas and semicolons, trimmed, empty parts dropped. */
export function splitField(text: string): string[] {
  return text
    .split(/[,;]/)
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

/** The subject without reply and forward prefixes and without a trailing number part. */
export function cleanedSubject(subject: string | undefined): string {
  let s = (subject ?? '').trim();
  for (;;) {
    const next = s.replace(/^(?:re|aw|wg|fw|fwd|sv|vs)\s*:\s*/i, '');
    if (next === s) break;
    s = next;
  }
  s = s.replace(/\s*[#:-]?\s*[\d\s./-]*\d[\d\s./-]*$/, '');
  return s.trim();
}

export interface RulePreset {
  id: 'sender' | 'domain' | 'subject';
  label: string;
  from: string[];
  subject: string[];
  name: string;
}

export function rulePresets(message: MailMessage): RulePreset[] {
  const address = (message.from?.address ?? '').trim().toLowerCase();
  const out: RulePreset[] = [];
  if (address !== '') {
    out.push({ id: 'sender', label: t('Nur dieser Absender'), from: [address], subject: [], name: t('Mails von {sender}', { sender: address }) });
    const domain = address.includes('@') ? address.slice(address.lastIndexOf('@') + 1) : '';
    if (domain !== '' && !FREE_MAIL_DOMAINS.has(domain)) {
      out.push({ id: 'domain', label: t('Alle von ') + '@' + domain, from: ['@' + domain], subject: [], name: t('Mails von ') + '@' + domain });
    }
  }
  const subject = cleanedSubject(message.subject);
  if (subject.length >= 4) {
    const short = subject.length > 30 ? subject.slice(0, 30) + '…' : subject;
    out.push({ id: 'subject', label: t('Betreff wie „{subject}“', { subject: short }), from: [], subject: [subject], name: t('Betreff „{subject}“', { subject }) });
  }
  return out;
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x.toLowerCase() === b[i]!.toLowerCase());
}

export function presetPressed(preset: RulePreset, from: string, subject: string): boolean {
  return sameList(preset.from, splitField(from)) && sameList(preset.subject, splitField(subject));
}

/** "Absender „…“ · … → target · …", with the disabled and partial notes. */
export function ruleSummaryText(input: unknown, folders: readonly MailFolder[]): string {
  const r: MailRule = normalizeRule(input);
  const join = (list: string[]) => list.join(', ');
  const conditions: string[] = [];
  if (r.fromContains.length > 0) conditions.push(t('Absender „{from}“', { from: join(r.fromContains) }));
  if (r.subjectContains.length > 0) conditions.push(t('Betreff „{subject}“', { subject: join(r.subjectContains) }));
  if (r.toContains.length > 0) conditions.push(t('An/Cc „{to}“', { to: join(r.toContains) }));
  if (r.bodyContains.length > 0) conditions.push(t('Text „{body}“', { body: join(r.bodyContains) }));
  if (r.sentOnlyToMe) conditions.push(t('nur an mich'));
  if (r.hasAttachment) conditions.push(t('mit Anhang'));
  if (r.importanceHigh) conditions.push(t('Wichtigkeit hoch'));
  const actions: string[] = [];
  if (r.delete) actions.push(t('löschen'));
  else if (r.moveToFolderId !== '') {
    const target = folders.find((f) => f.id === r.moveToFolderId);
    actions.push(target ? folderPathLabel(target, folders) : '?');
  }
  if (r.markRead) actions.push(t('als gelesen'));
  if (r.flag) actions.push(t('kennzeichnen'));
  if (r.categories.length > 0) actions.push(t('Kategorie „{category}“', { category: join(r.categories) }));
  if (!r.stopProcessing) actions.push(t('weitere Regeln prüfen'));
  let text = conditions.join(' · ') + ' → ' + (actions.length > 0 ? actions.join(' · ') : '–');
  if (!r.enabled) text += ' · ' + t('ausgeschaltet');
  if (r.partial) text += ' · ' + t('weitere Einstellungen nur im Postfach');
  return text;
}

export function sweepRuleText(rule: SweepRule, folders: readonly MailFolder[]): string {
  const target = rule.folderId ? folders.find((f) => f.id === rule.folderId) : undefined;
  const parts = sweepRuleParts(rule, target ? folderPathLabel(target, folders) : undefined);
  return t(parts.text, parts.vars);
}
