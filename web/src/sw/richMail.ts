/**
 * Reading a rich mail notification in the service worker: Microsoft sends
 * the sender and subject encrypted to the mailbox's push certificate. The
 * symmetric key comes out of RSA-OAEP (SHA-1), the HMAC-SHA256 over the data
 * is checked before anything is decrypted, and the data is AES-256-CBC with
 * the key's first 16 bytes as initialisation vector. An altered message
 * reads as nothing, and the notification shows without content.
 */

export interface RichPayload {
  /** Encrypted data, Base64. */
  d: string;
  /** The symmetric key encrypted to the certificate, Base64. */
  k: string;
  /** HMAC-SHA256 of the encrypted data, Base64. */
  s: string;
  /** The certificate id. */
  c: string;
}

function bytes(base64: string): Uint8Array<ArrayBuffer> {
  const text = atob(base64);
  return Uint8Array.from(text, (ch) => ch.charCodeAt(0));
}

export async function decryptRichMail(payload: RichPayload, privateKey: CryptoKey): Promise<Record<string, unknown> | undefined> {
  try {
    const symmetric = new Uint8Array(await crypto.subtle.decrypt({ name: 'RSA-OAEP' }, privateKey, bytes(payload.k)));
    if (symmetric.length !== 32) return undefined;
    const data = bytes(payload.d);
    const hmacKey = await crypto.subtle.importKey('raw', symmetric, { name: 'HMAC', hash: 'SHA-256' }, false, ['verify']);
    if (!(await crypto.subtle.verify('HMAC', hmacKey, bytes(payload.s), data))) return undefined;
    const aesKey = await crypto.subtle.importKey('raw', symmetric, { name: 'AES-CBC' }, false, ['decrypt']);
    const plain = await crypto.subtle.decrypt({ name: 'AES-CBC', iv: symmetric.slice(0, 16) }, aesKey, data);
    const value: unknown = JSON.parse(new TextDecoder().decode(plain));
    return value && typeof value === 'object' ? (value as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

export interface WorkerRules {
  mailNotify: string;
  me: string[];
  vip: string[];
  muted: string[];
  contacts: string[];
  mutedConversations: string[];
}

const MACHINE_SENDERS = /^(no-?reply|newsletter|info|news|mailer|notification|benachrichtigung)/;

/** Quiet (collected, no sound) or normal for one new mail. */
export function classifyPushMail(from: string | undefined, conversationKey: string | undefined, rules: WorkerRules): 'quiet' | 'normal' {
  const sender = (from ?? '').trim().toLowerCase();
  if (conversationKey && rules.mutedConversations.includes(conversationKey)) return 'quiet';
  if (sender && rules.muted.includes(sender)) return 'quiet';
  if (rules.mailNotify === 'off' || sender === '') return 'quiet';
  if (rules.mailNotify === 'on') return 'normal';
  if (rules.vip.includes(sender) || rules.contacts.includes(sender)) return 'normal';
  const domain = sender.split('@')[1] ?? '';
  const own = new Set(rules.me.map((a) => a.split('@')[1]).filter(Boolean));
  if (!own.has(domain)) return 'quiet';
  return MACHINE_SENDERS.test(sender.split('@')[0] ?? '') ? 'quiet' : 'normal';
}
