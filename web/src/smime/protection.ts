/**
 * Whether a mail is protected by encryption or a signature, judged from
 * what the reader already has (the S/MIME result, the attachment names, PGP
 * armour in the text). Features that hand mail text to outside services ask
 * it first: encrypted mail never leaves, signed mail only on request.
 */

export interface ProtectionInput {
  subject?: string;
  text?: string;
  attachmentNames?: readonly string[];
  /** The S/MIME analysis' kind, or the message's container kind ("enveloped" counts as encrypted). */
  smimeKind?: string;
  smimeStatus?: string;
}

const ENCRYPTED_TEXT = /-----BEGIN PGP MESSAGE-----|s\/mime[\s-]+(encrypted|verschlüsselt)/i;
const SIGNED_TEXT = '-----BEGIN PGP SIGNED MESSAGE-----';

export function protectionOf(mail: ProtectionInput, includeSigned: boolean): 'encrypted' | 'signed' | undefined {
  const text = `${mail.subject ?? ''}\n${String(mail.text ?? '').slice(0, 4000)}`;
  const names = (mail.attachmentNames ?? []).map((name) => String(name).trim().toLowerCase());
  const kind = mail.smimeKind;
  if (mail.smimeStatus === 'encrypted' || kind === 'encrypted' || kind === 'enveloped') return 'encrypted';
  if (ENCRYPTED_TEXT.test(text)) return 'encrypted';
  if (names.some((name) => /\.(pgp|gpg)$/.test(name) || name === 'encrypted.asc')) return 'encrypted';
  if (!kind && names.includes('smime.p7m')) return 'encrypted';
  if (!includeSigned) return undefined;
  if (kind === 'signed' || names.some((name) => name === 'smime.p7s' || name.endsWith('.p7m')) || text.includes(SIGNED_TEXT)) return 'signed';
  return undefined;
}
