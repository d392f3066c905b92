/**
 * The Today tile "Verpasste Anrufe": the calls of the caller-ID service
 * (loaded at once and every minute) that nobody returned since the missed
 * window began, one entry per caller, with a call-back button and, when a
 * contact has the number or the name, a mail button. Shown while a pairing
 * exists or in the demo mailbox, whose example calls stand in for real ones.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useMemo, useState } from 'react';
import type { PhoneCall } from '../chat/model/callerId.ts';
import { phoneClient } from '../chat/model/phone.ts';
import { appActions, copyText } from '../core/appActions.ts';
import { callNumber } from '../core/callNumber.ts';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import { contextMenuProps, type MenuItem } from '../ui/contextMenu.tsx';
import { missedCalls, missedSince, missedSinceText, type MissedCall } from './rules.ts';
import { Tile } from './Tile.tsx';

const RELOAD_MS = 60_000;
const NAMES_PER_PASS = 5;
/** Callers' names asked of the CRM in this page: lower-case name -> address or null. */
const crmCallers = new Map<string, string | null>();

/** The demo mailbox's calls, relative to now. */
export function demoCalls(now: number): PhoneCall[] {
  const at = (minutes: number) => new Date(now - minutes * 60_000).toISOString();
  const call = (minutes: number, fields: Partial<PhoneCall>): PhoneCall => ({ at: at(minutes), direction: 'in', answered: false, missed: true, durationSec: 0, number: '', ...fields });
  return [
    call(25, { number: '+49 30 2345678', name: 'Miriam Schneider', company: 'Schneider & Partner' }),
    call(70, { number: '030 2345678', name: 'Miriam Schneider', company: 'Schneider & Partner' }),
    call(140, { number: '+49 89 5550123', answered: true, missed: false, durationSec: 240, name: 'Tobias Krämer' }),
    call(200, { number: '0221 987654' }),
    call(150, { number: '0221 987654', direction: 'out', missed: false, durationSec: 60 }),
    call(400, { number: '0711 445566', company: 'Stadtwerke' }),
  ];
}

/** Digits of a number for comparing: + as 00, 0049 as 0. */
function phoneDigits(number: string): string {
  const digits = number.trim().replace(/^\+/, '00').replace(/\D/g, '').replace(/^0049/, '0');
  return digits.length >= 6 ? digits : '';
}

export interface CallsTileProps {
  services: Services;
  now: number;
  online: boolean;
  lastVisit: number | null;
  demo: boolean;
  onCompose(request: { to?: string; subject?: string }): void;
  /** The missed calls listed, for the AI tile's digest. */
  onMissed?: (calls: readonly MissedCall[]) => void;
}

