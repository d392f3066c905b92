/**
 * Receipts to DATEV Upload Mail: which attachments qualify, how they are cut
 * into mails within DATEV's limits, the confirmation, the send from the
 * message's own account and the ledger of what went where. The ledger is
 * the object in local storage that `datevSentInfo` of the mail drops reads
 * (the attachment bar shows it); it keeps the newest 5000 messages.
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { stripReplyPrefixes } from '../../core/errors.ts';
import { errorMessage, markText, t, uiLocale } from '../../core/i18n.ts';
import { readStorage, writeStorage } from '../../core/syncedKeys.ts';
import { recordValue } from '../../core/valueCounters.ts';
import { DATEV_SENT_EVENT, DATEV_SENT_KEY, datevSentInfo, type DatevSentRecord } from '../../compose/model/mailDrops.ts';
import { ask } from '../../ui/dialogs.tsx';
import type { MailEngine } from '../../store/engine.ts';
import type { AttachmentInfo, MailMessage } from '../../store/types.ts';

const MAX_FILES = 10;
const MAX_BYTES = 14 * 1024 * 1024;
const MAX_RECORDS = 5000;

export type DatevSkipReason = 'format' | 'xrechnung' | 'size' | 'inline';

const REASONS: Record<DatevSkipReason, string> = {
  format: markText('DATEV Upload Mail nimmt nur PDF und TIFF an'),
  xrechnung: markText('reine XRechnung (XML) nimmt DATEV Upload Mail nicht an – bitte über DATEV Upload online'),
  size: markText('größer als 14 MB'),
  inline: markText('eingebettetes Bild'),
};

/** The qualifying files cut into mails (10 files, 14 MiB each), and what was left out with its reason. */
export function planDatevBatches<A extends Pick<AttachmentInfo, 'name' | 'contentType' | 'size' | 'isInline'>>(
  attachments: readonly A[],
): { batches: A[][]; skipped: { name: string; reason: DatevSkipReason }[] } {
  const batches: A[][] = [];
  const skipped: { name: string; reason: DatevSkipReason }[] = [];
  let current: A[] = [];
  let bytes = 0;
  for (const file of attachments) {
    if (file.isInline) {
      skipped.push({ name: file.name, reason: 'inline' });
      continue;
    }
    const name = file.name.toLowerCase();
    const type = file.contentType.toLowerCase();
    const qualifies = /\.(pdf|tiff?)$/.test(name) || type === 'application/pdf' || type === 'image/tiff';
    if (!qualifies) {
      skipped.push({ name: file.name, reason: name.endsWith('.xml') || type.includes('xml') ? 'xrechnung' : 'format' });
      continue;
    }
    if (file.size > MAX_BYTES) {
      skipped.push({ name: file.name, reason: 'size' });
      continue;
    }
    if (current.length > 0 && (current.length >= MAX_FILES || bytes + file.size > MAX_BYTES)) {
      batches.push(current);
      current = [];
      bytes = 0;
    }
    current.push(file);
    bytes += file.size;
  }
  if (current.length > 0) batches.push(current);
  return { batches, skipped };
}

/** "Beleg: <subject>", with "(n/total)" when the files need several mails. */
export function datevSubject(subject: string, n: number, total: number): string {
  const base = subject.trim() === '' ? 'Beleg' : 'Beleg: ' + subject.trim();
  return total > 1 ? `${base} (${n}/${total})` : base;
}

const ledgerKey = (message: Pick<MailMessage, 'accountId' | 'id' | 'remoteId' | 'internetMessageId'>) =>
  `${message.accountId}|${message.internetMessageId || message.remoteId || message.id}`;

/** The ledger with one more record; beyond 5000 keys the oldest go. */
export function withDatevRecord(text: string | null, key: string, record: DatevSentRecord): Record<string, DatevSentRecord> {
  let ledger: Record<string, DatevSentRecord> = {};
  try {
    const parsed: unknown = text ? JSON.parse(text) : {};
    if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) ledger = parsed as Record<string, DatevSentRecord>;
  } catch {
    ledger = {};
  }
  const next = { ...ledger, [key]: record };
  const keys = Object.keys(next);
  if (keys.length <= MAX_RECORDS) return next;
  const at = (k: string) => (typeof next[k]?.at === 'string' ? next[k]!.at : '');
  const dropped = new Set(keys.sort((a, b) => at(a).localeCompare(at(b))).slice(0, keys.length - MAX_RECORDS));
  return Object.fromEntries(Object.entries(next).filter(([k]) => !dropped.has(k)));
}

function writeRecord(message: MailMessage, record: DatevSentRecord): void {
  writeStorage(DATEV_SENT_KEY, JSON.stringify(withDatevRecord(readStorage(DATEV_SENT_KEY), ledgerKey(message), record)));
  window.dispatchEvent(new Event(DATEV_SENT_EVENT));
}

export interface DatevDeps {
  engine: Pick<MailEngine, 'listAttachments' | 'getAttachment' | 'send'>;
  online: boolean;
  notify(text: string): void;
}

export interface DatevTarget {
  name: string;
  address: string;
}

interface Planned {
  message: MailMessage;
  batches: AttachmentInfo[][];
}

