import { describe, expect, it, vi } from 'vitest';
import { FakeTelegram, telegramDialog } from '../../testing/fakeTelegram.ts';
import { TelegramLogin, telegramConfigured } from './login.ts';
import { TelegramProvider } from './provider.ts';

const CREDENTIALS = () => ({ apiId: '12345', apiHash: 'abcdef' });
const ACCOUNT = { service: 'telegram' as const, baseUrl: 'https://web.telegram.org', token: 'stored-session' };

function provider(fake: FakeTelegram) {
  return new TelegramProvider(ACCOUNT, fake.factory, CREDENTIALS);
}

describe('Telegram phone login', () => {
  /** Runs a login; answers each step from `answers` and returns the session or the error text. */
  async function login(fake: FakeTelegram, phone: string, answers: string[]) {
    const steps: string[] = [];
    const run = new TelegramLogin(
      (step, hint) => {
        steps.push(hint ? step + ':' + hint : step);
        const answer = answers.shift() ?? '';
        queueMicrotask(() => (step === 'code' ? run.submitCode(answer) : run.submitPassword(answer)));
      },
      fake.factory,
      CREDENTIALS,
    );
    const result = await run.run(phone).then(
      (session) => ({ session }),
      (err: Error) => ({ error: err.message }),
    );
    return { ...result, steps };
  }

  it('asks for the code and the two-step password, returns the session and disconnects', async () => {
    const fake = new FakeTelegram();
    fake.login = [{ askCode: '12345' }, { askPassword: 'geheim', hint: 'Hund' }];
    const result = await login(fake, ' +49 (170) 123-4567 ', [' 12345 ', 'geheim']);
    expect(result).toEqual({ session: 'session-of-1001', steps: ['code', 'password:Hund'] });
    expect(fake.calls).toContain('signIn +491701234567');
    expect(fake.options[0]).toMatchObject({ session: '', apiId: 12345, apiHash: 'abcdef', connectionRetries: 3, deviceModel: 'Quorvel' });
    expect(fake.disconnected).toBe(1);
  });

  it.each([
    { name: 'a wrong code', script: [{ askCode: '1' }], answers: ['2'], text: 'Der Code stimmt nicht. Bitte noch einmal versuchen.' },
    { name: 'an expired code', script: [{ fail: 'PHONE_CODE_EXPIRED' }], answers: [], text: 'Der Code ist abgelaufen. Bitte noch einmal anmelden.' },
    { name: 'a wrong password', script: [{ askPassword: 'a' }], answers: ['b'], text: 'Das Passwort der zweistufigen Bestätigung stimmt nicht.' },
    { name: 'a bad number', script: [{ fail: 'PHONE_NUMBER_INVALID' }], answers: [], text: 'Die Telefonnummer ist ungültig – bitte mit Ländervorwahl, z. B. +49 170 1234567.' },
    { name: 'a flood wait of 125 s', script: [{ fail: 'FLOOD_WAIT_125' }], answers: [], text: 'Zu viele Versuche – Telegram lässt eine neue Anmeldung erst in 3 Minuten zu.' },
    { name: 'another protocol error', script: [{ fail: 'AUTH_RESTART' }], answers: [], text: 'AUTH_RESTART' },
  ])('$name stops the login with its text and disconnects', async ({ script, answers, text }) => {
    const fake = new FakeTelegram();
    fake.login = script;
    const result = await login(fake, '+491701234567', answers);
    expect('error' in result ? result.error : result.session).toBe(text);
    expect(fake.disconnected).toBe(1);
  });

  it('without an api id the login does not start', async () => {
    const fake = new FakeTelegram();
    const run = new TelegramLogin(() => undefined, fake.factory, () => ({ apiId: '', apiHash: '' }));
    await expect(run.run('+49170')).rejects.toThrow('Telegram ist noch nicht eingerichtet (api_id fehlt).');
    expect(fake.options).toHaveLength(0);
    expect(telegramConfigured({ apiId: '', apiHash: '' })).toBe(false);
  });
});