export function CallsTile({ services, now, online, lastVisit, demo, onCompose, onMissed }: CallsTileProps) {
  const [calls, setCalls] = useState<PhoneCall[] | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const contacts = useLiveQuery(() => services.db.contacts.toArray(), [services.db]);
  useEffect(() => {
    if (demo) {
      setCalls(demoCalls(Date.now()));
      return;
    }
    const client = phoneClient();
    if (!client || !online) return;
    let live = true;
    const load = () =>
      client.calls().then(
        (list) => {
          if (!live) return;
          setCalls(list);
          setError(null);
        },
        (err: unknown) => live && setError(errorMessage(err)),
      );
    void load();
    const timer = setInterval(() => void load(), RELOAD_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [demo, online]);

  const since = missedSince(lastVisit, now);
  const missed = useMemo(() => (calls ? missedCalls(calls, since) : []), [calls, since]);
  useEffect(() => onMissed?.(missed), [missed, onMissed]);
  // Bumped when the CRM named a caller's address, to draw the mail button.
  const [, setCrmNames] = useState(0);
  const emailOf = (call: MissedCall): string | undefined => local(call) ?? crmCallers.get((call.name ?? '').trim().toLowerCase()) ?? undefined;
  // Names no contact knows: the CRM's contact search, once per name and page, five names a pass.
  const { crm } = services;
  useEffect(() => {
    if (!crm?.searchContacts || !online || contacts === undefined) return;
    const names = [...new Set(missed.filter((call) => !local(call)).map((call) => (call.name ?? '').trim()).filter((name) => name && !crmCallers.has(name.toLowerCase())))].slice(0, NAMES_PER_PASS);
    let live = true;
    for (const name of names) {
      crmCallers.set(name.toLowerCase(), null);
      crm.searchContacts(name, 3).then(
        (hits) => {
          const hit = hits.find((h) => h.name.trim().toLowerCase() === name.toLowerCase() && h.email);
          if (!hit) return;
          crmCallers.set(name.toLowerCase(), hit.email);
          if (live) setCrmNames((n) => n + 1);
        },
        () => undefined,
      );
    }
    return () => {
      live = false;
    };
  }, [crm, online, missed, contacts]); // eslint-disable-line react-hooks/exhaustive-deps
  function local(call: MissedCall): string | undefined {
    const digits = phoneDigits(call.number);
    const list = (contacts ?? []) as { firstName?: string; lastName?: string; emails?: string[]; phone?: string; mobile?: string }[];
    const byNumber = digits ? list.find((c) => (c.emails?.length ?? 0) > 0 && [c.phone, c.mobile].some((p) => p && phoneDigits(p) === digits)) : undefined;
    if (byNumber) return byNumber.emails![0];
    const name = (call.name ?? '').trim().toLowerCase();
    if (!name) return undefined;
    const named = list.filter((c) => `${c.firstName ?? ''} ${c.lastName ?? ''}`.trim().toLowerCase() === name && (c.emails?.length ?? 0) > 0);
    return named.length === 1 ? named[0]!.emails![0] : undefined;
  };
  const sinceText = missedSinceText(since, now);
  const time = (iso: string) => {
    const d = new Date(iso);
    const clock = d.toLocaleTimeString(uiLocale, { hour: '2-digit', minute: '2-digit' });
    return d.toDateString() === new Date(now).toDateString() ? clock : d.toLocaleDateString(uiLocale, { weekday: 'short' }) + ' ' + clock;
  };
  const menu = (call: MissedCall, email: string | undefined): MenuItem[] => [
    call.number ? { id: 'call', label: t('Zurückrufen'), run: () => void callNumber('tel:' + call.number, call.name) } : null,
    email ? { id: 'mail', label: t('Mail schreiben'), run: () => onCompose({ to: email }) } : null,
    (call.number || call.name) && appActions().openContact
      ? { id: 'contact', label: t('Als Kontakt speichern'), run: () => appActions().openContact?.(email, call.name, call.number || undefined, call.company) }
      : null,
    call.number ? { id: 'copy', label: t('Nummer kopieren'), run: () => void copyText(call.number, t('Nummer kopiert')) } : null,
  ];
  return (
    <Tile title={t('Verpasste Anrufe')} slot={8} id="today-calls" count={<span className="today-count">{missed.length > 0 ? <span className="chip chip-warn">{missed.length}</span> : null} {sinceText}</span>}>
      {!online && !demo && <p className="today-empty">{t('Offline – Anrufe werden mit Internet geladen.')}</p>}
      {error && <p className="today-empty" role="alert">{error}</p>}
      {online && !error && calls === undefined && <p className="today-empty">{t('Wird geladen …')}</p>}
      {calls !== undefined && missed.length === 0 && <p className="today-empty">{t('Keine verpassten Anrufe – alle zurückgerufen oder angenommen.')}</p>}
      <ul className="today-list">
        {missed.map((call) => {
          const email = emailOf(call);
          return (
            <li key={call.at + call.number} className="today-row" tabIndex={0} {...contextMenuProps(() => menu(call, email), { title: call.name || call.number })}>
              <span aria-hidden="true">↙✕</span>
              <span className="today-main">
                <span className="today-sender">{call.name || call.number || t('Unbekannte Rufnummer')}</span>
                <span className="today-detail">{[t('{n}× versucht', { n: call.count }), time(call.at), call.company].filter(Boolean).join(' · ')}</span>
              </span>
              {call.number && (
                <button type="button" className="icon-button" aria-label={t('Zurückrufen: {phone}', { phone: call.number })} title={t('Zurückrufen: {phone}', { phone: call.number })} onClick={() => void callNumber('tel:' + call.number, call.name)}>
                  📞
                </button>
              )}
              {email && (
                <button type="button" className="icon-button" aria-label={t('Mail schreiben an {email}', { email })} title={t('Mail schreiben an {email}', { email })} onClick={() => onCompose({ to: email })}>
                  ✉
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {calls && calls.length > 0 && (
        <details>
          <summary>{t('Letzte Anrufe ({n})', { n: Math.min(10, calls.length) })}</summary>
          <ul className="today-list">
            {calls.slice(0, 10).map((call) => (
              <li key={'last' + call.at + call.number} className="today-row">
                <span aria-hidden="true">{call.direction === 'out' ? '↗' : '↙'}</span>
                <span className="today-main">{call.name || call.number || t('Unbekannte Rufnummer')}</span>
                <span className="today-detail">{call.direction === 'out' ? t('ausgehend') : call.answered ? t('angenommen') : t('verpasst')}</span>
              </li>
            ))}
          </ul>
        </details>
      )}
      {demo && <p className="today-note">{t('Beispielanrufe im Demo-Postfach – mit Telmora iT Caller ID stehen hier Ihre echten Anrufe.')}</p>}
    </Tile>
  );
}
