/**
 * The rail's "Erinnerungen": every mail the user asked to see again (a
 * reminder, a sent mail awaiting its answer, a snoozed mail), one entry per
 * mail, grouped by when it is due. The view keeps nothing of its own: the
 * three lists are live queries of the store, so moving or clearing an entry
 * here (or anywhere else) shows at once.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import { ReminderPicker } from '../keyboard/timePickers.tsx';
import { Avatar } from '../mail/Avatar.tsx';
import { laterPresets } from '../mail/actions/presets.ts';
import type { Services } from '../services/contracts.ts';
import { reminderDue, replyReminderDue } from '../store/marks.ts';
import type { MailMessage } from '../store/types.ts';
import './reminders.css';

export type ReminderEntryKind = 'reminder' | 'reply' | 'snooze';

export interface ReminderEntry {
  m: MailMessage;
  time: string;
  kind: ReminderEntryKind;
  note?: string;
}

export const KIND_LABELS: Record<ReminderEntryKind, string> = { reminder: 'Erinnerung', reply: 'Antwort erwartet', snooze: 'Zurückgestellt' };
export const GROUPS = ['Fällig', 'Heute', 'Diese Woche', 'Später'] as const;
export type ReminderGroup = (typeof GROUPS)[number];

/** One entry per mail: its reminder, else its reply reminder, else its snooze; earliest first. */
export function reminderEntries(withReminder: readonly MailMessage[], withReply: readonly MailMessage[], snoozed: readonly MailMessage[]): ReminderEntry[] {
  const byId = new Map<string, ReminderEntry>();
  for (const m of snoozed) if (m.snoozedUntil) byId.set(m.id, { m, time: m.snoozedUntil, kind: 'snooze' });
  for (const m of withReply) if (m.replyReminderAt) byId.set(m.id, { m, time: m.replyReminderAt, kind: 'reply' });
  for (const m of withReminder) {
    if (m.reminderAt) byId.set(m.id, { m, time: m.reminderAt, kind: 'reminder', ...(m.reminderNote ? { note: m.reminderNote } : {}) });
  }
  return [...byId.values()].sort((a, b) => (a.time < b.time ? -1 : a.time > b.time ? 1 : 0));
}

export function reminderGroup(time: string, now: number): ReminderGroup {
  const at = Date.parse(time);
  if (!(at > now)) return 'Fällig';
  const end = new Date(now);
  end.setHours(23, 59, 59, 999);
  if (at <= end.getTime()) return 'Heute';
  if (at - now <= 7 * 86_400_000) return 'Diese Woche';
  return 'Später';
}

export interface RemindersViewProps {
  services: Pick<Services, 'db' | 'engine'>;
  now: number;
  onNotice: (text: string) => void;
  onOpen: (message: MailMessage) => void;
}

export function RemindersView({ services, now, onNotice, onOpen }: RemindersViewProps) {
  const { db, engine } = services;
  const entries = useLiveQuery(async () => {
    const [withReminder, withReply, snoozed] = await Promise.all([db.listReminders(), db.listReplyReminders(), db.listSnoozed()]);
    return reminderEntries(withReminder, withReply, snoozed);
  }, [db]);

  const run = (work: Promise<unknown>, notice: string) =>
    void work.then(
      () => onNotice(notice),
      (err: unknown) => onNotice(errorMessage(err)),
    );
  const done = (entry: ReminderEntry) =>
    run(
      entry.kind === 'reminder' ? engine.setReminder(entry.m, null) : entry.kind === 'reply' ? engine.setReplyReminder(entry.m, null) : engine.snooze(entry.m, null),
      t('Erinnerung erledigt'),
    );
  const move = (entry: ReminderEntry, at: Date, note: string) => {
    const kept = note.trim() || entry.note;
    run(kept ? engine.setReminder(entry.m, at, kept) : engine.setReminder(entry.m, at), t('Erinnerung verschoben'));
  };

  if (entries === undefined) return <section className="reminders-view"><h2>{t('Erinnerungen')}</h2><p>{t('Wird geladen …')}</p></section>;
  const groups = GROUPS.map((group) => ({ group, list: entries.filter((entry) => reminderGroup(entry.time, now) === group) })).filter((g) => g.list.length > 0);
  const format = new Intl.DateTimeFormat(uiLocale, { dateStyle: 'full', timeStyle: 'short' });
  return (
    <section className="reminders-view">
      <h2>{t('Erinnerungen')}</h2>
      {entries.length === 0 && (
        <div className="reminders-empty">
          <p>{t('Keine Erinnerungen.')}</p>
          <p>{t('Tipp: Wählen Sie eine Mail und klicken Sie auf „Erinnern“, um sie zur richtigen Zeit wieder nach oben zu holen.')}</p>
        </div>
      )}
      {groups.map(({ group, list }) => (
        <section key={group} className="reminders-group" aria-label={t(group)}>
          <h3 className={group === 'Fällig' ? 'reminders-due' : undefined}>
            {t(group)} ({list.length})
          </h3>
          <ul>
            {list.map((entry) => {
              const passed = entry.kind === 'reminder' ? reminderDue(entry.m, now) : entry.kind === 'reply' ? replyReminderDue(entry.m, now) : false;
              const sender = entry.m.from.name || entry.m.from.address;
              return (
                <li key={entry.m.id} className="reminders-row">
                  <Avatar name={entry.m.from.name} email={entry.m.from.address} />
                  <button type="button" className="reminders-open" title={t('Mail öffnen')} onClick={() => onOpen(entry.m)}>
                    <span className="reminders-subject">{entry.m.subject || t('(kein Betreff)')}</span>
                    <span className="reminders-sender">{sender}</span>
                    {entry.note && <span className="reminders-note">{entry.note}</span>}
                  </button>
                  <span className={passed ? 'reminders-kind reminders-warn' : 'reminders-kind'}>{t(KIND_LABELS[entry.kind])}</span>
                  <span className="reminders-time">{format.format(new Date(entry.time))}</span>
                  <ReminderPicker
                    label={t('Verschieben')}
                    title={t('Erinnerung auf einen anderen Zeitpunkt verschieben')}
                    options={laterPresets(new Date(now)).map((p) => ({ id: p.id, label: t(p.label), at: p.at }))}
                    onPick={(at, note) => move(entry, at, note)}
                  />
                  <button type="button" onClick={() => done(entry)}>
                    {t('Erledigt')}
                  </button>
                </li>
              );
            })}
          </ul>
        </section>
      ))}
    </section>
  );
}
