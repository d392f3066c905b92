/**
 * A scripted Telegram protocol client for the tests: dialogs, messages and
 * the phone login as `TelegramClientPort` records, the way the protocol
 * client hands them over. Telegram's servers cannot run on loopback, so the
 * login's questions and the protocol's error names (PHONE_CODE_INVALID,
 * FLOOD_WAIT_<seconds>, …) are played from a script instead.
 */
import type { ChatFile } from '../types.ts';
import type { TelegramAsk, TelegramClientOptions, TelegramClientPort, TelegramDialog, TelegramMessage, TelegramUpdate, TelegramUser } from '../providers/telegram/port.ts';

/** One answer of the login script: the user's code or password is checked against it, or it fails with a protocol error. */
export type LoginScript = { askCode: string } | { askPassword: string; hint?: string } | { fail: string };

export class FakeTelegram {
  me: TelegramUser = { id: '1001', firstName: 'Ina', lastName: 'Kraus' };
  dialogs: TelegramDialog[] = [];
  messages = new Map<string, TelegramMessage[]>();
  login: LoginScript[] = [];
  readonly options: TelegramClientOptions[] = [];
  readonly calls: string[] = [];
  readonly sentFiles: { peerId: string; file: ChatFile; caption: string; asDocument: boolean }[] = [];
  readonly reactions: { peerId: string; messageId: number; emoticon: string | null }[] = [];
  connected = 0;
  disconnected = 0;
  /** The next connection fails with this error name. */
  connectFailure = '';
  private handlers = new Set<(update: TelegramUpdate) => void>();
  private nextId = 500;

  factory = (options: TelegramClientOptions): Promise<TelegramClientPort> => {
    this.options.push(options);
    return Promise.resolve(this.client());
  };

  push(update: TelegramUpdate): void {
    for (const handler of this.handlers) handler(update);
  }

  private peerOf(entity: unknown): string {
    return (entity as { peer: string }).peer;
  }

  private client(): TelegramClientPort {
    const fail = (code: string) => Object.assign(new Error(code), { code });
    const sent = (peerId: string) => {
      this.calls.push('send ' + peerId);
      return { id: this.nextId++, date: 1_800_000_000 };
    };
    return {
      connect: async () => {
        if (this.connectFailure) {
          const code = this.connectFailure;
          this.connectFailure = '';
          throw fail(code);
        }
        this.connected++;
      },
      disconnect: async () => void this.disconnected++,
      me: async () => this.me,
      dialogs: async (limit) => {
        this.calls.push('dialogs ' + limit);
        return this.dialogs.slice(0, limit).map((dialog) => ({ ...dialog }));
      },
      messages: async (entity, limit) => (this.messages.get(this.peerOf(entity)) ?? []).slice(0, limit),
      sendText: async (entity) => sent(this.peerOf(entity)),
      sendFile: async (entity, file, caption, asDocument) => {
        this.sentFiles.push({ peerId: this.peerOf(entity), file, caption, asDocument });
        return sent(this.peerOf(entity));
      },
      react: async (entity, messageId, emoticon) => void this.reactions.push({ peerId: this.peerOf(entity), messageId, emoticon }),
      setTyping: async (entity, on) => void this.calls.push('typing ' + this.peerOf(entity) + ' ' + on),
      search: async (query) =>
        [...this.messages.entries()].flatMap(([peerId, list]) => list.filter((m) => m.text.includes(query)).map((m) => ({ ...m, peerId }))),
      markRead: async (entity) => void this.calls.push('read ' + this.peerOf(entity)),
      onUpdate: (handler) => {
        this.handlers.add(handler);
        return () => this.handlers.delete(handler);
      },
      signIn: async (phone: string, ask: TelegramAsk) => {
        this.calls.push('signIn ' + phone);
        for (const step of this.login) {
          if ('fail' in step) throw fail(step.fail);
          if ('askCode' in step) {
            if ((await ask.code()) !== step.askCode) throw fail('PHONE_CODE_INVALID');
          } else if ((await ask.password(step.hint)) !== step.askPassword) throw fail('PASSWORD_HASH_INVALID');
        }
      },
      saveSession: () => 'session-of-' + this.me.id,
    };
  }
}

/** A dialog record with its entity, as the protocol client would list it. */
export function telegramDialog(peerId: string, title: string, rest: Partial<TelegramDialog> = {}): TelegramDialog {
  return { peerId, title, kind: 'user', canPost: true, date: 1_799_999_000, readOutboxMaxId: 0, entity: { peer: peerId }, ...rest };
}
