/**
 * The draft status beside the composer's buttons: what the user is told
 * about where the text lies right now, with the tooltip that explains it.
 */
import { t } from '../../core/i18n.ts';

export type DraftStatus =
  | { kind: 'idle' }
  | { kind: 'saving' }
  | { kind: 'saved'; at: Date }
  | { kind: 'stored' }
  | { kind: 'local'; reason: 'offline' | 'error' | 'unsupported' };

export const TEXT_SAVING = 'Wird gespeichert …';
export const TEXT_SAVED = 'Gespeichert · {time}';
export const TEXT_STORED = 'In „Entwürfe“ gespeichert';
export const TEXT_LOCAL_OFFLINE = 'Offline – auf diesem Gerät gespeichert';
export const TEXT_LOCAL = 'Auf diesem Gerät gespeichert';
export const TIP_SERVER =
  'Der Entwurf liegt im Ordner „Entwürfe“ – auch auf Ihren anderen Geräten. Schließen behält ihn, „Verwerfen“ löscht ihn.';
export const TIP_OFFLINE = 'Offline – der Entwurf wird in „Entwürfe“ abgelegt, sobald eine Verbindung besteht.';
export const TIP_ERROR =
  'Der Entwurf konnte gerade nicht in „Entwürfe“ abgelegt werden – er ist auf diesem Gerät sicher und wird erneut versucht.';
export const TIP_UNSUPPORTED = 'Dieses Postfach speichert Entwürfe nur auf diesem Gerät.';

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** Hour and minute today, else day.month and hour:minute. */
export function savedTime(at: Date, now: Date): string {
  const clock = `${two(at.getHours())}:${two(at.getMinutes())}`;
  return at.toDateString() === now.toDateString() ? clock : `${at.getDate()}.${at.getMonth() + 1}. ${clock}`;
}

export interface StatusView {
  text: string;
  tooltip?: string;
  tick: boolean;
}

export function draftStatusView(status: DraftStatus, now: Date = new Date()): StatusView {
  switch (status.kind) {
    case 'idle':
      return { text: '', tick: false };
    case 'saving':
      return { text: t(TEXT_SAVING), tick: false };
    case 'saved':
      return { text: t(TEXT_SAVED, { time: savedTime(status.at, now) }), tooltip: t(TIP_SERVER), tick: true };
    case 'stored':
      return { text: t(TEXT_STORED), tooltip: t(TIP_SERVER), tick: true };
    case 'local':
      return status.reason === 'offline'
        ? { text: t(TEXT_LOCAL_OFFLINE), tooltip: t(TIP_OFFLINE), tick: false }
        : { text: t(TEXT_LOCAL), tooltip: t(status.reason === 'error' ? TIP_ERROR : TIP_UNSUPPORTED), tick: false };
  }
}
