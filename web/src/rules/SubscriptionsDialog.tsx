/**
 * "Abos und Newsletter": the senders that write automatically, most mails
 * first, with what the user can do about each: unsubscribe (the reader's
 * one-click helper: "Abgemeldet" only on a 2xx answer of the desktop's
 * HTTPS fetch), archive all, sweep, sort into "Newsletter" from now on, or
 * mark as no advertising. A bulk bar runs one action over checked senders.
 */
import { useEffect, useMemo, useState } from 'react';
import { ADVERTISING, CLASS_LABELS, type ClassContext } from '../classification/classify.ts';
import { AUTOARCHIVE_KEY, undoAllHandles } from '../classification/adCleanup.ts';
import { FEEDBACK_KEY, readFeedback, setSenderClass } from '../classification/feedback.ts';
import { ask } from '../ui/dialogs.tsx';
import { Modal } from '../ui/Modal.tsx';
import './rules.css';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import { readStorage, writeStorage } from '../core/syncedKeys.ts';
import { showValueMoment } from '../ui/toasts.tsx';
import { recordValue } from '../core/valueCounters.ts';
import { unsubscribeFromList } from '../mail/reader/unsubscribe.ts';
import type { Services } from '../services/contracts.ts';
import type { UndoHandle } from '../store/connector.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';
import { newsletterSenders, type NewsletterSender } from './newsletters.ts';

export interface SubscriptionsDialogProps {
  services: Services;
  folders: readonly MailFolder[];
  corresponded: readonly string[] | ReadonlySet<string>;
  onClose: () => void;
  onNotice: (text: string, undo?: () => void) => void;
  onSweep: (message: MailMessage) => void;
}

const DAY = 86_400_000;
type Filter = 'ads' | 'all';

function day(iso: string): string {
  const ms = Date.parse(iso);
  return Number.isFinite(ms) ? new Date(ms).toLocaleDateString(uiLocale, { day: '2-digit', month: '2-digit', year: 'numeric' }) : '';
}

