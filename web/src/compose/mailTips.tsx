/**
 * The recipient tips of the composer (Microsoft 365): 900 ms after To or Cc
 * changed, their valid addresses are asked for automatic replies and full
 * mailboxes; each tip is one line under the recipients. A failing call
 * shows nothing, and an answer for recipients that changed meanwhile is
 * dropped.
 */
import { useEffect, useState } from 'react';
import { t } from '../core/i18n.ts';
import { isEmailAddress, parseAddressList } from './text.ts';

export interface MailTip {
  address: string;
  autoReply?: string;
  mailboxFull?: true;
}

const TIP_DELAY_MS = 900;
const REPLY_SHOWN = 160;

export function useMailTips(to: string, cc: string, mailTips: ((addresses: string[]) => Promise<MailTip[]>) | undefined): MailTip[] {
  const [tips, setTips] = useState<MailTip[]>([]);
  const key = [...parseAddressList(to), ...parseAddressList(cc)]
    .map((person) => person.address)
    .filter(isEmailAddress)
    .join(',');
  useEffect(() => {
    if (!mailTips || key === '') {
      setTips([]);
      return undefined;
    }
    let live = true;
    const timer = setTimeout(() => {
      mailTips(key.split(',')).then(
        (found) => live && setTips(found),
        () => live && setTips([]),
      );
    }, TIP_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [key, mailTips]);
  return tips;
}

export function MailTipLines({ tips }: { tips: readonly MailTip[] }) {
  if (tips.length === 0) return null;
  return (
    <div className="compose-row">
      <span className="compose-label" />
      <ul className="compose-mailtips" aria-label={t('Hinweise zu Empfängern')}>
        {tips.map((tip) => (
          <li key={tip.address} title={tip.autoReply}>
            {tip.mailboxFull
              ? t('Das Postfach von {address} ist voll – die Mail kommt vielleicht nicht an.', { address: tip.address })
              : t('{address} ist abwesend: {text}', { address: tip.address, text: (tip.autoReply ?? '').slice(0, REPLY_SHOWN) })}
          </li>
        ))}
      </ul>
    </div>
  );
}
