/**
 * The guide's window event "quorvel:guide" and its shorthands: any view asks
 * for help, the what's-new notes, a wizard or a settings place through it,
 * and the guide host answers, with the alias table that turns help-article
 * names into settings items. Kept apart from the palette entries (guide.ts)
 * so that a button or the host can ask for help without loading the help
 * articles.
 */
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
