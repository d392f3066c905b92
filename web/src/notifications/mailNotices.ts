/**
 * New-mail notices and the digest of held mail for one main screen, without
 * React (`useMailNotifications` wires it to the store and the page). The
 * first result of the new-mail watch is the baseline: mail that was there
 * before is never announced. With "mailNotify" = "important" only mail with
 * a reason is announced; the rest is counted and reported at 9, 12, 15 and
 * 18 o'clock. Due mail reminders and reply reminders are not announced here:
 * the reminder window's state (`reminders/`) announces every due item once,
 * in the mode the user chose there, and a second notice with a second sound
 * would announce the same reminder twice.
 */
import type { MailMessage } from '../store/types.ts';
import { mailReasons, type MailReasonContext } from './importance.ts';

export const DIGEST_HOURS: readonly number[] = [9, 12, 15, 18];

export interface NoticeOptions {
  body?: string;
  tag?: string;
  silent?: boolean;
  onClick?: () => void;
}

export interface MailNoticeEnv {
  getPref(name: 'mailNotify'): string;
  permission(): string;
  showNotification(title: string, options: NoticeOptions): void;
  playMessageSound(): void;
  recordValue(kind: string, n: number): void;
  /** The page is visible and has the focus. */
  inForeground(): boolean;
  /** The context of `mailReasons` now (own addresses, contacts, lists). */
  reasonContext(): MailReasonContext;
  ownAddresses(): readonly string[];
  selectMail(message: MailMessage): void;
  openToday(): void;
  t(text: string, vars?: Record<string, unknown>): string;
}

function senderLabel(message: MailMessage): string {
  return message.from.name.trim() || message.from.address;
}

export class MailNotices {
  private seen: Set<string> | undefined;
  /** New mail held back since the last digest. */
  held = 0;
  private readonly digestSlots = new Set<string>();

  constructor(private readonly env: MailNoticeEnv) {}

  private subject(message: MailMessage): string {
    return message.subject.trim() || this.env.t('(kein Betreff)');
  }

  /** One result of the watch over unread inbox mail received since the screen was mounted. */
  newMail(messages: readonly MailMessage[]): void {
    if (!this.seen) {
      this.seen = new Set(messages.map((message) => message.id));
      return;
    }
    const own = new Set(this.env.ownAddresses().map((address) => address.trim().toLowerCase()));
    const fresh = messages.filter((message) => !this.seen!.has(message.id) && !own.has(message.from.address.trim().toLowerCase()));
    for (const message of messages) this.seen.add(message.id);
    if (fresh.length === 0) return;
    const mode = this.env.getPref('mailNotify');
    let announce = fresh;
    if (mode === 'important') {
      const context = this.env.reasonContext();
      announce = fresh.filter((message) => mailReasons(message, context).length > 0);
      const heldNow = fresh.length - announce.length;
      if (heldNow > 0) {
        this.held += heldNow;
        this.env.recordValue('notifyHeld', heldNow);
      }
    }
    if (announce.length === 0) return;
    this.env.playMessageSound();
    if (mode === 'off' || this.env.permission() !== 'granted' || this.env.inForeground()) return;
    const first = announce[0]!;
    const onClick = () => this.env.selectMail(first);
    if (announce.length === 1) {
      this.env.showNotification(senderLabel(first), { body: this.subject(first), tag: 'new-mail', onClick });
    } else {
      const body = announce.slice(0, 3).map((message) => senderLabel(message) + ': ' + this.subject(message)).join('\n');
      this.env.showNotification(this.env.t('{n} neue Mails', { n: announce.length }), { body, tag: 'new-mail', onClick });
    }
  }

  /** The minute check of the digest slots. */
  digest(now: Date): void {
    const hour = now.getHours();
    if (!DIGEST_HOURS.includes(hour)) return;
    const slot = now.getFullYear() + '-' + (now.getMonth() + 1) + '-' + now.getDate() + ' ' + hour;
    if (this.digestSlots.has(slot)) return;
    this.digestSlots.add(slot);
    if (this.held <= 0 || this.env.getPref('mailNotify') !== 'important') return;
    const count = this.held;
    this.held = 0;
    if (this.env.permission() !== 'granted') return;
    this.env.showNotification(this.env.t('{n} weitere Mails', { n: count }), {
      body: this.env.t('Gesammelt seit der letzten Zusammenfassung – Newsletter, Verteiler und Unbekannte.'),
      tag: 'mail-digest',
      onClick: () => this.env.openToday(),
    });
  }
}
