/**
 * The guide event "quorvel:guide": any view asks for help, the what's-new
 * notes, a wizard or a settings place through one window event, and the
 * guide host mounted by the main screen answers it. Here are the request
 * record, its shorthands, the alias table that turns help-article names into
 * settings items, and the command-palette entries that open the guide.
 */
import { currentPolicy, policyAllows } from '../core/companyPolicy.ts';
import { t } from '../core/i18n.ts';
import type { PaletteCommand } from '../core/settingsIndex.ts';
import { openFeedback } from '../feedback/send.ts';
import { HELP_ARTICLES, SWITCH_ENTRIES } from '../help/content.ts';

export const GUIDE_EVENT = 'quorvel:guide';

export type GuideKind =
  | 'help' | 'whatsNew' | 'migration' | 'accountImport' | 'euMove' | 'signatures'
  | 'shortcuts' | 'sections' | 'install' | 'settings' | 'addAccount' | 'notify';

export interface GuideRequest {
  kind: GuideKind;
  article?: string;
  step?: string;
  source?: string;
  target?: string;
  /** Files handed over by the operating system, for the migration wizard. */
  files?: File[];
}

export function openGuide(request: GuideRequest): void {
  try {
    window.dispatchEvent(new CustomEvent<GuideRequest>(GUIDE_EVENT, { detail: request }));
  } catch {
    // no window
  }
}

export const openHelp = (article?: string) => openGuide(article === undefined ? { kind: 'help' } : { kind: 'help', article });
export const openWhatsNew = () => openGuide({ kind: 'whatsNew' });
export const openMigration = (step?: string) => openGuide(step === undefined ? { kind: 'migration' } : { kind: 'migration', step });
export const openAccountImport = (source?: string) => openGuide(source === undefined ? { kind: 'accountImport' } : { kind: 'accountImport', source });
export const openEuMove = (step?: string) => openGuide(step === undefined ? { kind: 'euMove' } : { kind: 'euMove', step });

/** Help-article names of settings places and the settings items they mean. */
export const SETTINGS_ALIASES: Readonly<Record<string, string>> = Object.freeze({
  signaturen: 'signaturen',
  briefpapier: 'briefpapier',
  abwesenheit: 'abwesenheit',
  benachrichtigungen: 'toene',
  junk: 'absender-pruefen',
  'geteilte-postfaecher': 'geteilte-postfaecher',
  datenschutz: 'externe-bilder',
  tastenkuerzel: 'tastaturkuerzel',
  umzug: 'import',
  'was-ihr-server-kann': 'was-ihr-server-kann',
  kontouebernahme: 'kontouebernahme',
  'kalender-verbinden': 'kalender-verbinden',
  vertraut: 'vertraute-ansicht',
});

export function settingsAlias(target: string): string {
  return Object.hasOwn(SETTINGS_ALIASES, target) ? SETTINGS_ALIASES[target] : target;
}

/** Which migration-wizard step a set of handed-over files belongs to, by extension; null when mixed or unknown. */
export function fileHandoffStep(names: readonly string[]): 'contacts' | 'calendar' | 'archives' | null {
  if (names.length === 0) return null;
  const groups: [RegExp, 'contacts' | 'calendar' | 'archives'][] = [
    [/\.(vcf|vcard)$/i, 'contacts'],
    [/\.(ics|ical|ifb)$/i, 'calendar'],
    [/\.(eml|mbox|mbx)$/i, 'archives'],
  ];
  for (const [pattern, step] of groups) if (names.every((n) => pattern.test(n))) return step;
  return null;
}

/** Command-palette entries that open the guide. */
export function guideCommands(): PaletteCommand[] {
  const commands: PaletteCommand[] = [
    { id: 'guide-help', label: t('Hilfe und Tastenkürzel'), keywords: 'hilfe help anleitung tastenkürzel fragen', action: () => openHelp() },
    { id: 'guide-whatsnew', label: t('Was ist neu'), keywords: 'neu neuigkeiten version änderungen update', action: openWhatsNew },
  ];
  if (policyAllows(currentPolicy(), 'feedback')) {
    commands.push({ id: 'guide-feedback', label: t('Feedback senden'), keywords: 'feedback rückmeldung fehler melden vorschlag', action: () => openFeedback() });
  }
  commands.push(
    { id: 'guide-migration', label: t('Umzug vom Microsoft-Mailprogramm oder anderen Programmen …'), keywords: 'umzug migration outlook pst übernehmen', action: () => openMigration() },
    { id: 'guide-account-import', label: t('Umzug Mailprogramme …'), keywords: 'umzug mailprogramm thunderbird betterbird em client konten übernehmen profil', action: () => openAccountImport() },
    { id: 'guide-import', label: t('Importieren: Kontakte, Kalender, Signaturen, PST …'), keywords: 'import importieren vcard ics pst kontakte kalender', action: () => openMigration() },
    { id: 'guide-eu-move', label: t('Umzug zu einem EU-Anbieter …'), keywords: 'eu europa europäischer anbieter wechseln souverän dsgvo', action: () => openEuMove() },
  );
  for (const article of HELP_ARTICLES) {
    if (article.id === 'neu') continue;
    commands.push({ id: 'guide-help-' + article.id, label: t('Hilfe: {title}', { title: t(article.title) }), keywords: article.keywords, action: () => openHelp(article.id) });
  }
  commands.push({ id: 'guide-switch', label: t('Wo finde ich …? (Umstieg vom Microsoft-Mailprogramm)'), keywords: 'umstieg outlook gewohnt wo finde ich', action: () => openHelp('umstieg') });
  for (const entry of SWITCH_ENTRIES) {
    commands.push({ id: 'guide-switch-' + entry.id, label: t('Wo finde ich: {name}?', { name: t(entry.theirs) }), keywords: entry.synonyms.join(' '), action: () => openHelp('umstieg:' + entry.id) });
  }
  return commands;
}
