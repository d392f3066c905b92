/**
 * The IMAP back-end's ids and small value helpers: account ids, message ids
 * ("<uid>:<folder path>"), the folder fingerprint of a status answer and the
 * Message-IDs of drafts. Pure functions, shared by the connector, the sign-in
 * and the tests without pulling in the connector itself.
 */
import type { FolderState } from '../../store/connector.ts';
import type { MailAccount } from '../../store/types.ts';

const DRAFT_FALLBACK_DOMAIN = 'quorvel.app';

function imapAccountId(address: string): string {
  return 'imap-' + address.toLowerCase();
}

export function imapMailAccount(address: string, displayName?: string): MailAccount {
  return { id: imapAccountId(address), kind: 'imap', displayName: displayName || address, address };
}

export function imapRemoteId(uid: number, path: string): string {
  return `${uid}:${path}`;
}

/** uid is NaN for ids of other forms. */
export function parseImapRemoteId(remoteId: string): { uid: number; path: string } {
  const colon = remoteId.indexOf(':');
  const head = colon < 0 ? remoteId : remoteId.slice(0, colon);
  return { uid: /^\d+$/.test(head) ? Number(head) : Number.NaN, path: colon < 0 ? '' : remoteId.slice(colon + 1) };
}

/** `FolderFingerprint` of one status answer. */
export function folderFingerprint(status: {
  uidvalidity?: unknown;
  uidnext?: unknown;
  total?: unknown;
  unread?: unknown;
  modseq?: unknown;
}): FolderState {
  const field = (value: unknown) => (typeof value === 'number' ? String(value) : '');
  const modseq = typeof status.modseq === 'string' && status.modseq !== '' ? status.modseq : '-';
  return {
    fingerprint: [field(status.uidvalidity), field(status.uidnext), field(status.total), field(status.unread), modseq].join('/'),
    exact: typeof status.modseq === 'string' && /^\d+$/.test(status.modseq),
  };
}

/** A draft Message-ID "<draft.{24 hex}@{domain}>". */
export function newDraftMessageId(address: string, random: (n: number) => Uint8Array = randomBytes): string {
  const at = address.lastIndexOf('@');
  const domain = at >= 0 ? address.slice(at + 1) : '';
  const hex = Array.from(random(12), (b) => b.toString(16).padStart(2, '0')).join('');
  return `<draft.${hex}@${/^[A-Za-z0-9.-]+$/.test(domain) ? domain : DRAFT_FALLBACK_DOMAIN}>`;
}

export function randomBytes(n: number): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(n));
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
