/**
 * Read, unread and delivery receipts in the mailbox turned into a read status
 * for the user's sent mails. Receipt subjects are recognised in the common
 * languages of the mail programs that send them; a receipt counts only when
 * it comes from a recipient of the sent mail or from the mail system itself.
 */

export type ReceiptKind = 'read' | 'notRead' | 'delivered';

export interface SentReadStatus {
  read?: string;
  readBy: string[];
  notReadBy: string[];
  delivered?: string;
}

export interface ReceiptSent {
  id: string;
  subject: string;
  sentAt: string;
  to: { name?: string; address: string }[];
  cc?: { name?: string; address: string }[];
}

export interface ReceiptMail {
  subject: string;
  from: { name?: string; address: string };
  receivedAt: string;
}

const RETURN_RECEIPT =
  /^(?:return receipt|empfangsbestätigung|accusé de réception|ricevuta di ritorno|acuse de recibo) \((?:displayed|angezeigt|affiché|visualizzato|mostrado)\) - ([\s\S]*)$/i;

const PREFIXES: [ReceiptKind, string[]][] = [
  ['notRead', ['nicht gelesen', 'ungelesen', 'not read', 'non lu', 'no leído', 'non letto', 'niet gelezen', 'ikke læst', 'ej läst']],
  [
    'read',
    [
      'gelesen', 'read', 'lu', 'leído', 'leido', 'letto', 'gelezen', 'lida', 'lido', 'læst', 'lest', 'läst', 'luettu',
      'przeczytano', 'przeczytana', 'přečteno', 'prečítané', 'прочитано', 'okundu', 'olvasott', 'citit', 'pročitano',
      'prebrano', 'loetud', 'lesebestätigung', 'read receipt', 'lesebestaetigung',
    ],
  ],
  [
    'delivered',
    [
      'zugestellt', 'delivered', 'remis', 'entregado', 'consegnato', 'bezorgd', 'levert', 'levererat', 'leveret',
      'toimitettu', 'doręczono', 'doručeno', 'doručené', 'доставлено', 'teslim edildi', 'kézbesítve', 'livrat',
      'dostavljeno', 'kohale toimetatud', 'zustellbestätigung',
    ],
  ],
];

export function parseReceiptSubject(subject: string): { kind: ReceiptKind; original: string } | null {
  const text = String(subject ?? '').trim();
  const receipt = RETURN_RECEIPT.exec(text);
  if (receipt) return { kind: 'read', original: receipt[1]!.trim() };
  const colon = text.indexOf(':');
  if (colon <= 0) return null;
  const prefix = text.slice(0, colon).trim().toLowerCase();
  for (const [kind, words] of PREFIXES) {
    if (words.includes(prefix)) return { kind, original: text.slice(colon + 1).trim() };
  }
  return null;
}

function normalise(subject: string): string {
  return subject.trim().replace(/\s+/g, ' ').toLowerCase();
}

const SYSTEM_SENDER = /^(?:postmaster|mailer-daemon|microsoftexchange|noreply|no-reply)/;

export function matchReceipts(sent: readonly ReceiptSent[], receipts: readonly ReceiptMail[]): Map<string, SentReadStatus> {
  const bySubject = new Map<string, ReceiptSent[]>();
  for (const mail of sent) {
    const key = normalise(mail.subject);
    bySubject.set(key, [...(bySubject.get(key) ?? []), mail]);
  }
  const out = new Map<string, SentReadStatus>();
  for (const receipt of receipts) {
    const parsed = parseReceiptSubject(receipt.subject);
    if (!parsed) continue;
    const sender = receipt.from.address.toLowerCase();
    const system = SYSTEM_SENDER.test(sender);
    const arrived = Date.parse(receipt.receivedAt);
    let chosen: ReceiptSent | undefined;
    for (const mail of bySubject.get(normalise(parsed.original)) ?? []) {
      if (Date.parse(mail.sentAt) > arrived) continue;
      const recipient = [...mail.to, ...(mail.cc ?? [])].some((r) => r.address.toLowerCase() === sender);
      if (!system && parsed.kind !== 'delivered' && !recipient) continue;
      if (!chosen || Date.parse(mail.sentAt) > Date.parse(chosen.sentAt)) chosen = mail;
    }
    if (!chosen) continue;
    const status = out.get(chosen.id) ?? { readBy: [], notReadBy: [] };
    out.set(chosen.id, status);
    const who = receipt.from.name || receipt.from.address;
    const earlier = (current: string | undefined) => !current || Date.parse(receipt.receivedAt) < Date.parse(current);
    if (parsed.kind === 'delivered') {
      if (earlier(status.delivered)) status.delivered = receipt.receivedAt;
    } else if (parsed.kind === 'read') {
      if (earlier(status.read)) status.read = receipt.receivedAt;
      if (!status.readBy.includes(who)) status.readBy.push(who);
      if (!status.delivered) status.delivered = receipt.receivedAt;
    } else if (!status.notReadBy.includes(who)) status.notReadBy.push(who);
  }
  return out;
}