export function SubscriptionsDialog({ services, folders, corresponded, onClose, onNotice, onSweep }: SubscriptionsDialogProps) {
  const { engine, db, account } = services;
  const [opened] = useState(() => Date.now());
  const [data, setData] = useState<{ senders: NewsletterSender[]; byId: Map<string, MailMessage> } | undefined>(undefined);
  const [filter, setFilter] = useState<Filter>('ads');
  const [checked, setChecked] = useState<ReadonlySet<string>>(new Set());
  const [handled, setHandled] = useState<ReadonlyMap<string, string>>(new Map());
  const [busy, setBusy] = useState(false);
  const [autoArchive, setAutoArchive] = useState(() => readStorage(AUTOARCHIVE_KEY) === 'on');

  useEffect(() => {
    let alive = true;
    void (async () => {
      const messages = await engine.inboxMessages();
      const contacts = new Set<string>();
      for (const contact of await db.contacts.toArray()) for (const e of Array.isArray(contact.emails) ? (contact.emails as unknown[]) : []) if (typeof e === 'string') contacts.add(e.trim().toLowerCase());
      const me = [account.address, ...services.sharedAccounts.map((a) => a.address)].filter((a): a is string => typeof a === 'string' && a !== '');
      const context: ClassContext = { me: new Set(me.map((a) => a.toLowerCase())), contacts, corresponded: new Set([...corresponded].map((a) => a.toLowerCase())), feedback: readFeedback(readStorage(FEEDBACK_KEY)) };
      const senders = newsletterSenders(messages, { me, corresponded, classContext: context });
      if (alive) setData({ senders, byId: new Map(messages.map((m) => [m.id, m])) });
    })().catch(() => alive && setData({ senders: [], byId: new Map() }));
    return () => {
      alive = false;
    };
  }, [engine, db, account.address, services.sharedAccounts, corresponded]);

  const ads = useMemo(() => (data?.senders ?? []).filter((s) => s.mailClass !== undefined && ADVERTISING.has(s.mailClass)), [data]);
  const shown = filter === 'ads' ? ads : (data?.senders ?? []);
  const newest = (s: NewsletterSender) => data?.byId.get(s.latestId);
  const mark = (address: string, text: string) => setHandled((m) => new Map(m).set(address, text));
  const senderName = (s: NewsletterSender) => s.name || s.address;

  const offerAutoArchive = (n: number, startedAt: number) => {
    if (n < 10 || readStorage(AUTOARCHIVE_KEY) === 'on') return;
    const s = Math.max(1, Math.round((Date.now() - startedAt) / 1000));
    showValueMoment({
      id: 'ads-cleaned-first',
      text: t('{n} Mails in {s} Sekunden aufgeräumt. Gelesene Werbung künftig automatisch nach 30 Tagen archivieren?', { n, s }),
      action: { label: t('Ja, automatisch'), run: () => switchAutoArchive(true) },
    });
  };
  const switchAutoArchive = (on: boolean) => {
    writeStorage(AUTOARCHIVE_KEY, on ? 'on' : null);
    setAutoArchive(on);
  };

  const archiveAll = async (s: NewsletterSender): Promise<UndoHandle[]> => {
    const handles: UndoHandle[] = [];
    for (const id of s.messageIds) {
      const row = await db.getMessage(id);
      if (!row) continue;
      const handle = await engine.archive(row);
      if (handle) handles.push(handle);
    }
    mark(s.address, t('{n} archiviert', { n: handles.length }));
    if (handles.length > 0) recordValue(s.mailClass && ADVERTISING.has(s.mailClass) ? 'adsCleaned' : 'swept', handles.length);
    return handles;
  };

  const unsubscribe = async (s: NewsletterSender, bulk: boolean) => {
    const message = newest(s);
    const body = message ? await engine.loadBody(message) : undefined;
    const name = senderName(s);
    if (!body?.unsubscribe || !(body.unsubscribe.url || body.unsubscribe.mailto)) {
      onNotice(t('{sender} bietet keine Abmeldung per Klick an – bitte den Abmelde-Link unten in einer Mail nutzen.', { sender: name }));
      return;
    }
    const result = await unsubscribeFromList(body.unsubscribe, bulk ? {} : { confirm: () => ask({ message: t('Von „{sender}“ abmelden? Sie erhalten dann keine weiteren Mails dieser Liste.', { sender: name }), confirmLabel: t('Abmelden') }) });
    if (result === 'unsubscribed') {
      mark(s.address, t('Abgemeldet'));
      recordValue('unsubscribed', 1);
      onNotice(t('Abgemeldet von „{sender}“.', { sender: name }));
    } else if (result === 'sent') {
      mark(s.address, t('Abmeldung gesendet'));
      onNotice(t('Abmeldung an „{sender}“ gesendet.', { sender: name }));
    } else if (result === 'opened') mark(s.address, t('Abmeldung geöffnet'));
  };

  const sortAway = async (s: NewsletterSender) => {
    const message = newest(s);
    if (!message) return;
    const stored = await db.getAccountFolders(message.accountId);
    const own = stored.length > 0 ? stored : folders.filter((f) => f.accountId === message.accountId);
    const folder = own.find((f) => f.name.trim().toLowerCase() === 'newsletter') ?? (await engine.createFolder(message.accountId, 'Newsletter'));
    const n = s.messageIds.filter((id) => data?.byId.get(id)?.accountId === message.accountId).length;
    await engine.rules.createRule(message.accountId, { name: t('Newsletter: {sender}', { sender: s.address }), fromContains: [s.address], moveToFolderId: folder.id, enabled: true });
    mark(s.address, t('Kommt künftig in „Newsletter“'));
    onNotice(t('Regel angelegt: {sender} → „Newsletter“ ({n} Mails verschoben)', { sender: s.address, n }));
  };

  const noAds = (s: NewsletterSender) => {
    setSenderClass(s.address, 'ok');
    mark(s.address, t('Keine Werbung – bleibt im Posteingang'));
  };

  const runFor = async (list: NewsletterSender[], work: (s: NewsletterSender) => Promise<void>) => {
    setBusy(true);
    try {
      for (const s of list) {
        try {
          await work(s);
        } catch (err) {
          onNotice(errorMessage(err));
        }
      }
    } finally {
      setBusy(false);
    }
  };
  const archiveFlow = async (list: NewsletterSender[]) => {
    const startedAt = Date.now();
    const all: UndoHandle[] = [];
    await runFor(list, async (s) => {
      const handles = await archiveAll(s);
      all.push(...handles);
      if (list.length === 1) onNotice(t('{n} Mails von {sender} archiviert', { n: handles.length, sender: senderName(s) }), handles.length > 0 ? () => void undoAllHandles(handles)() : undefined);
    });
    if (list.length > 1 && all.length > 0) onNotice(t('{n} Mails archiviert', { n: all.length }), () => void undoAllHandles(all)());
    offerAutoArchive(all.length, startedAt);
  };

  const selected = shown.filter((s) => checked.has(s.address) && !handled.has(s.address));
  const recent = (s: NewsletterSender) => s.messageIds.filter((id) => Date.parse(data?.byId.get(id)?.receivedAt ?? '') >= opened - 30 * DAY).length;

  return (
    <Modal title={t('Abos und Newsletter')} onClose={onClose} wide className="subscriptions-dialog">
      <p>{t('Absender, die regelmäßig automatisch schreiben – die meisten zuerst. Was Sie kaum lesen, können Sie abbestellen oder künftig wegsortieren.')}</p>
      <div role="tablist" className="subscriptions-filter">
        <button type="button" role="tab" aria-selected={filter === 'ads'} onClick={() => setFilter('ads')}>
          {t('Werbung und Newsletter ({n})', { n: ads.length })}
        </button>
        <button type="button" role="tab" aria-selected={filter === 'all'} onClick={() => setFilter('all')}>
          {t('Alle automatischen Absender ({n})', { n: data?.senders.length ?? 0 })}
        </button>
      </div>
      {selected.length > 0 && (
        <div className="subscriptions-bulk" role="toolbar">
          <span>{t('Ausgewählt: {n}', { n: selected.length })}</span>
          <button
            type="button"
            disabled={busy}
            onClick={async () => {
              const sure = await ask({ message: t('Von {n} Absendern abmelden? Wo es per Klick geht, sofort – sonst öffnet sich die Abmeldeseite.', { n: selected.length }), confirmLabel: t('Von allen abmelden') });
              if (sure) await runFor(selected, (s) => unsubscribe(s, true));
              setChecked(new Set());
            }}
          >
            {t('Abmelden')}
          </button>
          <button type="button" disabled={busy} onClick={() => void archiveFlow(selected).then(() => setChecked(new Set()))}>
            {t('Alle archivieren')}
          </button>
          <button type="button" disabled={busy} title={t('Regel: Mails dieser Absender künftig in den Ordner „Newsletter“')} onClick={() => void runFor(selected, sortAway).then(() => setChecked(new Set()))}>
            {t('Künftig wegsortieren')}
          </button>
        </div>
      )}
      {data === undefined ? (
        <p>{t('Wird geladen …')}</p>
      ) : shown.length === 0 ? (
        <p>{t('Keine Newsletter oder Werbung im Posteingang gefunden.')}</p>
      ) : (
        <ul className="subscriptions-list">
          {shown.map((s) => {
            const done = handled.get(s.address);
            const message = newest(s);
            return (
              <li key={s.address} data-sender={s.address}>
                {!done && (
                  <input
                    type="checkbox"
                    aria-label={senderName(s)}
                    checked={checked.has(s.address)}
                    onChange={(e) =>
                      setChecked((c) => {
                        const next = new Set(c);
                        if (e.target.checked) next.add(s.address);
                        else next.delete(s.address);
                        return next;
                      })
                    }
                  />
                )}
                <strong>{senderName(s)}</strong> {s.mailClass && <span className="class-chip">{t(CLASS_LABELS[s.mailClass])}</span>} <span>{s.address}</span>
                <br />
                <span>
                  {t('{n} Mails · {pct} % gelesen · zuletzt {date}', { n: s.count, pct: Math.round(s.readRatio * 100), date: day(s.lastAt) })}
                  {' · ' + t('{n} in den letzten 30 Tagen', { n: recent(s) })}
                </span>
                <br />
                {done ? (
                  <span role="status">{'✓ ' + done}</span>
                ) : (
                  <span className="subscriptions-actions">
                    <button type="button" disabled={busy} onClick={() => void runFor([s], (x) => unsubscribe(x, false))}>
                      {t('Abmelden')}
                    </button>
                    <button type="button" disabled={busy} onClick={() => void archiveFlow([s])}>
                      {t('Alle archivieren')}
                    </button>
                    <button type="button" disabled={busy || !message} title={t('Nur die neueste behalten oder ältere als N Tage wegräumen – auch als Regel')} onClick={() => message && onSweep(message)}>
                      {t('Aufräumen …')}
                    </button>
                    <button type="button" disabled={busy} title={t('Regel: Mails dieses Absenders künftig in den Ordner „Newsletter“')} onClick={() => void runFor([s], sortAway)}>
                      {t('Künftig wegsortieren')}
                    </button>
                    <button type="button" disabled={busy} title={t('Mails dieses Absenders künftig nicht mehr als Werbung behandeln')} onClick={() => noAds(s)}>
                      {t('Keine Werbung')}
                    </button>
                  </span>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <label className="rule-check">
        <input type="checkbox" checked={autoArchive} onChange={(e) => switchAutoArchive(e.target.checked)} /> {t('Gelesene Werbung nach 30 Tagen automatisch archivieren')}
      </label>
      <p className="rule-note">{t('Nur eindeutig erkannte Werbung und Newsletter; angeheftete und gekennzeichnete Mails bleiben. Einmal am Tag, mit Rückgängig.')}</p>
      <div className="dialog-buttons">
        <button type="button" onClick={onClose}>
          {t('Schließen')}
        </button>
      </div>
    </Modal>
  );
}
