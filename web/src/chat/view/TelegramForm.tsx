/**
 * The Telegram tile's form: the phone login in steps. The user types the
 * number, Telegram sends a code into the Telegram app, the user types it
 * (and the two-step password when the account has one), and the session the
 * login hands back goes into the secrets store. Any error returns to the
 * phone step with its text; nothing is stored before the login succeeded.
 */
import { useRef, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { TelegramLogin, saveTelegramSession, type TelegramLoginStep } from '../providers/telegram/login.ts';

type Step = 'phone' | 'waiting' | TelegramLoginStep;

export interface TelegramFormProps {
  onDone(): void;
  /** The login for a step handler; the tests give one over a scripted client. */
  makeLogin?: (onStep: (step: TelegramLoginStep, hint?: string) => void) => TelegramLogin;
}

export function TelegramForm({ onDone, makeLogin = (onStep) => new TelegramLogin(onStep) }: TelegramFormProps) {
  const [step, setStep] = useState<Step>('phone');
  const [phone, setPhone] = useState('');
  const [answer, setAnswer] = useState('');
  const [hint, setHint] = useState('');
  const [error, setError] = useState('');
  const login = useRef<TelegramLogin | null>(null);

  const start = () => {
    setError('');
    setStep('waiting');
    const run = makeLogin((next, given) => {
      setAnswer('');
      setHint(given ?? '');
      setStep(next);
    });
    login.current = run;
    run
      .run(phone)
      .then(async (session) => {
        await saveTelegramSession(session);
        onDone();
      })
      .catch((err: unknown) => {
        setError(errorMessage(err));
        setStep('phone');
      });
  };

  const submit = () => {
    const run = login.current;
    if (!run) return;
    setStep('waiting');
    if (step === 'code') run.submitCode(answer);
    else run.submitPassword(answer);
  };

  if (step === 'waiting') return <p className="chat-login chat-muted">{t('Verbinde mit Telegram …')}</p>;
  if (step === 'code' || step === 'password') {
    return (
      <form
        className="chat-login"
        aria-label={t('{service} verbinden', { service: 'Telegram' })}
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        {step === 'code' ? (
          <label>
            {t('Code aus der Telegram-App')}
            <input inputMode="numeric" autoComplete="one-time-code" value={answer} onChange={(event) => setAnswer(event.target.value)} />
          </label>
        ) : (
          <label>
            {t('Passwort der zweistufigen Bestätigung')}
            <input type="password" value={answer} onChange={(event) => setAnswer(event.target.value)} />
          </label>
        )}
        {step === 'password' && hint !== '' ? <p className="chat-muted">{t('Hinweis: {hint}', { hint })}</p> : null}
        <button type="submit">{t('Anmelden')}</button>
      </form>
    );
  }
  return (
    <form
      className="chat-login"
      aria-label={t('{service} verbinden', { service: 'Telegram' })}
      onSubmit={(event) => {
        event.preventDefault();
        start();
      }}
    >
      <label>
        {t('Telefonnummer mit Ländervorwahl')}
        <input type="tel" value={phone} placeholder="+49 170 1234567" onChange={(event) => setPhone(event.target.value)} />
      </label>
      <p className="chat-muted">
        {t('Telegram schickt Ihnen einen Code in die Telegram-App. Die Verbindung läuft direkt zu Telegram, die Sitzung liegt verschlüsselt auf diesem Gerät. Geheime Chats bleiben auf dem Handy.')}
      </p>
      {error !== '' ? <p role="alert" className="chat-login-error">{error}</p> : null}
      <button type="submit">{t('Code anfordern')}</button>
    </form>
  );
}
