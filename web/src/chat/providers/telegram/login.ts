/**
 * The Telegram phone login: a client with an empty session asks Telegram to
 * send a code to the user's Telegram app, waits for the code the user types
 * (and the two-step password when the account has one) and hands back the
 * session as text, which the caller stores in the secrets store with
 * `saveTelegramSession`. The form drives it through `onStep`; the first error
 * ends the login with a German text for the protocol's error names.
 */
import { markText, withText } from '../../../core/errors.ts';
import { endpoint } from '../../../core/endpoints.ts';
import { saveChatAccount } from '../../accounts.ts';
import { gramClientFactory } from './loadGramClient.ts';
import { buildCredentials, clientOptions, type TelegramClientFactory, type TelegramCredentials } from './port.ts';

export const TEXT_TELEGRAM_NOT_SET_UP = markText('Telegram ist noch nicht eingerichtet (api_id fehlt).');
export const TEXT_TELEGRAM_CODE_WRONG = markText('Der Code stimmt nicht. Bitte noch einmal versuchen.');
export const TEXT_TELEGRAM_CODE_EXPIRED = markText('Der Code ist abgelaufen. Bitte noch einmal anmelden.');
export const TEXT_TELEGRAM_PASSWORD_WRONG = markText('Das Passwort der zweistufigen Bestätigung stimmt nicht.');
export const TEXT_TELEGRAM_PHONE_INVALID = markText('Die Telefonnummer ist ungültig – bitte mit Ländervorwahl, z. B. +49 170 1234567.');
export const TEXT_TELEGRAM_FLOOD = markText('Zu viele Versuche – Telegram lässt eine neue Anmeldung erst in {n} Minuten zu.');
export const TEXT_TELEGRAM_FAILED = markText('Telegram-Anmeldung fehlgeschlagen.');

export type TelegramLoginStep = 'code' | 'password';

export function telegramConfigured(credentials: TelegramCredentials = buildCredentials()): boolean {
  return credentials.apiId !== '';
}

/** Stores the session of a finished login as the Telegram account. */
export function saveTelegramSession(session: string): Promise<void> {
  return saveChatAccount({ service: 'telegram', baseUrl: endpoint('telegram'), token: session });
}

/** The user's text for an error of the login. */
export function telegramLoginError(err: unknown): Error {
  const code = String((err as { code?: unknown } | null)?.code ?? '');
  const message = err instanceof Error ? err.message : '';
  const name = code || message;
  const flood = /^FLOOD_WAIT_(\d+)$/.exec(name);
  if (flood) return withText(new Error(''), TEXT_TELEGRAM_FLOOD, { n: String(Math.ceil(Number(flood[1]) / 60)) });
  const known: Record<string, string> = {
    PHONE_CODE_INVALID: TEXT_TELEGRAM_CODE_WRONG,
    PHONE_CODE_EMPTY: TEXT_TELEGRAM_CODE_WRONG,
    PHONE_CODE_EXPIRED: TEXT_TELEGRAM_CODE_EXPIRED,
    PASSWORD_HASH_INVALID: TEXT_TELEGRAM_PASSWORD_WRONG,
    PHONE_NUMBER_INVALID: TEXT_TELEGRAM_PHONE_INVALID,
  };
  const text = known[name];
  if (text) return withText(new Error(''), text);
  return message ? new Error(message) : withText(new Error(''), TEXT_TELEGRAM_FAILED);
}

interface Waiting {
  resolve(value: string): void;
}

export class TelegramLogin {
  private code: Waiting | undefined;
  private password: Waiting | undefined;

  constructor(
    private readonly onStep: (step: TelegramLoginStep, hint?: string) => void,
    private readonly factory: TelegramClientFactory = gramClientFactory,
    private readonly credentials: () => TelegramCredentials = buildCredentials,
  ) {}

  /** Runs the login for a phone number and returns the session text. */
  async run(phone: string): Promise<string> {
    const credentials = this.credentials();
    if (!telegramConfigured(credentials)) throw withText(new Error(''), TEXT_TELEGRAM_NOT_SET_UP);
    const client = await this.factory(clientOptions('', credentials));
    try {
      await client.connect();
      await client.signIn(phone.replace(/[^\d+]/g, ''), {
        code: () =>
          new Promise<string>((resolve) => {
            this.code = { resolve };
            this.onStep('code');
          }),
        password: (hint) =>
          new Promise<string>((resolve) => {
            this.password = { resolve };
            this.onStep('password', hint);
          }),
      });
      return client.saveSession();
    } catch (err) {
      throw telegramLoginError(err);
    } finally {
      await client.disconnect().catch(() => undefined);
    }
  }

  submitCode(code: string): void {
    this.code?.resolve(code.trim());
    this.code = undefined;
  }

  submitPassword(password: string): void {
    this.password?.resolve(password);
    this.password = undefined;
  }
}
