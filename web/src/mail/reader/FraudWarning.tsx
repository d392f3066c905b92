/**
 * The warning above a mail whose sender shows signs of fraud, and the hook
 * that decides what it shows. A sender the user declared genuine keeps only
 * the authentication hint: that one comes from the receiving server and no
 * local decision can make it untrue.
 */
import { useCallback, useMemo, useState } from 'react';
import { t } from '../../core/i18n.ts';
import { addTrustedSender, fraudHints, readTrustedSenders, type FraudHint, type FraudPerson } from '../../mailtext/fraud.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';

export interface FraudWarningState {
  shown: FraudHint[];
  canTrust: boolean;
  trust: () => void;
}

function authOf(body: MailBody): { spf?: string; dkim?: string; dmarc?: string } | undefined {
  const auth = body.auth;
  if (!auth || typeof auth !== 'object') return undefined;
  const out: { spf?: string; dkim?: string; dmarc?: string } = {};
  for (const key of ['spf', 'dkim', 'dmarc'] as const) {
    const value = (auth as Record<string, unknown>)[key];
    if (typeof value === 'string') out[key] = value.toLowerCase();
  }
  return out;
}

export function useFraudWarning({
  message,
  body,
  trustedPeople,
  myAddress,
}: {
  message: MailMessage | undefined;
  body: MailBody | null | undefined;
  trustedPeople: readonly FraudPerson[] | undefined;
  myAddress: string | undefined;
}): FraudWarningState {
  const sender = message?.from?.address?.trim().toLowerCase() ?? '';
  const [trustedNow, setTrustedNow] = useState<{ sender: string; trusted: boolean }>({ sender: '', trusted: false });
  const trusted = trustedNow.sender === sender ? trustedNow.trusted : readTrustedSenders().includes(sender);
  if (trustedNow.sender !== sender) setTrustedNow({ sender, trusted });

  const hints = useMemo(() => {
    if (!message || !body) return [];
    const auth = authOf(body);
    return fraudHints({
      from: { name: message.from?.name ?? '', address: message.from?.address ?? '' },
      ...(body.replyTo ? { replyTo: body.replyTo } : {}),
      ...(auth ? { auth } : {}),
      known: trustedPeople ?? [],
      own: myAddress ? [myAddress] : [],
    });
  }, [message, body, trustedPeople, myAddress]);

  const shown = trusted ? hints.filter((hint) => hint.kind === 'auth-failed') : hints;
  const trust = useCallback(() => {
    if (!sender) return;
    addTrustedSender(sender);
    setTrustedNow({ sender, trusted: true });
  }, [sender]);
  return { shown, canTrust: shown.some((hint) => hint.kind !== 'auth-failed'), trust };
}

function hintText(hint: FraudHint): string {
  switch (hint.kind) {
    case 'auth-failed':
      return t('Der Absender ist nicht bestätigt: Die Prüfung des empfangenden Servers ist fehlgeschlagen.');
    case 'reply-to-other':
      return t('Antworten gehen nicht an den Absender, sondern an {address}.', { address: hint.replyTo });
    case 'name-impersonation':
      return t('Der Name ist bekannt, die Adresse nicht – sonst schreibt diese Person von {address}.', { address: hint.knownAddress });
    case 'lookalike-domain':
      return t('Die Absender-Domain ähnelt {domain}, ist aber eine andere.', { domain: hint.similarTo });
  }
}

export function FraudWarning({ state }: { state: FraudWarningState }) {
  if (state.shown.length === 0) return null;
  return (
    <div className="fraud-warning" role="alert">
      <strong>{t('Vorsicht – möglicher Betrug')}</strong>
      {state.shown.map((hint) => (
        <p key={hint.kind}>{hintText(hint)}</p>
      ))}
      <p className="fraud-advice">
        {t('Keine Links öffnen, keine Anhänge, keine Zahlungen – im Zweifel telefonisch beim Absender nachfragen.')}
      </p>
      {state.canTrust && (
        <button type="button" title={t('Diesen Absender nicht mehr warnen')} onClick={state.trust}>
          {t('Absender ist echt')}
        </button>
      )}
    </div>
  );
}
