/**
 * The table of import sources the wizard lists, in its order, with what each
 * can read: a chosen folder, a ZIP file, single files, and on the desktop the
 * profiles or export locations that the native commands find. The desktop
 * ways answer nothing outside the desktop build. Every source ends in the
 * same `ImportResult`.
 */
import { markText } from '../../core/errors.ts';
import { isDesktop } from '../../core/gateway.ts';
import { invoke } from '../../shell/transport.ts';
import { readK9s } from './k9s.ts';
import { blobBytes, type ChosenFile } from './profiles.ts';
import type { ImportFile, ImportProfile, ImportResult, ImportSourceId } from './result.ts';
import { profileOf } from './result.ts';
import {
  TEXT_NOT_THUNDERBIRD_ZIP, TEXT_NO_PROFILE, thunderbirdFolderProfiles, thunderbirdFromProfile, thunderbirdZipProfiles,
} from './thunderbird.ts';
import {
  TEXT_EMCLIENT_BAD_ZIP, TEXT_EMCLIENT_NOT_FOUND, emclientFileProfiles, emclientFromProfile, emclientStatus, emclientZipProfiles,
} from './emclient.ts';

/** A profile or export location the desktop build found. */
export interface DesktopProfile {
  name: string;
  path: string;
  isDefault: boolean;
  product: string;
}

export interface ImportSource {
  id: ImportSourceId;
  label: string;
  description: string;
  /** The program's name in the wizard's texts. */
  program: string;
  hints: string[];
  notFound: string;
  badZip: string;
  /** One file (accept and button text) instead of folders and ZIPs. */
  single?: { accept: string; button: string };
  files?: { accept: string; button: string };
  folderButton?: string;
  zipButton?: string;
  noDesktop?: string;
  desktopProfiles?(): Promise<DesktopProfile[]>;
  desktopStatus?(): Promise<string | undefined>;
  openDesktop?(profile: DesktopProfile): Promise<ImportProfile>;
  folderProfiles?(files: readonly ChosenFile[]): Promise<ImportProfile[]>;
  fileProfiles?(files: readonly ChosenFile[]): Promise<ImportProfile[]>;
  zipProfiles?(zip: File): Promise<ImportProfile[]>;
  fromProfile?(profile: ImportProfile, progress: (text: string) => void): Promise<ImportResult>;
  fromFile?(file: File): Promise<ImportResult>;
}

const bytesOf = async (answer: Promise<unknown>) => {
  const value = await answer;
  return value instanceof Uint8Array ? value : new Uint8Array(value as ArrayBuffer);
};

async function desktopList(command: string): Promise<DesktopProfile[]> {
  if (!isDesktop()) return [];
  try {
    const list = await invoke<DesktopProfile[]>(command);
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

const THUNDERBIRD: ImportSource = {
  id: 'thunderbird',
  label: markText('Thunderbird (auch Betterbird)'),
  description: markText('Windows, macOS und Linux – alle Versionen'),
  program: 'Thunderbird',
  hints: [
    markText('Als ZIP: in Thunderbird Menü › Werkzeuge › Exportieren › „Konten und Einstellungen“ (oder „Alles“) – die ZIP-Datei hier wählen.'),
    markText('Als Ordner: in Thunderbird Hilfe › Informationen zur Fehlerbehebung › Profilordner „Ordner öffnen“ – diesen Ordner hier wählen.'),
    markText('Übliche Profilordner: Windows %APPDATA%\\Thunderbird\\Profiles, macOS ~/Library/Thunderbird/Profiles, Linux ~/.thunderbird.'),
  ],
  notFound: TEXT_NO_PROFILE,
  badZip: TEXT_NOT_THUNDERBIRD_ZIP,
  folderButton: markText('Profilordner wählen …'),
  zipButton: markText('Export-ZIP wählen …'),
  desktopProfiles: () => desktopList('thunderbird_profiles'),
  openDesktop: async (desktop) => {
    const files = await invoke<ImportFile[]>('thunderbird_files', { profile: desktop.path });
    const profile = profileOf(`${desktop.product} – ${desktop.name}`, files, (path) => bytesOf(invoke('thunderbird_read', { profile: desktop.path, path })));
    profile.readExternal = (file) => bytesOf(invoke('thunderbird_read_signature', { profile: desktop.path, file }));
    return profile;
  },
  folderProfiles: thunderbirdFolderProfiles,
  zipProfiles: thunderbirdZipProfiles,
  fromProfile: thunderbirdFromProfile,
};

const ANDROID: ImportSource = {
  id: 'thunderbird-android',
  label: markText('Thunderbird für Android (früher K-9 Mail)'),
  description: markText('Einstellungsdatei .k9s vom Handy'),
  program: 'Thunderbird',
  hints: [markText('In Thunderbird für Android: Einstellungen › Einstellungen exportieren – die .k9s-Datei z. B. per Mail oder Cloud auf dieses Gerät holen. „Passwörter exportieren“ ist nicht nötig.')],
  notFound: markText('In dieser Datei wurden keine Konten gefunden.'),
  badZip: TEXT_NOT_THUNDERBIRD_ZIP,
  single: { accept: '.k9s,application/xml,text/xml', button: markText('Einstellungsdatei (.k9s) wählen …') },
  fromFile: async (file) => readK9s(await blobBytes(file), file.name),
};

const EMCLIENT: ImportSource = {
  id: 'emclient',
  label: markText('eM Client'),
  description: markText('Windows und macOS – über die Exportdateien'),
  program: 'eM Client',
  hints: [
    markText('Einstellungen: in eM Client Menü › Datei › Exportieren › „Einstellungen in .xml-Datei exportieren“ und „Konten“ anhaken.'),
    markText('Kontakte: Menü › Datei › Exportieren › „Kontakte in vCard-Datei (.vcf) exportieren“.'),
    markText('Kalender: Menü › Datei › Exportieren › „Kalender in iCalendar-Datei (.ics) exportieren“.'),
    markText('Mails (nur POP3 oder lokale Ordner): Menü › Datei › Exportieren › „Mails als .eml-Dateien exportieren“.'),
  ],
  notFound: TEXT_EMCLIENT_NOT_FOUND,
  badZip: TEXT_EMCLIENT_BAD_ZIP,
  files: { accept: '.xml,.vcf,.csv,.ics,.eml,.mbox,text/xml,application/xml,text/vcard,text/calendar,message/rfc822', button: markText('Exportdateien wählen …') },
  folderButton: markText('Exportordner wählen …'),
  zipButton: markText('ZIP mit Exportdateien wählen …'),
  noDesktop: markText('Auf diesem Computer wurden keine Exportdateien von eM Client gefunden – in eM Client exportieren (siehe unten) und die Dateien hier wählen.'),
  desktopProfiles: () => desktopList('emclient_locations'),
  desktopStatus: emclientStatus,
  openDesktop: async (desktop) => {
    const files = await invoke<ImportFile[]>('emclient_files', { location: desktop.path });
    return profileOf(desktop.name, files, (path) => bytesOf(invoke('emclient_read', { location: desktop.path, path })));
  },
  folderProfiles: (files) => emclientFileProfiles(files, 'folder'),
  fileProfiles: (files) => emclientFileProfiles(files, 'files'),
  zipProfiles: emclientZipProfiles,
  fromProfile: emclientFromProfile,
};

export const IMPORT_SOURCES: readonly ImportSource[] = [THUNDERBIRD, ANDROID, EMCLIENT];

export function importSource(id: string | undefined): ImportSource | undefined {
  return IMPORT_SOURCES.find((s) => s.id === id);
}
