/**
 * The composer's texts and the rules it applies outside React: the German
 * messages of the send checks, whether a text speaks of an attachment, the
 * user's own written text of a reply, attachment sizes and file reading,
 * read-receipt defaults, the dialog's title and the start
 * content of a new, restored or reply composer. Pure or nearly pure, so the
 * dialog and its tests share them; ComposeDialog.tsx re-exports them.
 */
import { stripReplyPrefixes, t, uiLocale } from '../core/i18n.ts';
import type { MailAddress, MailVerb } from '../store/types.ts';
import { plainTextOf, QUOTE_ATTR, SIGNATURE_ATTR } from './mailHtml.ts';
import { recipientChecks, TEXT_HINT_ATTACHMENT, TEXT_HINT_EXTERNAL, TEXT_HINT_LOOKALIKE } from './recipientChecks.ts';
import type { ComposeInit, OutAttachment } from './replyContext.ts';
import { textToHtml } from './text.ts';
import type { LocalDraft } from './drafts/localDraft.ts';
import { autoBccDrops, loadMailDrops } from './model/mailDrops.ts';

export const DEFAULT_MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;
export const TEXT_RESTORED_TITLE = 'Neue E-Mail (Entwurf wiederhergestellt)';
export const RECEIPTS_KEY = 'tarvik-mail.receipts';

export const TEXT_NO_RECIPIENT = 'Bitte mindestens einen Empfänger angeben.';
export const TEXT_NO_SUBJECT_ASK = 'Ohne Betreff senden?';
export const TEXT_NO_ATTACHMENT_ASK = 'Im Text steht „Anhang“ oder „anbei“ – trotzdem ohne Anhang senden?';
export const TEXT_TOO_LARGE =
  'Anhänge zu groß: zusammen höchstens {size} bei diesem Postfach. Große Dateien besser als Link teilen.';
export const TEXT_UNDO_HINT = 'Nach dem Senden {n} Sekunden lang rückgängig zu machen.';
export const TEXT_OFFLINE_HINT = 'Offline – wird automatisch gesendet, sobald eine Verbindung besteht.';
export const TEXT_SEND_AT_PAST = 'Dieser Zeitpunkt liegt in der Vergangenheit.';
export const TEXT_UNFILLED_ASK = 'Platzhalter noch nicht ausgefüllt: {list} – trotzdem senden?';

const ATTACHMENT_WORDS = [
  'anhang', 'anbei', 'angehängt', 'attach', 'enclos', 'ci-joint', 'pièce jointe', 'pièces jointes', 'adjunt', 'allegat',
  'anex', 'bijlage', 'bijgevoegd', 'vedhæft', 'vedlagt', 'vedlegg', 'bifoga', 'bilaga', 'viðhengi', 'meðfylgjandi', 'liite',
  'liitteenä', 'lisatud', 'lisas', 'pielikum', 'pried', 'priloz', 'prilog', 'příloh', 'přilož', 'príloh', 'prilož', 'priponk',
  'priložen', 'załącz', 'mellékel', 'csatol', 'bashkëngjit', 'ceangal', 'mehmuż', 'ekte', 'ekli', 'приложен', 'прикач',
  'прилож', 'додат', 'вкладен', 'επισυν', 'συνημμ',
];
const ATTACHMENT_WORD = new RegExp('(?<!\\p{L})(?:' + ATTACHMENT_WORDS.join('|') + ')', 'iu');

/** Whether a text speaks of an attachment. */
export function mentionsAttachment(text: string): boolean {
  return ATTACHMENT_WORD.test(text);
}

/**
 * The text the attachment question reads: what the user wrote, without the
 * quoted original of a reply or forward and the signature (an "attached"
 * there is not theirs), followed by the subject. A start text handed in
 * (mailto, templates) carries an empty quote kind and counts as the user's.
 */
export function ownWrittenText(html: string, subject: string): string {
  const box = document.createElement('div');
  box.innerHTML = html;
  for (const part of [...box.querySelectorAll(`[${QUOTE_ATTR}]:not([${QUOTE_ATTR}=""]), [${SIGNATURE_ATTR}], blockquote[type="cite"]`)]) part.remove();
  return plainTextOf(box.innerHTML) + '\n' + subject;
}

