import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { getSecret, loadSecrets } from '../../core/secrets.ts';
import { FakePollGateway, TEXT_NO_ACCESS, TEXT_NO_POLL } from '../testing/fakePollGateway.ts';
import { loadPollPage, setPollFetch, votePoll, type PollVote } from './pollGateway.ts';
import { POLLS_KEY, bestOptions, closePoll, createPoll, deletePoll, pollLink, pollList, pollResults, type NewPoll } from './polls.ts';

const NOW = Date.UTC(2026, 4, 4, 8);
let gateway: FakePollGateway;

const input = (change: Partial<NewPoll> = {}): NewPoll => ({
  title: 'Planung',
  organizer: 'Anna Berg',
  location: 'Raum 3',
  note: '',
  options: [
    { start: '2026-05-05T08:00:00.000Z', end: '2026-05-05T09:00:00.000Z' },
    { start: '2026-05-06T08:00:00.000Z', end: '2026-05-06T09:00:00.000Z' },
    { start: '2026-05-07T08:00:00.000Z', end: '2026-05-07T09:00:00.000Z' },
  ],
  attendees: [{ name: 'Bert', address: 'bert@example.org' }],
  body: 'Agenda',
  ...change,
});

const vote = (id: string, change: Partial<PollVote> = {}): PollVote => ({ id, name: 'Bert', email: 'bert@example.org', answers: { o0: 'yes' }, consent: true, website: '', ...change });

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  await loadSecrets();
  gateway = new FakePollGateway();
  gateway.now = () => NOW;
  setPollFetch((url, init) => gateway.handle(url, init));
  setEndpointForTest('gateway', 'https://gw.example');
});

afterEach(() => {
  setPollFetch();
  resetEndpoints();
  vi.unstubAllGlobals();
});

describe('poll records', () => {
  it('creates a poll whose owner key lives only in the secrets store and at the gateway as a hash', async () => {
    const poll = await createPoll(input({ meetingId: 'jitsi' }), () => new Date(NOW));
    expect(poll.id).toMatch(/^[0-9a-f]{24}$/);
    expect(poll.ownerKey).toMatch(/^[0-9a-f]{48}$/);
    const stored = localStorage.getItem(POLLS_KEY)!;
    expect(stored).not.toContain(poll.ownerKey);
    expect(JSON.parse(stored)).toEqual([
      { id: poll.id, title: 'Planung', attendees: [{ name: 'Bert', address: 'bert@example.org' }], location: 'Raum 3', body: 'Agenda', meetingId: 'jitsi', createdAt: new Date(NOW).toISOString() },
    ]);
    expect(pollList()).toEqual([poll]);
    const kept = gateway.polls.get(poll.id)!;
    expect(JSON.stringify(kept)).not.toContain(poll.ownerKey);
    expect(kept.timeZone).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone);
    expect(kept.options.map((option) => [option.id, option.start])).toEqual([
      ['o0', '2026-05-05T08:00:00Z'],
      ['o1', '2026-05-06T08:00:00Z'],
      ['o2', '2026-05-07T08:00:00Z'],
    ]);
    expect(pollLink(poll.id)).toBe(`https://web.quorvel.app/umfrage/${poll.id}`);
  });

  it('puts the newest poll first and reads an unreadable list as empty', async () => {
    const first = await createPoll(input({ title: 'Erste' }));
    const second = await createPoll(input({ title: 'Zweite' }));
    expect(pollList().map((poll) => poll.id)).toEqual([second.id, first.id]);
    for (const broken of ['{kaputt', '{"id":1}', '[{"id":5}]']) {
      localStorage.setItem(POLLS_KEY, broken);
      expect(pollList()).toEqual([]);
    }
  });

  it('closes a poll, keeps the chosen option and ends the voting', async () => {
    const poll = await createPoll(input());
    await closePoll(poll, 'o1');
    expect(pollList()[0]!.chosen).toBe('o1');
    await expect(votePoll(vote(poll.id))).rejects.toMatchObject({ message: 'Die Umfrage ist bereits abgeschlossen.', status: 409 });
    expect((await loadPollPage(poll.id)).chosen).toEqual({ id: 'o1', start: '2026-05-06T08:00:00Z', end: '2026-05-06T09:00:00Z' });
    await expect(closePoll(poll, 'o9')).rejects.toThrow('Unbekannter Vorschlag');
  });

  it('deletes at the gateway, and offline only the local record and its key', async () => {
    const online = await createPoll(input());
    await deletePoll(online);
    expect(gateway.polls.has(online.id)).toBe(false);
    await expect(loadPollPage(online.id)).rejects.toMatchObject({ message: TEXT_NO_POLL, status: 404 });

    const offline = await createPoll(input());
    setPollFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    await deletePoll(offline);
    expect(pollList()).toEqual([]);
    expect(getSecret('poll-owner-' + offline.id)).toBe('');
    expect(gateway.polls.has(offline.id)).toBe(true);
  });

  it('refuses the results to another device’s record with a different key', async () => {
    const poll = await createPoll(input());
    await expect(pollResults({ ...poll, ownerKey: 'f'.repeat(48) })).rejects.toMatchObject({ message: TEXT_NO_ACCESS, status: 403 });
    await expect(pollResults({ ...poll, ownerKey: '' })).rejects.toThrow(TEXT_NO_ACCESS);
  });

  it('fails with the gateway text, else with the status', async () => {
    setPollFetch(async () => new Response('<html>Bad Gateway</html>', { status: 502 }));
    await expect(loadPollPage('a'.repeat(24))).rejects.toMatchObject({ message: 'Server-Fehler 502', status: 502 });
    setPollFetch(async () => new Response(JSON.stringify({ id: 'A'.repeat(24) })));
    await expect(createPoll(input())).rejects.toThrow('Der Server hat keine gültige Umfrage angelegt.');
    expect(pollList()).toEqual([]);
  });
});

