/**
 * Folder sharing over IMAP rights (RFC 4314): the levels the dialog offers,
 * their rights letters for old and modern servers, the labels of rights and
 * identifiers, and the check of a typed person or group before anything
 * reaches the server. The dialog talks to the mailbox through `SharingPort`.
 */
import { markText, withText } from '../core/errors.ts';
import { t } from '../core/i18n.ts';
import type { MailFolder } from '../store/types.ts';
import { aclIdentifierKind, aclLevel, rightsForLevel, type AclLevel } from '../backends/imap/acl.ts';

export { aclIdentifierKind, aclLevel, rightsForLevel, type AclLevel };

export const OFFERED_LEVELS = ['read', 'write', 'manage'] as const;
export type OfferedLevel = (typeof OFFERED_LEVELS)[number];

export interface AclEntry {
  identifier: string;
  rights: string;
}

export interface FolderAcl {
  myRights: string;
  /** Only when the user holds the administer right "a". */
  entries: AclEntry[] | null;
}

export interface SharingPort {
  getFolderAcl(folder: MailFolder): Promise<FolderAcl>;
  setFolderAcl(folder: MailFolder, identifier: string, rights: string): Promise<void>;
  /** The server's rights letters ("texk" when unknown). */
  serverRights: string;
}

/** What the gateway's sharing answer says about an account. */
export interface SharingInfoLike {
  acl: boolean;
  rights?: string;
}

export const TEXT_BAD_IDENTIFIER = markText('Ungültige Person oder Gruppe');

const LEVEL_LABELS: Readonly<Record<AclLevel, string>> = {
  read: 'Lesen',
  write: 'Lesen und Schreiben',
  manage: 'Verwalten (auch Freigaben ändern)',
  none: 'Kein Zugriff',
  custom: 'Benutzerdefiniert (von der IT gesetzt)',
};

const LEVEL_TEXTS: Readonly<Record<OfferedLevel, string>> = {
  read: 'Sieht die Mails, kann nichts ändern.',
  write: 'Kann Mails ablegen, verschieben, als gelesen markieren und löschen.',
  // Managing grants the right to delete the folder too: the description says so.
  manage: 'Wie „Lesen und Schreiben“, dazu Unterordner anlegen, andere Personen freigeben und den Ordner löschen.',
};

export function levelLabel(level: AclLevel): string {
  return t(LEVEL_LABELS[level]);
}

export function levelDescription(level: OfferedLevel): string {
  return t(LEVEL_TEXTS[level]);
}

export function identifierLabel(identifier: string): string {
  const { kind, name } = aclIdentifierKind(identifier);
  if (kind === 'anyone') return t('Alle (auch ohne Anmeldung)');
  if (kind === 'authenticated') return t('Alle angemeldeten Personen auf dem Server');
  if (kind === 'group') return t('Gruppe {name}', { name });
  return identifier;
}

/** The typed identifier, trimmed; throws for text the server must never see. */
export function checkShareIdentifier(text: string): string {
  const identifier = String(text ?? '').trim();
  // eslint-disable-next-line no-control-regex
  if (identifier === '' || identifier.length > 255 || /[\u0000-\u001f\u007f"]/.test(identifier)) {
    throw withText(new Error(), TEXT_BAD_IDENTIFIER);
  }
  return identifier;
}

export function canShareFolder(folder: MailFolder, infos: ReadonlyMap<string, SharingInfoLike | null>): boolean {
  return infos.get(folder.accountId)?.acl === true;
}