/** Decoded size of base64 data. */
export function base64Size(base64: string): number {
  return Math.floor((base64.length * 3) / 4);
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toLocaleString(uiLocale, { maximumFractionDigits: 1 })} MB`;
}

export interface Receipts {
  read: boolean;
  delivery: boolean;
  track: boolean;
}

export function loadReceipts(): Receipts {
  try {
    const raw = JSON.parse(localStorage.getItem(RECEIPTS_KEY) ?? '{}') as Partial<Receipts>;
    return { read: raw.read === true, delivery: raw.delivery === true, track: raw.track === true };
  } catch {
    return { read: false, delivery: false, track: false };
  }
}

const EXTENSION_TYPES: Record<string, string> = {
  pdf: 'application/pdf', png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
  txt: 'text/plain', csv: 'text/csv', zip: 'application/zip', doc: 'application/msword', ics: 'text/calendar',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
};

export function readDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read'));
    reader.readAsDataURL(file);
  });
}

export async function fileToAttachment(file: File): Promise<OutAttachment> {
  const url = await readDataUrl(file);
  const extension = file.name.split('.').pop()?.toLowerCase() ?? '';
  const contentType = file.type || EXTENSION_TYPES[extension] || 'application/octet-stream';
  return { name: file.name, contentType, contentBase64: url.slice(url.indexOf(',') + 1) };
}

export function shortDate(date: Date): string {
  return date.toLocaleString(uiLocale, { weekday: 'short', day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
}

/** No To, subject, body or draft: such a composer takes over a crash copy. */
export function opensEmpty(initial: ComposeInit): boolean {
  return !initial.to?.length && !initial.subject && !initial.body && initial.bodyHtml === undefined && !initial.draftId;
}

export function dialogTitle(initial: ComposeInit, verb: MailVerb | undefined, restored: boolean): string {
  if (restored) return t(TEXT_RESTORED_TITLE);
  const subject = stripReplyPrefixes(initial.subject ?? '').trim() || t('(kein Betreff)');
  if (verb === 'forward') return t('Weiterleiten: {subject}', { subject });
  const first = initial.to?.[0];
  if ((verb === 'reply' || verb === 'replyAll') && first) {
    const name = first.name || first.address;
    const many = (initial.to?.length ?? 0) + (initial.cc?.length ?? 0) > 1;
    return verb === 'replyAll' && many ? t('Antwort an {name} und weitere', { name }) : t('Antwort an {name}', { name });
  }
  if (initial.draftId) return t('Entwurf');
  return t('Neue E-Mail');
}

/** The Bcc a composer starts with: the given one plus the drops marked for automatic Bcc. */
export function startBcc(initial: ComposeInit): MailAddress[] {
  const given = initial.bcc ?? [];
  const present = [...(initial.to ?? []), ...(initial.cc ?? []), ...given].map((person) => person.address);
  return [...given, ...autoBccDrops(loadMailDrops(), present)];
}

export function restoredHtml(copy: LocalDraft): string {
  return copy.bodyHtml || (copy.body ? textToHtml(copy.body) : '<div><br></div>');
}

export function startHtml(initial: ComposeInit, quoteHtml: string | undefined, signatureBlock: string | undefined): string {
  if (initial.bodyHtml !== undefined) return initial.bodyHtml;
  const quote = quoteHtml ?? (initial.body ? `<div ${QUOTE_ATTR}="">${textToHtml(initial.body)}</div>` : '');
  if (signatureBlock) return '<div><br></div><div><br></div>' + signatureBlock + quote;
  return '<div><br></div>' + quote.replace(/^<p><br><\/p>/, '');
}

export function recipientHint(checks: ReturnType<typeof recipientChecks>): string {
  const lookalike = checks.warnings.find((warning) => warning.kind === 'lookalike');
  if (lookalike) return t(TEXT_HINT_LOOKALIKE, { address: lookalike.address, similar: lookalike.similar });
  const n = checks.external.length;
  return checks.warnings.some((warning) => warning.kind === 'external-attachment') ? t(TEXT_HINT_ATTACHMENT, { n }) : t(TEXT_HINT_EXTERNAL, { n });
}
