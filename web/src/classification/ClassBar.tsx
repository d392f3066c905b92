/**
 * The classification notice of the reader: for advertising (or a sender the
 * user called advertising) it names the class with "Warum?", offers
 * "Alle archivieren" and a way back; for a guess it asks "Ist das
 * Werbung?" once per sender, and only once three mails of that sender are
 * stored. After a decision it shows what changed with "Rückgängig".
 */
import { useEffect, useState } from 'react';
import { readStorage, writeStorage } from '../core/syncedKeys.ts';
import { t } from '../core/i18n.ts';
import type { MailMessage } from '../store/types.ts';
import { ADVERTISING, CLASS_LABELS, CONFIDENT, explainClass, type MailClass, type MailClassName } from './classify.ts';

export const ASKED_KEY = 'quorvel.ad-asked';
const ASKED_MAX = 1000;

function readAsked(): string[] {
  try {
    const value: unknown = JSON.parse(readStorage(ASKED_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((a): a is string => typeof a === 'string') : [];
  } catch {
    return [];
  }
}

export function wasAsked(address: string): boolean {
  return readAsked().includes(address);
}

export function recordAsked(address: string): void {
  const list = readAsked().filter((a) => a !== address);
  list.push(address);
  writeStorage(ASKED_KEY, JSON.stringify(list.slice(-ASKED_MAX)));
}

export interface ClassBarProps {
  message: MailMessage;
  result: MailClass;
  /** The sender's stored feedback, before any change here. */
  feedback: MailClassName | 'ok' | undefined;
  /** Stored mails of the address, counted up to 3. */
  countMails(address: string): Promise<number>;
  setFeedback(address: string, cls: MailClassName | 'ok' | null): void;
  archiveAll(address: string): Promise<number>;
  notify(text: string): void;
}

const mailCounts = new Map<string, number>();

export function ClassBar(props: ClassBarProps) {
  const address = (props.message.from?.address ?? '').trim().toLowerCase();
  const sender = props.message.from?.name || address;
  const { result } = props;
  const [done, setDone] = useState<{ text: string; previous: MailClassName | 'ok' | undefined } | undefined>(undefined);
  const [why, setWhy] = useState(false);
  const guessed = !result.byUser && result.confidence < CONFIDENT;
  const askable = guessed && ADVERTISING.has(result.cls) && result.confidence >= 0.4 && address !== '';
  const [ask, setAsk] = useState(false);

  useEffect(() => {
    setDone(undefined);
    setWhy(false);
    setAsk(false);
    if (!askable || wasAsked(address)) return;
    let live = true;
    const known = mailCounts.get(address);
    void (known !== undefined ? Promise.resolve(known) : props.countMails(address)).then((n) => {
      mailCounts.set(address, Math.min(n, 3));
      if (!live || n < 3 || wasAsked(address)) return;
      recordAsked(address);
      setAsk(true);
    });
    return () => {
      live = false;
    };
  }, [props.message.id, askable, address]); // eslint-disable-line react-hooks/exhaustive-deps

  const decide = (cls: MailClassName | 'ok' | null, text: string) => {
    const previous = props.feedback;
    props.setFeedback(address, cls);
    setDone({ text, previous });
  };

  if (done) {
    return (
      <div className="class-bar" role="status">
        {'✓ ' + done.text}{' '}
        <button type="button" onClick={() => { props.setFeedback(address, done.previous ?? null); setDone(undefined); }}>
          {t('Rückgängig')}
        </button>
      </div>
    );
  }
  const whyButton = (
    <button type="button" aria-expanded={why} onClick={() => setWhy((w) => !w)}>
      {t('Warum?')}
    </button>
  );
  const explanation = why ? <pre className="class-why">{explainClass(result)}</pre> : null;
  if (guessed) {
    if (!ask) return null;
    return (
      <div className="class-bar">
        {t('Ist das Werbung?')}{' '}
        <button type="button" onClick={() => decide('werbung', t('Mails von {sender} gelten künftig als Werbung', { sender }))}>{t('Ja, Werbung')}</button>{' '}
        <button type="button" onClick={() => decide('ok', t('Mails von {sender} gelten nicht mehr als Werbung', { sender }))}>{t('Nein')}</button>{' '}
        {whyButton}
        {explanation}
      </div>
    );
  }
  if (!ADVERTISING.has(result.cls) && props.feedback !== 'werbung') return null;
  return (
    <div className="class-bar">
      <span className="class-chip">{t(CLASS_LABELS[result.cls])}</span> {t('von {sender}', { sender })} {whyButton}{' '}
      <button
        type="button"
        title={t('Alle Mails dieses Absenders aus dem Posteingang ins Archiv (angeheftete und gekennzeichnete bleiben)')}
        onClick={() => void props.archiveAll(address).then((n) => props.notify(t('{n} Mails von {sender} archiviert', { n, sender })))}
      >
        {t('Alle archivieren')}
      </button>{' '}
      {result.byUser ? (
        <button type="button" onClick={() => decide(null, t('{sender} wird wieder automatisch erkannt', { sender }))}>{t('Automatisch erkennen')}</button>
      ) : (
        <button type="button" onClick={() => decide('ok', t('Mails von {sender} gelten nicht mehr als Werbung', { sender }))}>{t('Keine Werbung')}</button>
      )}
      {explanation}
    </div>
  );
}
