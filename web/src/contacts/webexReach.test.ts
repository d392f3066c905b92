import { beforeEach, describe, expect, it } from 'vitest';
import { presence } from '../chat/presence.ts';
import type { ChatPerson } from '../chat/types.ts';
import { webexReach } from './webexReach.ts';

const BEN: ChatPerson = { id: 'p-ben', displayName: 'Ben Kraus', emails: ['ben@example.org'], status: 'active', avatar: 'https://a.example.org/ben' };

function lookups(answers: Record<string, ChatPerson | null | Error>) {
  const asked: string[] = [];
  const find = (address: string) => {
    asked.push(address);
    const answer = answers[address];
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer ?? null);
  };
  return { asked, find };
}

beforeEach(() => localStorage.clear());

describe('the Webex lookup of a contact address', () => {
  it('asks once while running, keeps the answer for 60 s, then asks again', async () => {
    let now = 1_000_000;
    const { asked, find } = lookups({ 'ben@example.org': BEN });
    const [a, b] = await Promise.all([webexReach('ben@example.org', find, () => now), webexReach(' Ben@Example.org', find, () => now)]);
    expect(a).toEqual({ displayName: 'Ben Kraus', status: 'active' });
    expect(b).toBe(a);
    now += 59_999;
    expect(await webexReach('ben@example.org', find, () => now)).toEqual(a);
    expect(asked).toEqual(['ben@example.org']);
    now += 1;
    await webexReach('ben@example.org', find, () => now);
    expect(asked).toEqual(['ben@example.org', 'ben@example.org']);
    expect(Object.keys(JSON.parse(localStorage.getItem('tarvik-mail.webex-reach')!) as object)).toEqual(['ben@example.org']);
  });

  it('keeps "no account" like a person, a failure not at all; unreadable storage counts as empty', async () => {
    localStorage.setItem('tarvik-mail.webex-reach', '{kaputt');
    const { asked, find } = lookups({ 'cem@example.org': new Error('Webex antwortet mit 502') });
    expect(await webexReach('niemand@example.org', find)).toBeNull();
    expect(await webexReach('niemand@example.org', find)).toBeNull();
    await expect(webexReach('cem@example.org', find)).rejects.toThrow('Webex antwortet mit 502');
    await expect(webexReach('cem@example.org', find)).rejects.toThrow('Webex antwortet mit 502');
    expect(asked).toEqual(['niemand@example.org', 'cem@example.org', 'cem@example.org']);
  });
});

describe('presence words', () => {
  const now = Date.parse('2026-12-18T12:00:00Z');
  it.each([
    ['active', undefined, 'Verfügbar', 'available'],
    ['DoNotDisturb', undefined, 'Nicht stören', 'busy'],
    ['OutOfOffice', undefined, 'Außer Haus', 'away'],
    ['inactive', undefined, 'Abwesend', 'away'],
    ['inactive', '2026-12-18T11:59:40Z', 'Vor 1 Minuten aktiv', 'away'],
    ['inactive', '2026-12-18T11:15:00Z', 'Vor 45 Minuten aktiv', 'away'],
    ['inactive', '2026-12-18T10:30:00Z', 'Vor 1 Stunde aktiv', 'away'],
    ['inactive', '2026-12-18T01:00:00Z', 'Vor 11 Stunden aktiv', 'away'],
    ['inactive', '2026-12-17T06:00:00Z', 'Gestern aktiv', 'away'],
    ['inactive', '2026-12-14T12:00:00Z', 'Vor 4 Tagen aktiv', 'away'],
    ['inactive', 'kaputt', 'Abwesend', 'away'],
  ])('%s (last active %s) reads „%s“', (status, last, label, tone) => {
    expect(presence(status, last, now)).toEqual({ label, tone });
  });

  it.each([undefined, '', 'pending', 'unknown'])('%j gives none', (status) => expect(presence(status)).toBeUndefined());
});
