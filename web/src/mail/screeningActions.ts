/**
 * The main screen's sender decisions and phishing report: each asks where
 * it must, runs the engine operation and shows one toast whose undo takes
 * the operation back. Kept out of MailApp so the reader's button, the "Neue
 * Absender" group and the tests share one flow.
 */
import { ask } from '../ui/dialogs.tsx';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import { getSetting } from '../core/prefs.ts';
import type { Notify } from '../ui/toasts.tsx';
import type { PhishingReport } from '../store/screening.ts';
import type { UndoHandle } from '../store/connector.ts';
import type { MailMessage } from '../store/types.ts';
import { phishingReportFor } from './phishingReport.ts';

export interface ScreeningActionEngine {
  setSenderStatus(addresses: string[], status: 'accepted' | 'blocked'): Promise<UndoHandle>;
  reportPhishing(message: MailMessage, report?: PhishingReport): Promise<UndoHandle>;
}

export interface ScreeningActionDeps {
  engine: ScreeningActionEngine;
  notify: Notify;
  /** The own address named in the report mail. */
  me: string;
  /** Called before a decision takes the selected mail out of the list. */
  beforeRemoval?: (message: MailMessage) => void;
}

function whoOf(addresses: readonly string[]): string {
  const distinct = [...new Set(addresses.map((a) => a.trim().toLowerCase()).filter((a) => a !== ''))];
  return distinct.length === 1 ? distinct[0]! : t('Absender: {n}', { n: distinct.length });
}

/** Accepts or blocks senders; the toast's undo restores the former decisions and brings moved mail back. */
export async function decideSenders(deps: ScreeningActionDeps, addresses: string[], status: 'accepted' | 'blocked'): Promise<void> {
  const who = whoOf(addresses);
  try {
    const handle = await deps.engine.setSenderStatus(addresses, status);
    deps.notify(status === 'accepted' ? t('{who} angenommen', { who }) : t('{who} blockiert – Mails gehen in „Junk-E-Mail“', { who }), () => void handle.undo());
  } catch (err) {
    deps.notify(errorMessage(err), undefined, undefined, { tone: 'error' });
  }
}

function receivedText(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? iso : date.toLocaleString(uiLocale, { dateStyle: 'medium', timeStyle: 'short' });
}

/**
 * "Phishing melden": asks first, then blocks the sender and moves the mail
 * to the trash; with "it-report-address" set the original goes to that
 * address as an attachment. Answers whether the report was made.
 */
export async function reportPhishingFlow(deps: ScreeningActionDeps, message: MailMessage): Promise<boolean> {
  const confirmed = await ask({
    message: t('Diese Mail als Phishing melden? Der Absender wird blockiert, die Mail kommt in „Gelöschte Elemente“. Klicken Sie keine Links darin an.'),
    confirmLabel: t('Als Phishing melden'),
    cancelLabel: t('Abbrechen'),
    danger: true,
  });
  if (!confirmed) return false;
  const report = phishingReportFor(message, getSetting('it-report-address'), deps.me, receivedText);
  const who = whoOf([message.from?.address ?? '']);
  deps.beforeRemoval?.(message);
  try {
    const handle = await deps.engine.reportPhishing(message, report);
    deps.notify(
      report
        ? t('Als Phishing gemeldet und an {it} geschickt – {who} ist blockiert', { it: report.to, who })
        : t('Als Phishing gemeldet – {who} ist blockiert', { who }),
      () => void handle.undo(),
    );
    return true;
  } catch (err) {
    deps.notify(errorMessage(err), undefined, undefined, { tone: 'error' });
    return false;
  }
}
