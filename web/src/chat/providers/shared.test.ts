// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { mergeChatSeen } from '../seen.ts';
import { emojiFromName, reactionEntry, reconnectLoop } from './common.ts';
import { buildMultipart, chatRequest, normalizeChatBaseUrl } from './http.ts';

const answer = (status: number, body = '', headers: Record<string, string> = {}) => async () => new Response(status === 204 ? null : body, { status, headers });

describe('chatRequest', () => {
  it.each([
    ['a 401', answer(401, '{"message":"expired"}'), { name: 'ChatProviderAuthError', message: 'Zulip: Anmeldung abgelaufen oder ungültig' }],
    ['a 403', answer(403), { name: 'ChatProviderAuthError', message: 'Zulip: Anmeldung abgelaufen oder ungültig' }],
    ['a 429 with Retry-After', answer(429, 'slow down', { 'Retry-After': '12' }), { name: 'TransientError', message: 'Zulip-Fehler 429: slow down', retryAfterMs: 12000 }],
    ['a 500 with a long body', answer(500, 'x'.repeat(300)), { name: 'ChatRequestError', message: 'Zulip-Fehler 500: ' + 'x'.repeat(200), status: 500 }],
    ['a network failure', async () => Promise.reject(new TypeError('connection refused')), { name: 'TypeError', message: 'Zulip nicht erreichbar: connection refused' }],
  ])('turns %s into its error', async (_name, fetcher, expected) => {
    const error = await chatRequest(fetcher, 'Zulip', 'https://chat.example.org/api/v1/users/me').catch((err: unknown) => err);
    expect(error).toMatchObject(expected);
  });

  it.each([
    ['204', answer(204), undefined],
    ['an empty body', answer(200, '  '), undefined],
    ['JSON', answer(200, '{"a":1}'), { a: 1 }],
  ])('answers %s', async (_name, fetcher, expected) => {
    expect(await chatRequest(fetcher, 'Zulip', 'https://chat.example.org/x')).toEqual(expected);
  });
});

describe('normalizeChatBaseUrl', () => {
  it.each([
    ['  chat.example.org/ ', 'https://chat.example.org'],
    ['https://chat.example.org/team//', 'https://chat.example.org/team'],
    ['http://127.0.0.1:8065', 'http://127.0.0.1:8065'],
    ['http://localhost:8065/', 'http://localhost:8065'],
  ])('stores %j as %j', (input, stored) => {
    expect(normalizeChatBaseUrl(input)).toBe(stored);
  });

  it.each(['http://chat.example.org', 'ftp://chat.example.org', 'http://10.0.0.5'])('refuses %j before anything is sent', (input) => {
    expect(() => normalizeChatBaseUrl(input)).toThrow('Chat-Server muss mit https:// erreichbar sein');
  });
});

describe('buildMultipart', () => {
  it('writes fields and one file with CR LF, names without quotes or line ends', () => {
    const { body, contentType } = buildMultipart({ channel_id: 'c1' }, { field: 'files', name: 'a"b\r\n.txt', contentType: '', bytes: new TextEncoder().encode('DATA') });
    const boundary = contentType.replace('multipart/form-data; boundary=', '');
    expect(boundary).toMatch(/^----qvl[0-9a-z]+$/);
    expect(new TextDecoder().decode(body)).toBe(
      `--${boundary}\r\nContent-Disposition: form-data; name="channel_id"\r\n\r\nc1\r\n` +
        `--${boundary}\r\nContent-Disposition: form-data; name="files"; filename="a_b__.txt"\r\nContent-Type: application/octet-stream\r\n\r\nDATA\r\n` +
        `--${boundary}--\r\n`,
    );
  });
});

describe('reactions', () => {
  it.each([
    [':thumbsup:', '👍'],
    ['+1::skin-tone-3', '👍'],
    ['satisfied', '😆'],
    ['joy', '😂'],
    ['party_parrot', ':party_parrot:'],
  ])('shows the name %j as %s', (name, emoji) => {
    expect(emojiFromName(name)).toBe(emoji);
  });

  it('finds a table emoji with or without the variation selector, and no other', () => {
    expect(reactionEntry('❤')?.mattermost).toBe('heart');
    expect(reactionEntry('❤️')?.zulipCode).toBe('2764');
    expect(reactionEntry('🦄')).toBeUndefined();
  });
});

describe('reconnectLoop', () => {
  it('backs off 5, 10, 20, 40, 60, 60 s, starts again at 5 s after a success, and reports only changes', async () => {
    const waits: number[] = [];
    const statuses: boolean[] = [];
    let round = 0;
    let stop: () => void = () => undefined;
    const done = new Promise<void>((resolve) => {
      stop = reconnectLoop(
        async () => {
          round += 1;
          if (round === 7) return; // one good round
          if (round >= 10) {
            stop();
            resolve();
          }
          throw new Error('down');
        },
        async (ms) => void waits.push(ms),
        (connected) => statuses.push(connected),
      );
    });
    await done;
    expect(waits).toEqual([5000, 10000, 20000, 40000, 60000, 60000, 5000, 10000]);
    expect(statuses).toEqual([false, true, false]);
  });
});

describe('mergeChatSeen', () => {
  it.each([
    ['the later time of a room wins', '{"a":"2026-12-17T10:00:00Z","b":"2026-12-17T09:00:00Z"}', '{"a":"2026-12-17T09:00:00Z","b":"2026-12-17T11:00:00Z","c":"2026-12-17T08:00:00Z"}', { a: '2026-12-17T10:00:00Z', b: '2026-12-17T11:00:00Z', c: '2026-12-17T08:00:00Z' }],
    ['no local value', null, '{"a":"t1"}', { a: 't1' }],
    ['a damaged local value', '{oops', '{"a":"t1"}', { a: 't1' }],
    ['an array coming in', '{"a":"t1"}', '["x"]', { a: 't1' }],
    ['entries that are no time', '{"a":5}', '{"b":"t2","c":null}', { b: 't2' }],
  ])('%s', (_name, mine, theirs, merged) => {
    expect(JSON.parse(mergeChatSeen(mine, theirs))).toEqual(merged);
  });
});
