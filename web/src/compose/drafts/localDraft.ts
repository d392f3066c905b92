/**
 * The crash copy of the open composer and the registry of final saves.
 *
 * The crash copy is one record in local storage, shared by every composer
 * of this device and never synchronised: an empty composer opened after a
 * crash or a reload takes it over. A record with nothing worth keeping
 * removes the key instead, so an untouched composer leaves nothing behind.
 *
 * Each dialog has an owner id. When a dialog closes, the outcome of its
 * last server save is registered under that id, so a composer opened right
 * after it (restoring the same crash copy) adopts that server draft instead
 * of creating a second one.
 */
import type { ReplyContext } from '../replyContext.ts';

export const LOCAL_DRAFT_KEY = 'tarvik-mail.draft';

export interface LocalDraft {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  /** Plain text. */
  body: string;
  bodyHtml: string;
  accountId?: string;
  draftId?: string;
  replyTo?: ReplyContext;
  /** ISO time of writing. */
  savedAt: string;
  owner: string;
}

export interface DraftReference {
  accountId: string;
  id: string;
  replyTo?: ReplyContext;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** Nothing worth restoring: no To, no subject, a blank text and no server draft. */
export function isEmptyLocalDraft(record: Pick<LocalDraft, 'to' | 'subject' | 'body' | 'draftId'>): boolean {
  return record.to.trim() === '' && record.subject.trim() === '' && record.body.trim() === '' && !record.draftId;
}

/** The crash copy, or nothing when there is none or it cannot be read. */
export function readLocalDraft(): LocalDraft | undefined {
  let raw: unknown;
  try {
    const stored = localStorage.getItem(LOCAL_DRAFT_KEY);
    if (stored === null) return undefined;
    raw = JSON.parse(stored);
  } catch {
    return undefined;
  }
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return undefined;
  const r = raw as Record<string, unknown>;
  const record: LocalDraft = {
    to: text(r.to),
    cc: text(r.cc),
    bcc: text(r.bcc),
    subject: text(r.subject),
    body: text(r.body),
    bodyHtml: text(r.bodyHtml),
    savedAt: text(r.savedAt),
    owner: text(r.owner),
  };
  if (typeof r.accountId === 'string' && r.accountId !== '') record.accountId = r.accountId;
  if (typeof r.draftId === 'string' && r.draftId !== '') record.draftId = r.draftId;
  if (typeof r.replyTo === 'object' && r.replyTo !== null && !Array.isArray(r.replyTo)) record.replyTo = r.replyTo as ReplyContext;
  return isEmptyLocalDraft(record) ? undefined : record;
}

/** Writes the crash copy; nothing or an empty record removes it. False when storage refused. */
export function writeLocalDraft(record: LocalDraft | undefined): boolean {
  try {
    if (!record || isEmptyLocalDraft(record)) localStorage.removeItem(LOCAL_DRAFT_KEY);
    else localStorage.setItem(LOCAL_DRAFT_KEY, JSON.stringify(record));
    return true;
  } catch {
    return false;
  }
}

/** Removes the crash copy only while it still belongs to one of these owners (a dialog and the one it restored). */
export function removeLocalDraftOf(owners: readonly string[]): void {
  const current = readLocalDraft();
  if (current && !owners.includes(current.owner)) return;
  writeLocalDraft(undefined);
}

/** 16 lower-case hex characters from 8 random bytes. */
export function newOwnerId(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const REGISTRY_SIZE = 20;
const finalSaves = new Map<string, Promise<DraftReference | undefined>>();

/** Keeps the outcome of a dialog's final save; the newest 20 are held. */
export function registerFinalSave(owner: string, outcome: Promise<DraftReference | undefined>): void {
  finalSaves.delete(owner);
  finalSaves.set(owner, outcome.catch(() => undefined));
  while (finalSaves.size > REGISTRY_SIZE) finalSaves.delete(finalSaves.keys().next().value!);
}

/** The outcome of that owner's final save; an unknown owner answers at once with nothing. */
export function finalSaveOf(owner: string): Promise<DraftReference | undefined> {
  return finalSaves.get(owner) ?? Promise.resolve(undefined);
}
