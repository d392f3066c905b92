/**
 * The contacts table and the files: decoding and reading an imported file,
 * storing the imported contacts in one bulk write, the export file names,
 * and the copy of a server address book into the table, which replaces the
 * synced rows in one transaction so that a failing listing leaves the table
 * as it was. The server book's interface is declared here because this is
 * where its answers meet the table.
 */
import { markText } from '../../core/errors.ts';
import { t } from '../../core/i18n.ts';
import type { MailDatabase } from '../../store/db.ts';
import { contactError, contactFromRow, type Contact, type ContactFields, type ContactFolder, type ContactProvider, type ContactSource } from './contact.ts';
import { parseContactsCsv } from './contactsCsv.ts';
import { parseVCards } from './vcard.ts';

/** A server address book (Microsoft 365, Exchange or CardDAV). Every operation fails with a user-facing error. */
export interface RemoteContacts {
  /** "graph", "ews" or "dav": which implementation this is. */
  readonly kind: string;
  /** Absent counts as "microsoft". */
  readonly provider?: ContactProvider;
  listFolders(defaultName: string): Promise<ContactFolder[]>;
  listContacts(folderId: string): Promise<Contact[]>;
  create(folderId: string, fields: ContactFields): Promise<Contact>;
  update(source: ContactSource, fields: ContactFields): Promise<Contact>;
  getPhoto(source: ContactSource): Promise<Blob | null>;
  setPhoto(source: ContactSource, image: Blob): Promise<void>;
  remove(source: ContactSource): Promise<void>;
  /** Exchange only: the company directory. */
  searchDirectory?(query: string, limit?: number): Promise<{ name: string; address: string; company?: string }[]>;
}

export const TEXT_NOTHING_FOUND = markText('In dieser Datei wurden keine Kontakte erkannt. Unterstützt: vCard (.vcf) und CSV-Exporte von Adressbüchern.');
export const TEXT_IMPORTED = markText('Kontakte importiert: {count}');
export const TEXT_IMPORTED_SKIPPED = markText('Kontakte importiert: {count}, übersprungen (doppelt oder unvollständig): {skipped}');
const TEXT_BOOK = markText('Kontakte');

const FOLDERS_KEY = 'tarvik-mail.contact-folders.';
export const SYNCED_KEY = 'tarvik-mail.contacts-synced.';

/** UTF-8 when the bytes are valid UTF-8, else Windows-1252. A byte-order mark is dropped. */
export function decodeContactFile(bytes: Uint8Array): string {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes).replace(/^\uFEFF/, '');
  } catch {
    return new TextDecoder('windows-1252').decode(bytes);
  }
}

/** The contacts of an imported file: CSV for ".csv"/".txt" or text without a vCard, else vCard. */
export function importContactFile(bytes: Uint8Array, fileName: string): ContactFields[] {
  const text = decodeContactFile(bytes);
  const csv = /\.(csv|txt)$/i.test(fileName) || !/BEGIN:VCARD/i.test(text);
  return csv ? parseContactsCsv(text) : parseVCards(text);
}

/**
 * Stores the valid contacts that share no address with the shown ones, as
 * the device's own, in one bulk write; answers the notice text, or the
 * "nothing found" text for a file without contacts.
 */
export async function storeImportedContacts(db: MailDatabase, found: readonly ContactFields[], shown: readonly Contact[], now = new Date()): Promise<{ count: number; skipped: number; notice: string }> {
  if (found.length === 0) return { count: 0, skipped: 0, notice: t(TEXT_NOTHING_FOUND) };
  const known = new Set(shown.flatMap((c) => c.emails));
  const rows: Contact[] = [];
  const stamp = now.toISOString();
  for (const fields of found) {
    if (contactError(fields) !== undefined || fields.emails.some((address) => known.has(address.trim().toLowerCase()))) continue;
    for (const address of fields.emails) known.add(address.trim().toLowerCase());
    const { photo } = fields as { photo?: string };
    const row: Contact = { ...fields, id: crypto.randomUUID(), createdAt: stamp, updatedAt: stamp };
    delete row.source;
    if (!photo) delete row.photo;
    rows.push(row);
  }
  if (rows.length) await db.contacts.bulkPut(rows as unknown as Record<string, unknown>[]);
  const skipped = found.length - rows.length;
  return { count: rows.length, skipped, notice: skipped ? t(TEXT_IMPORTED_SKIPPED, { count: String(rows.length), skipped: String(skipped) }) : t(TEXT_IMPORTED, { count: String(rows.length) }) };
}

/** "kontakte-<YYYY-MM-DD>.vcf" for the list. */
export function listExportName(today = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `kontakte-${today.getFullYear()}-${pad(today.getMonth() + 1)}-${pad(today.getDate())}.vcf`;
}

/** One contact's file: its display name with the characters file systems refuse replaced. */
export function contactExportName(displayName: string): string {
  const name = displayName.trim().replace(/[\\/:*?<>|"]/g, '_');
  return (name || 'kontakt') + '.vcf';
}

/** The account's cached folder list; empty when missing or unreadable. */
export function cachedContactFolders(accountId: string): ContactFolder[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(FOLDERS_KEY + accountId) ?? '[]');
    if (!Array.isArray(value)) return [];
    return value.filter((f): f is ContactFolder => typeof f === 'object' && f !== null && typeof (f as ContactFolder).id === 'string' && typeof (f as ContactFolder).name === 'string');
  } catch {
    return [];
  }
}

/** Copies every folder of the server book into the table; stale synced rows of that provider go. Nothing is written when a listing fails. */
export async function syncRemoteContacts(db: MailDatabase, remote: RemoteContacts, accountId: string): Promise<ContactFolder[]> {
  const provider = remote.provider ?? 'microsoft';
  const folders = await remote.listFolders(t(TEXT_BOOK));
  const fetched: Contact[] = [];
  for (const folder of folders) fetched.push(...(await remote.listContacts(folder.id)));
  const ids = new Set(fetched.map((c) => c.id));
  await db.transaction('rw', db.contacts, async () => {
    const stale: string[] = [];
    await db.contacts.each((row) => {
      const contact = contactFromRow(row);
      if (contact?.source?.provider === provider && !ids.has(contact.id)) stale.push(contact.id);
    });
    await db.contacts.bulkDelete(stale);
    await db.contacts.bulkPut(fetched as unknown as Record<string, unknown>[]);
  });
  try {
    localStorage.setItem(FOLDERS_KEY + accountId, JSON.stringify(folders));
  } catch {
    // A full or closed storage only costs the cached list.
  }
  return folders;
}

/** The main screen's once-per-tab sync: marked before it runs, failures ignored. */
export function syncContactsOncePerTab(db: MailDatabase, remote: RemoteContacts | undefined, accountId: string, online: boolean): void {
  if (!remote || !online) return;
  try {
    if (sessionStorage.getItem(SYNCED_KEY + accountId) === '1') return;
    sessionStorage.setItem(SYNCED_KEY + accountId, '1');
  } catch {
    return;
  }
  void syncRemoteContacts(db, remote, accountId).catch(() => undefined);
}

/** Every row of the table read as a contact. */
export async function allContacts(db: MailDatabase): Promise<Contact[]> {
  return (await db.contacts.toArray()).map(contactFromRow).filter((c): c is Contact => c !== undefined);
}