describe('Telegram provider', () => {
  function seeded() {
    const fake = new FakeTelegram();
    fake.dialogs = [
      telegramDialog('2002', 'Ole Berg', { readOutboxMaxId: 11 }),
      telegramDialog('-300', 'Familie', { kind: 'group' }),
      telegramDialog('-1004', 'Nachrichten', { kind: 'channel', canPost: false }),
      telegramDialog('-1005', 'Unser Kanal', { kind: 'channel', canPost: true }),
    ];
    fake.messages.set('2002', [
      { id: 12, date: 1_800_000_300, out: true, text: 'Noch nicht gelesen', reactions: [] },
      { id: 11, date: 1_800_000_200, out: true, text: '', media: { kind: 'photo' }, reactions: [{ emoticon: '👍', chosen: false }] },
      { id: 10, date: 1_800_000_100, out: false, senderId: '2002', senderName: 'Ole Berg', text: 'Hallo', replyToId: 9, media: { kind: 'file' }, reactions: [{ emoticon: '❤', count: 2, chosen: true }, { chosen: false }] },
      { id: 9, date: 1_800_000_000, out: false, senderId: '2002', text: '', reactions: [] },
    ]);
    return fake;
  }

  it('lists the dialogs with their kinds and connects once', async () => {
    const fake = seeded();
    const chat = provider(fake);
    const rooms = await chat.listRooms();
    expect(rooms.map((room) => [room.id, room.type, room.isReadOnly ?? false, room.isAnnouncementOnly ?? false])).toEqual([
      ['2002', 'direct', false, false],
      ['-300', 'group', false, false],
      ['-1004', 'group', true, false],
      ['-1005', 'group', false, true],
    ]);
    expect(fake.calls).toContain('dialogs 100');
    await chat.me();
    expect(fake.connected).toBe(1);
    expect(fake.options[0]!.session).toBe('stored-session');
    expect((await chat.me()).displayName).toBe('Ina Kraus');
  });

  it('maps messages: media lines, replies, reactions, and read by others up to the read-outbox position', async () => {
    const chat = provider(seeded());
    const messages = await chat.listMessages('2002');
    expect(messages.map((m) => m.id)).toEqual(['10', '11', '12']);
    const [theirs, photo, unread] = messages;
    expect(theirs).toMatchObject({ text: 'Hallo\n📎 Datei', personId: '2002', personName: 'Ole Berg', parentId: '9', reactions: [{ emoji: '❤', count: 2, mine: true }] });
    expect(photo).toMatchObject({ text: '🖼 Foto', personId: '1001', readByOthers: true, reactions: [{ emoji: '👍', count: 1, mine: false }] });
    expect(unread).toMatchObject({ readByOthers: false });
  });

  it('a read-outbox update moves the position and reports activity; others typing is reported, the own typing not', async () => {
    const fake = seeded();
    const chat = provider(fake);
    await chat.listRooms();
    const handlers = { typing: vi.fn(), activity: vi.fn(), status: vi.fn() };
    const stop = chat.live(handlers);
    await vi.waitFor(() => expect(handlers.status).toHaveBeenCalledWith(true));
    fake.push({ kind: 'readOutbox', peerId: '2002', maxId: 12 });
    fake.push({ kind: 'typing', peerId: '-300', userId: '2002', cancel: false });
    fake.push({ kind: 'typing', peerId: '-300', userId: '1001', cancel: false });
    fake.push({ kind: 'typing', peerId: '-300', userId: '2002', cancel: true });
    expect(handlers.activity).toHaveBeenCalledWith('2002');
    expect(handlers.typing.mock.calls).toEqual([
      ['-300', '2002', true],
      ['-300', '2002', false],
    ]);
    expect((await chat.listMessages('2002')).at(-1)!.readByOthers).toBe(true);
    stop();
    fake.push({ kind: 'activity', peerId: '2002' });
    expect(handlers.activity).toHaveBeenCalledTimes(1);
  });

  it('sends pictures inline and other files as documents, reacts and marks read', async () => {
    const fake = seeded();
    const chat = provider(fake);
    const png = { name: 'a.png', contentType: 'image/png', bytes: new Uint8Array([1]) };
    const pdf = { name: 'b.pdf', contentType: 'application/pdf', bytes: new Uint8Array([2]) };
    expect(await chat.sendFile('2002', png, 'Schau')).toMatchObject({ text: 'Schau\n📎 a.png', readByOthers: false });
    await chat.sendFile('-300', pdf, '');
    expect(fake.sentFiles.map((sent) => [sent.peerId, sent.asDocument])).toEqual([
      ['2002', false],
      ['-300', true],
    ]);
    await chat.react('2002', '10', '👍', true);
    await chat.react('2002', '10', '👍', false);
    expect(fake.reactions).toEqual([
      { peerId: '2002', messageId: 10, emoticon: '👍' },
      { peerId: '2002', messageId: 10, emoticon: null },
    ]);
    await chat.markRead('-300');
    expect(fake.calls).toContain('read -300');
  });

  it('a room missing from the dialogs is looked up again, then refused; a failed connection is tried again', async () => {
    const fake = seeded();
    fake.connectFailure = 'CONNECTION_NOT_INITED';
    const chat = provider(fake);
    await expect(chat.listRooms()).rejects.toThrow('CONNECTION_NOT_INITED');
    await expect(chat.sendMessage('777', 'Hallo')).rejects.toThrow('Telegram-Chat nicht gefunden.');
    expect(fake.calls.filter((call) => call.startsWith('dialogs'))).toHaveLength(1);
    fake.dialogs.push(telegramDialog('777', 'Neu'));
    expect(await chat.sendMessage('777', 'Hallo')).toMatchObject({ roomId: '777', text: 'Hallo', readByOthers: false });
    expect(fake.connected).toBe(1);
  });
});
