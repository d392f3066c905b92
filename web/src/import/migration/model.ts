/**
 * The plain data of the move-over wizard: its ten steps in their order, the
 * previous programs it knows, the hint per program and step (a step without
 * its own hint for a program uses the "other" program's), and the snapshot
 * of local-storage keys that lets the settings step be undone. Kept free of
 * the page so the wizard's frame and its tests share one table.
 */
import { markText } from '../../core/errors.ts';

export type MigrationStepId =
  | 'source' | 'accounts' | 'signatures' | 'rules' | 'contacts' | 'calendar' | 'categories' | 'archives' | 'settings' | 'done';

export const MIGRATION_STEPS: readonly { id: MigrationStepId; label: string }[] = Object.freeze([
  { id: 'source', label: markText('Herkunft') },
  { id: 'accounts', label: markText('Konten') },
  { id: 'signatures', label: markText('Signaturen') },
  { id: 'rules', label: markText('Regeln') },
  { id: 'contacts', label: markText('Kontakte') },
  { id: 'calendar', label: markText('Kalender') },
  { id: 'categories', label: markText('Kategorien') },
  { id: 'archives', label: markText('Archive (PST, MBOX)') },
  { id: 'settings', label: markText('Einstellungen') },
  { id: 'done', label: markText('Fertig') },
]);

/** Steps the user may pass without taking anything: their forward button reads "Überspringen" until something is logged. */
export const OPTIONAL_STEPS: ReadonlySet<MigrationStepId> = new Set(['signatures', 'rules', 'contacts', 'calendar', 'archives', 'settings']);

export function migrationStep(id: string | undefined): MigrationStepId | undefined {
  return MIGRATION_STEPS.find((s) => s.id === id)?.id;
}

export type MigrationProgramId = 'microsoft' | 'thunderbird' | 'emclient' | 'apple' | 'google' | 'other';

export const MIGRATION_PROGRAMS: readonly { id: MigrationProgramId; label: string }[] = Object.freeze([
  { id: 'microsoft', label: markText('Microsoft-Mailprogramm (klassisch oder neu)') },
  { id: 'thunderbird', label: markText('Thunderbird') },
  { id: 'emclient', label: markText('eM Client') },
  { id: 'apple', label: markText('Apple Mail / iCloud') },
  { id: 'google', label: markText('Gmail / Google') },
  { id: 'other', label: markText('Anderes Programm') },
]);

type HintStep = 'signatures' | 'rules' | 'contacts' | 'calendar' | 'archives';

const HINTS: Record<MigrationProgramId, Partial<Record<HintStep, string>>> = {
  microsoft: {
    signatures: markText('Das Microsoft-Mailprogramm legt Signaturen als .htm-Dateien im Ordner %APPDATA%\\Microsoft\\Signatures ab.'),
    rules: markText('Serverregeln von Microsoft 365 und Exchange gelten hier sofort weiter. Regeln des klassischen Programms als .rwz-Datei lassen sich nicht lesen.'),
    contacts: markText('Klassisch: Datei › Öffnen und exportieren › Importieren/Exportieren › In Datei exportieren › CSV. Neu: Kontakte › Kontakte exportieren.'),
    calendar: markText('Klassisch: Kalender öffnen › Datei › Kalender speichern (.ics). Im neuen Programm liegt der Kalender schon im Konto.'),
    archives: markText('PST-Dateien finden Sie unter Datei › Kontoeinstellungen › Datendateien; eine neue erstellen Sie über Datei › Öffnen und exportieren › Importieren/Exportieren.'),
  },
  thunderbird: {
    signatures: markText('Lesen Sie das Profil im Schritt „Konten“ – oder kopieren Sie den Text der Signatur aus den Kontoeinstellungen.'),
    rules: markText('Die Filter liegen als msgFilterRules.dat im Profilordner – oder lesen Sie das ganze Profil im Schritt „Konten“.'),
    contacts: markText('Adressbuch › Extras › Exportieren als vCard oder CSV.'),
    calendar: markText('Kalender › Rechtsklick auf den Kalender › Kalender exportieren (.ics).'),
    archives: markText('Lokale Ordner kommen mit dem Profil; einzelne Ordner über ein Export-Add-on als MBOX oder EML.'),
  },
  emclient: {
    signatures: markText('Lesen Sie die Exportdateien im Schritt „Konten“.'),
    rules: markText('Regeln von eM Client lassen sich nicht lesen.'),
    contacts: markText('Kontakte als vCard oder CSV exportieren.'),
    calendar: markText('Kalender als iCalendar exportieren.'),
    archives: markText('Mails als .eml exportieren und im Schritt „Konten“ oder hier übernehmen.'),
  },
  apple: {
    contacts: markText('In Kontakte alle Kontakte auswählen › Ablage › Exportieren › vCard exportieren.'),
    calendar: markText('Kalender als .ics exportieren – oder einen geteilten iCloud-Kalender abonnieren.'),
    archives: markText('In Mail das Postfach exportieren (MBOX).'),
  },
  google: {
    contacts: markText('Auf der Kontakte-Seite von Google exportieren als vCard.'),
    calendar: markText('In den Kalender-Einstellungen exportieren – die .ics-Dateien kommen in einer ZIP-Datei, bitte zuerst entpacken.'),
    archives: markText('Der Datenexport des Google-Kontos liefert eine MBOX-Datei. Ein Gmail-Konto hat seine Mails hier schon.'),
  },
  other: {
    contacts: markText('vCard- oder CSV-Datei des Adressbuchs.'),
    calendar: markText('iCalendar-Datei (.ics).'),
    archives: markText('MBOX-Archive oder einzelne EML-Dateien.'),
  },
};

/** The hint under a step for the chosen program, falling back to the "other" program's. */
export function stepHint(program: MigrationProgramId, step: MigrationStepId): string | undefined {
  const key = step as HintStep;
  return HINTS[program][key] ?? HINTS.other[key];
}

/** What the local storage holds under each key (null when nothing). */
export type StorageSnapshot = Record<string, string | null>;

export function snapshotKeys(keys: Iterable<string>, storage: Storage = localStorage): StorageSnapshot {
  const out: StorageSnapshot = {};
  for (const key of keys) out[key] = storage.getItem(key);
  return out;
}

/** Writes every value back and removes the keys that held nothing before. */
export function restoreSnapshot(snapshot: StorageSnapshot, storage: Storage = localStorage): void {
  for (const [key, value] of Object.entries(snapshot)) {
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, value);
  }
}