const reasonLine = (files: { name: string; reason: DatevSkipReason }[]) => files.map((f) => `${f.name} (${t(REASONS[f.reason])})`).join(', ');
const when = (iso: string) => new Date(iso).toLocaleString(uiLocale, { dateStyle: 'short', timeStyle: 'short' });

/** Sends the receipts of the messages to the DATEV drop; true when at least one mail's receipts went out. */
export async function sendToDatev(deps: DatevDeps, messages: readonly MailMessage[], target: DatevTarget): Promise<boolean> {
  if (!deps.online) {
    deps.notify(t('Offline – Belege können erst mit Internetverbindung an DATEV gesendet werden.'));
    return false;
  }
  const single = messages.length === 1;
  const already = single ? [] : messages.filter((message) => datevSentInfo(message) !== undefined);
  const candidates = single ? [...messages] : messages.filter((message) => datevSentInfo(message) === undefined);
  const planned: Planned[] = [];
  const skipped: { name: string; reason: DatevSkipReason }[] = [];
  for (const message of candidates) {
    if (!message.hasAttachments) continue;
    let list: AttachmentInfo[];
    try {
      list = await deps.engine.listAttachments(message);
    } catch (err) {
      deps.notify(t('Anhänge konnten nicht geladen werden: {error}', { error: errorMessage(err) }));
      return false;
    }
    const plan = planDatevBatches(list);
    skipped.push(...plan.skipped.filter((file) => file.reason !== 'inline'));
    if (plan.batches.length > 0) planned.push({ message, batches: plan.batches });
  }
  if (planned.length === 0) {
    if (skipped.length > 0) deps.notify(t('Kein Beleg für DATEV: {files}', { files: reasonLine(skipped) }));
    else if (!single && already.length === messages.length) deps.notify(t('Alle markierten Mails wurden schon an DATEV gesendet.'));
    else deps.notify(t('Kein Beleg für DATEV gefunden – gesendet werden nur PDF- und TIFF-Anhänge.'));
    return false;
  }
  const files = planned.flatMap((p) => p.batches.flat().map((file) => file.name));
  const mails = planned.reduce((sum, p) => sum + p.batches.length, 0);
  const before = single ? datevSentInfo(messages[0]!) : undefined;
  const lines = [
    t('Empfänger: {name} <{address}>', { name: target.name, address: target.address }),
    t('Dateien ({n}): {files}', { n: files.length, files: files.slice(0, 12).join(', ') + (files.length > 12 ? ' …' : '') }),
    mails > 1 ? t('Wegen der DATEV-Grenzen (10 Dateien, 20 MB je Mail) gehen {n} Mails hinaus.', { n: mails }) : '',
    skipped.length > 0 ? t('Nicht gesendet: {files}', { files: reasonLine(skipped) }) : '',
    already.length > 0 ? t('{n} Mails wurden schon an DATEV gesendet und werden übersprungen.', { n: already.length }) : '',
    before ? t('Achtung: Diese Mail wurde am {date} schon an {address} gesendet. Erneut senden erzeugt in DATEV einen doppelten Beleg.', { date: when(before.at), address: before.address }) : '',
    t('Gesendet wird aus Ihrem eigenen Postfach. Ihre Adresse muss in DATEV als berechtigter Absender eingetragen sein.'),
  ].filter((line) => line !== '');
  const confirmLabel = before ? t('Erneut senden') : files.length === 1 ? t('Beleg senden') : t('{n} Belege senden', { n: files.length });
  if (!(await ask({ title: t('An DATEV senden'), message: lines.join('\n'), confirmLabel }))) return false;

  const failures: string[] = [];
  let done = 0;
  for (const { message, batches } of planned) {
    const subject = stripReplyPrefixes(message.subject).trim();
    try {
      for (let index = 0; index < batches.length; index++) {
        const attachments = [];
        for (const file of batches[index]!) {
          const bytes = await deps.engine.getAttachment(message, file);
          attachments.push({ name: file.name, contentType: file.contentType || 'application/pdf', contentBase64: bytesToBase64(bytes) });
        }
        const from = message.from.name || message.from.address;
        await deps.engine.send(
          message.accountId,
          {
            to: [{ name: target.name, address: target.address }],
            cc: [],
            bcc: [],
            subject: datevSubject(subject, index + 1, batches.length),
            body: t('Beleg aus der E-Mail von {from} vom {date}', { from, date: when(message.receivedAt) }),
            attachments,
          },
          { undoSeconds: 0 },
        );
      }
      writeRecord(message, { at: new Date().toISOString(), address: target.address, files: batches.flat().map((file) => file.name) });
      recordValue('invoicesToAccounting');
      done += 1;
    } catch (err) {
      failures.push(`${subject || t('(kein Betreff)')}: ${errorMessage(err)}`);
    }
  }
  if (failures.length > 0) deps.notify(t('Nicht an DATEV gesendet: {error}', { error: failures.join('; ') }));
  else deps.notify(done === 1 ? t('Beleg an DATEV gesendet') : t('Belege aus {n} Mails an DATEV gesendet', { n: done }));
  return done > 0;
}
