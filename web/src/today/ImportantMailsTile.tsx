/**
 * The Today tile "Wichtige Mails": the unread inbox mails that matter, with
 * the reasons why, one row per sender. CRM customers are asked for at most
 * 20 new senders per page load (the answers are kept for the page); a mail
 * whose sender fails the fraud checks is never listed.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useMemo, useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { readSenderImportance, setSenderImportance, IMPORTANCE_EVENT } from '../core/senderImportance.ts';
import { Avatar } from '../mail/Avatar.tsx';
import { laterPresets, toastDate } from '../mail/actions/presets.ts';
import { fraudHints } from '../mailtext/fraud.ts';
import type { Services } from '../services/contracts.ts';
import type { MailMessage } from '../store/types.ts';
import { contextMenuProps } from '../ui/contextMenu.tsx';
import { importantRows, mailReasons, MAIL_REASON_LABELS, type ImportantRow } from './rules.ts';
import { Tile } from './Tile.tsx';

const CUSTOMER_ASKS = 20;
const askedCustomers = new Map<string, boolean>();

export interface ImportantMailsTileProps {
  services: Services;
  important: ImportantMails;
  now: number;
  onOpenMail(message: MailMessage): void;
  onNotice(text: string, undo?: () => void): void;
}

function useImportance() {
  const [value, setValue] = useState(readSenderImportance);
  useEffect(() => {
    const update = () => setValue(readSenderImportance());
    window.addEventListener(IMPORTANCE_EVENT, update);
    window.addEventListener('storage', update);
    return () => {
      window.removeEventListener(IMPORTANCE_EVENT, update);
      window.removeEventListener('storage', update);
    };
  }, []);
  return value;
}

export interface ImportantMails {
  /** The unread inbox mails, undefined while they load. */
  unread: MailMessage[] | undefined;
  /** The tile's rows: one per sender, best first. */
  rows: ImportantRow[];
  /** Every unread mail with a reason and without a fraud hint (the AI tile's digest). */
  mails: MailMessage[] | undefined;
  /** The senders marked important, read once for the rows and the tile's undo. */
  vip: ReadonlySet<string>;
}

/** The important unread mails, read live; the Today view shares them between its tiles. */
export function useImportantMails(services: Services, me: readonly string[], now: number, online: boolean): ImportantMails {
  const { db, crm } = services;
  const data = useLiveQuery(async () => {
    const inboxes = (await db.getFolders()).filter((f) => f.role === 'inbox').map((f) => f.id);
    const unread = (await db.messages.where('folderId').anyOf(inboxes).toArray()).filter((m) => !m.isRead);
    const contacts = new Set((await db.contacts.toArray()).flatMap((c) => (c as { emails?: string[] }).emails ?? []).map((a) => a.toLowerCase()));
    return { unread, contacts };
  }, [db]);
  const importance = useImportance();
  const [customers, setCustomers] = useState<ReadonlySet<string>>(() => new Set([...askedCustomers].filter(([, yes]) => yes).map(([a]) => a)));

  // CRM customers: up to 20 senders not asked before in this page.
  useEffect(() => {
    if (!crm?.findContact || !online || !data) return;
    const fresh = [...new Set(data.unread.map((m) => m.from.address.toLowerCase()))].filter((a) => a && !askedCustomers.has(a)).slice(0, CUSTOMER_ASKS);
    let live = true;
    for (const address of fresh) {
      askedCustomers.set(address, false);
      crm.findContact(address).then(
        (contact) => {
          if (!contact) return;
          askedCustomers.set(address, true);
          if (live) setCustomers((current) => new Set([...current, address]));
        },
        () => undefined,
      );
    }
    return () => {
      live = false;
    };
  }, [crm, online, data]);

  return useMemo(() => {
    if (!data) return { unread: undefined, rows: [], mails: undefined, vip: importance.vip };
    const known = [...data.contacts].map((address) => ({ name: '', address }));
    const facts = { me, contacts: data.contacts, customers, now, vip: importance.vip, muted: importance.muted };
    const suspicious = (m: MailMessage) => fraudHints({ from: { name: m.from.name ?? '', address: m.from.address }, known, own: me }).length > 0;
    const mails = data.unread.filter((m) => mailReasons(m, facts).length > 0 && !suspicious(m));
    return { unread: data.unread, rows: importantRows(data.unread, facts, suspicious).slice(0, 6), mails, vip: importance.vip };
  }, [data, me, customers, now, importance]);
}

