/**
 * What comes back for the user's sent mail, as the main screen shows it:
 * the poll of the own open tracking (at mount and every 3 minutes while
 * online) with a toast, a system notification whose click opens the sent
 * folder, and the message sound; and the receipt ticks of the rows of a
 * sent folder, from up to 3000 receipt mails of the same account outside
 * that folder, with the opened tracked mails where no read receipt exists.
 * A failing poll or read shows nothing.
 */
import { liveQuery } from 'dexie';
import { useEffect, useRef, useState } from 'react';
import { showNotification, notificationPermission } from '../core/background.ts';
import { t } from '../core/i18n.ts';
import { matchReceipts, parseReceiptSubject, type SentReadStatus } from '../mailtext/receipts.ts';
import { playMessageSound } from '../notifications/sounds.ts';
import type { Services } from '../services/contracts.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';
import type { Notify } from '../ui/toasts.tsx';
import { matchTrackedToSent, pollTrackingStatus, trackedMails, TRACKING_EVENT, type TrackedMail } from './reader/tracking.ts';

const POLL_EVERY_MS = 3 * 60 * 1000;
const RECEIPT_LIMIT = 3000;

function who(entry: TrackedMail): string {
  return entry.to.length === 1 ? entry.to[0]! : t('{n} Empfänger', { n: entry.to.length });
}

/** Polls the open tracking while online and announces each newly opened mail once. */
export function useOpenTracking({ online, notify, openSent }: { online: boolean; notify: Notify; openSent(): void }): void {
  const latest = useRef({ notify, openSent });
  latest.current = { notify, openSent };
  useEffect(() => {
    if (!online) return undefined;
    let live = true;
    const run = async () => {
      const opened = await pollTrackingStatus().catch(() => []);
      if (!live || opened.length === 0) return;
      for (const entry of opened) {
        const subject = entry.subject || t('(kein Betreff)');
        latest.current.notify(t('„{subject}“ wurde geöffnet ({who})', { subject, who: who(entry) }));
        if (notificationPermission() === 'granted') {
          showNotification(t('Mail geöffnet'), {
            body: `${subject} – ${who(entry)}`,
            tag: 'opened-' + entry.id,
            onClick: () => latest.current.openSent(),
          });
        }
      }
      playMessageSound();
    };
    void run();
    const timer = setInterval(() => void run(), POLL_EVERY_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [online]);
}

export interface ReceiptStatus extends SentReadStatus {
  /** From the own open tracking: how often it was opened, and whether that may be a prefetch. */
  opens?: number;
  maybePrefetch?: boolean;
}

function asSent(message: MailMessage) {
  return { id: message.id, subject: message.subject, sentAt: message.receivedAt, to: message.to, cc: message.cc ?? [] };
}

/** The receipt ticks of the rows when the folder is a sent folder; nothing otherwise. */
export function useSentReceipts(services: Services, folder: MailFolder | undefined, rows: readonly MailMessage[] | undefined): Map<string, ReceiptStatus> | undefined {
  const { db } = services;
  const sent = folder?.role === 'sent' ? folder : undefined;
  const [receipts, setReceipts] = useState<MailMessage[]>([]);
  const [tracked, setTracked] = useState(trackedMails);
  useEffect(() => {
    const update = () => setTracked(trackedMails());
    window.addEventListener(TRACKING_EVENT, update);
    return () => window.removeEventListener(TRACKING_EVENT, update);
  }, []);
  useEffect(() => {
    if (!sent) return undefined;
    const watch = liveQuery(() =>
      db.messages
        .filter((m) => m.accountId === sent.accountId && m.folderId !== sent.id && parseReceiptSubject(m.subject) !== null)
        .limit(RECEIPT_LIMIT)
        .toArray(),
    ).subscribe({ next: setReceipts, error: () => setReceipts([]) });
    return () => watch.unsubscribe();
  }, [db, sent]);
  if (!sent || !rows) return undefined;
  const list = rows.map(asSent);
  const out = new Map<string, ReceiptStatus>(matchReceipts(list, receipts.map((m) => ({ subject: m.subject, from: m.from, receivedAt: m.receivedAt }))));
  for (const [id, status] of matchTrackedToSent(list, tracked, who)) {
    const known = out.get(id);
    if (known?.read) continue;
    out.set(id, { ...(known ?? {}), ...status });
  }
  return out;
}

/** The ticks and their text: the first ✓ when delivered or read, the second when read. */
export function receiptTicks(status: ReceiptStatus): { ticks: string; text: string } | undefined {
  const date = (iso: string) => new Date(iso).toLocaleString(undefined, { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
  if (status.read) {
    const text =
      status.opens !== undefined
        ? status.maybePrefetch
          ? t('Öffnen-Verfolgung – evtl. nur Vorabladen durch Apple Mail')
          : t('Öffnen-Verfolgung ({n}× geöffnet)', { n: status.opens })
        : t('Gelesen am {date} von {names}', { date: date(status.read), names: status.readBy.join(', ') });
    return { ticks: '✓✓', text };
  }
  if (status.delivered) return { ticks: '✓', text: t('Zugestellt am {date} – noch keine Lesebestätigung', { date: date(status.delivered) }) };
  if (status.notReadBy.length > 0) return { ticks: '', text: t('Ungelesen gelöscht von {names}', { names: status.notReadBy.join(', ') }) };
  return undefined;
}

/** The ticks beside a sent row's date, with their text as label and tooltip. */
export function ReceiptTicks({ status }: { status: ReceiptStatus | undefined }) {
  const shown = status && receiptTicks(status);
  if (!shown) return null;
  return (
    <span className="msg-receipt" title={shown.text} aria-label={shown.text} data-testid="receipt-ticks">
      {shown.ticks || '✗'}
    </span>
  );
}