describe('gateway rules', () => {
  it.each([
    ['an owner key shorter than 32', { ownerKey: 'k'.repeat(31) }, 'Schlüssel fehlt'],
    ['an owner key longer than 200', { ownerKey: 'k'.repeat(201) }, 'Schlüssel fehlt'],
    ['a title of control characters', { poll: { title: '\r\n\t ', options: [{ start: '2026-05-05T08:00:00Z', end: '2026-05-05T09:00:00Z' }] } }, 'Bitte einen Titel angeben'],
    ['only unreadable or empty times', { poll: { title: 'X', options: [{ start: 'morgen', end: '2026-05-05T09:00:00Z' }, { start: '2026-05-05T09:00:00Z', end: '2026-05-05T09:00:00Z' }] } }, 'Bitte mindestens eine Zeit vorschlagen'],
  ])('refuses %s', async (_case, change, message) => {
    const body = { ownerKey: 'k'.repeat(48), poll: { title: 'X', options: [{ start: '2026-05-05T08:00:00Z', end: '2026-05-05T09:00:00Z' }] }, ...change };
    const answer = await gateway.handle('https://gw.example/v1/pollcreate', { method: 'POST', body: JSON.stringify(body) });
    expect(answer.status).toBe(400);
    expect(await answer.json()).toEqual({ error: message });
  });

  it('reads at most 30 options and cleans control characters from the title and names, keeping quotes', async () => {
    const many = Array.from({ length: 35 }, (_, i) => ({ start: new Date(NOW + i * 3_600_000).toISOString(), end: new Date(NOW + (i + 1) * 3_600_000).toISOString() }));
    const poll = await createPoll(input({ title: 'Jour „fixe“\r\nmit "Team"', organizer: 'Anna\r\nBerg', note: 'Zeile 1\r\nZeile 2 <b>"fett"</b>', options: many }));
    const page = await loadPollPage(poll.id);
    expect(page.options).toHaveLength(30);
    expect(page.options[29]!.id).toBe('o29');
    expect(page.title).toBe('Jour „fixe“ mit "Team"');
    expect(page.organizer).toBe('Anna Berg');
    expect(page.note).toBe('Zeile 1\nZeile 2 <b>"fett"</b>');
    await votePoll(vote(poll.id, { name: 'Bert\r\n"B."' }));
    expect((await pollResults(poll)).votes[0]!.name).toBe('Bert "B."');
  });

  it.each([
    ['23 characters', 'a'.repeat(23)],
    ['25 characters', 'a'.repeat(25)],
    ['capital letters', 'A'.repeat(24)],
  ])('answers a poll id of %s with 404', async (_case, id) => {
    await expect(loadPollPage(id)).rejects.toMatchObject({ message: TEXT_NO_POLL, status: 404 });
  });

  it('forgets a poll after 60 days', async () => {
    const poll = await createPoll(input());
    gateway.now = () => NOW + 60 * 86_400_000 - 1;
    await expect(loadPollPage(poll.id)).resolves.toMatchObject({ title: 'Planung' });
    gateway.now = () => NOW + 60 * 86_400_000;
    await expect(loadPollPage(poll.id)).rejects.toThrow(TEXT_NO_POLL);
  });

  it.each([
    ['no name', { name: ' \r\n' }, 'Bitte Ihren Namen angeben'],
    ['a bad address', { email: 'bert@example' }, 'Bitte eine gültige E-Mail-Adresse angeben'],
    ['an address over 200 characters', { email: 'b'.repeat(190) + '@example.org' }, 'Bitte eine gültige E-Mail-Adresse angeben'],
    ['no consent', { consent: false }, 'Bitte der Datenverarbeitung zustimmen'],
  ])('refuses a vote with %s', async (_case, change, message) => {
    const poll = await createPoll(input());
    await expect(votePoll(vote(poll.id, change))).rejects.toMatchObject({ message, status: 400 });
  });

  it('counts one vote per address in any case, the latest, with unanswered options as no', async () => {
    const poll = await createPoll(input());
    await votePoll(vote(poll.id, { email: 'Bert@Example.org', answers: { o0: 'yes', o1: 'maybe' } }));
    await votePoll(vote(poll.id, { name: 'Bert B.', email: 'bert@example.ORG', answers: { o2: 'maybe' } }));
    const results = await pollResults(poll);
    expect(results.votes).toEqual([{ name: 'Bert B.', email: 'bert@example.org', answers: { o0: 'no', o1: 'no', o2: 'maybe' }, at: new Date(NOW).toISOString() }]);
    const page = await loadPollPage(poll.id);
    expect(page.voters).toBe(1);
    expect(page.options.map((option) => [option.yes, option.maybe])).toEqual([[0, 0], [0, 0], [0, 1]]);
    expect(JSON.stringify(page)).not.toContain('bert@');
  });

  it('answers the trap field ok without storing', async () => {
    const poll = await createPoll(input());
    await expect(votePoll(vote(poll.id, { website: 'https://spam.example' }))).resolves.toEqual({ ok: true });
    expect((await pollResults(poll)).votes).toEqual([]);
  });

  it('allows 6 votes a minute per client and says when to retry', async () => {
    const poll = await createPoll(input());
    let clock = NOW;
    gateway.now = () => clock;
    const send = (n: number, client = 'a') => gateway.handle('https://gw.example/v1/pollvote', { method: 'POST', body: JSON.stringify(vote(poll.id, { email: `p${n}@example.org` })) }, client);
    for (let n = 0; n < 6; n++) expect((await send(n)).status).toBe(200);
    clock += 20_000;
    const refused = await send(6);
    expect(refused.status).toBe(429);
    expect(refused.headers.get('Retry-After')).toBe('40');
    expect(await refused.json()).toEqual({ error: 'Zu viele Anfragen – bitte kurz warten' });
    expect((await send(7, 'b')).status).toBe(200);
    clock = NOW + 60_000;
    expect((await send(8)).status).toBe(200);
  });

  it('takes at most 200 votes, while a known address may still change its vote', async () => {
    const poll = await createPoll(input());
    const kept = gateway.polls.get(poll.id)!;
    kept.votes = Array.from({ length: 200 }, (_, i) => ({ name: 'P', email: `p${i}@example.org`, answers: {}, at: '' }));
    await expect(votePoll(vote(poll.id))).rejects.toMatchObject({ message: 'Es können keine weiteren Stimmen abgegeben werden.', status: 429 });
    await expect(votePoll(vote(poll.id, { email: 'P7@example.org' }))).resolves.toEqual({ ok: true });
  });
});

describe('scores', () => {
  const options = [{ id: 'o0', start: '', end: '' }, { id: 'o1', start: '', end: '' }, { id: 'o2', start: '', end: '' }];
  const votes = (answers: Record<string, string>[]) => answers.map((entry) => ({ name: '', email: '', answers: entry, at: '' }));
  it.each<[string, Record<string, string>[], boolean, string[]]>([
    ['two maybes equal one yes', [{ o0: 'yes' }, { o1: 'maybe' }, { o1: 'maybe' }], false, ['o0', 'o1']],
    ['a yes beats a maybe', [{ o0: 'maybe', o2: 'yes' }], false, ['o2']],
    ['nothing above 0', [{ o0: 'no' }], false, []],
    ['a closed poll', [{ o0: 'yes' }], true, []],
  ])('%s', (_case, answers, closed, best) => {
    expect([...bestOptions({ options, votes: votes(answers) }, closed)].sort()).toEqual(best);
  });
});