export function ImportantMailsTile({ services, important, now, onOpenMail, onNotice }: ImportantMailsTileProps) {
  const { engine } = services;
  const { unread, rows, vip } = important;

  const unhighlight = (message: MailMessage) => {
    const address = message.from.address;
    const name = message.from.name || address;
    const before = vip.has(address.toLowerCase()) ? true : null;
    setSenderImportance(address, false);
    onNotice(t('{name} wird nicht mehr hervorgehoben.', { name }), () => setSenderImportance(address, before));
  };
  const act = (work: Promise<unknown>, notice: string, undo?: () => void) =>
    void work.then(
      () => onNotice(notice, undo),
      (err: unknown) => onNotice(errorMessage(err)),
    );
  const menu = (message: MailMessage) => [
    { id: 'open', label: t('Öffnen'), run: () => onOpenMail(message) },
    !message.isRead && { id: 'read', label: t('Als gelesen markieren'), run: () => act(engine.setRead(message, true), t('Als gelesen markiert'), () => void engine.setRead(message, false)) },
    {
      id: 'snooze',
      label: t('Zurückstellen'),
      submenu: laterPresets(new Date(now)).map((preset) => ({
        id: preset.id,
        label: t(preset.label),
        detail: preset.detail,
        run: () =>
          void engine.snooze(message, preset.at).then(
            (handle) => onNotice(t('Erinnerung am {date}', { date: toastDate(preset.at) }), () => void handle.undo()),
            (err: unknown) => onNotice(errorMessage(err)),
          ),
      })),
    },
    {
      id: 'archive',
      label: t('Archivieren'),
      run: () =>
        void engine.archive(message).then(
          (handle) => (handle ? onNotice(t('Archiviert'), () => void handle.undo()) : onNotice(t('{action} ist für diesen Ordner nicht möglich', { action: t('Archivieren') }))),
          (err: unknown) => onNotice(errorMessage(err)),
        ),
    },
    { id: 'unhighlight', label: t('{name} nicht mehr hervorheben', { name: message.from.name || message.from.address }), run: () => unhighlight(message) },
  ];

  return (
    <Tile title={t('Wichtige Mails')} slot={2} count={<span className="today-count">{t('{n} ungelesen', { n: unread?.length ?? 0 })}</span>}>
      {unread && rows.length === 0 && <p className="today-empty">{t('Nichts Dringendes – nur Newsletter und Verteiler ungelesen.')}</p>}
      <ul className="today-list">
        {rows.map(({ message, reasons, more }) => {
          const name = message.from.name || message.from.address;
          return (
            <li key={message.id} className="today-row" tabIndex={0} {...contextMenuProps(() => menu(message), { title: message.subject || t('(kein Betreff)') })}>
              <Avatar name={message.from.name} email={message.from.address} />
              <button type="button" className="today-main today-open" onClick={() => onOpenMail(message)}>
                <span className="today-sender">{name}</span>
                <span className="today-subject">{message.subject || t('(kein Betreff)')}</span>
                <span className="today-chips">
                  {reasons.map((reason) => (
                    <span key={reason} className="chip">
                      {t(MAIL_REASON_LABELS[reason])}
                    </span>
                  ))}
                  {more > 0 && <span className="chip">{t('+{n} weitere', { n: more })}</span>}
                </span>
              </button>
              <button type="button" className="icon-button" aria-label={t('{name} nicht mehr hervorheben', { name })} title={t('{name} nicht mehr hervorheben', { name })} onClick={() => unhighlight(message)}>
                ×
              </button>
            </li>
          );
        })}
      </ul>
    </Tile>
  );
}
