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

/**
 * What the bar shows for a mail: "bar" for advertising that is decided or
 * confident (or a sender the user called advertising), "ask" for a guess
 * whose sender was not asked yet and has at least 3 stored mails, else
 * nothing. Read once per shown mail: asking records the sender.
 */
export function classBarMode(
  result: MailClass,
  feedback: MailClassName | 'ok' | undefined,
  address: string,
  storedMails: number,
): 'bar' | 'ask' | null {
  const guessed = !result.byUser && result.confidence < CONFIDENT;
  if (guessed) {
    const askable = ADVERTISING.has(result.cls) && result.confidence >= 0.4 && address !== '';
    return askable && storedMails >= 3 && !wasAsked(address) ? 'ask' : null;
  }
  return ADVERTISING.has(result.cls) || feedback === 'werbung' ? 'bar' : null;
}

export interface ClassBarProps {
  message: MailMessage;
  result: MailClass;
  mode: 'bar' | 'ask';
  /** The sender's stored feedback, before any change here. */
  feedback: MailClassName | 'ok' | undefined;
  setFeedback(address: string, cls: MailClassName | 'ok' | null): void;
  archiveAll(address: string): Promise<number>;
  notify(text: string): void;
}

export function ClassBar(props: ClassBarProps) {
  const address = (props.message.from?.address ?? '').trim().toLowerCase();
  const sender = props.message.from?.name || address;
  const { result, mode } = props;
  const [done, setDone] = useState<{ text: string; previous: MailClassName | 'ok' | undefined } | undefined>(undefined);
  const [why, setWhy] = useState(false);

  useEffect(() => {
    setDone(undefined);
    setWhy(false);
  }, [props.message.id]);
  useEffect(() => {
    if (mode === 'ask') recordAsked(address);
  }, [props.message.id, mode, address]);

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
  if (mode === 'ask') {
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
