import { describe, expect, it } from 'vitest';
import { badgeCandidates, rowBadges } from './rowBadges.ts';
import { suspicionCheck } from './suspicion.ts';

const NOW = Date.parse('2026-12-16T10:00:00Z');
const PAST = '2026-12-16T09:00:00Z';
const LATER = '2026-12-17T09:00:00Z';

const split = (message: Parameters<typeof badgeCandidates>[0], facts: { suspicious?: boolean; draft?: boolean; categories?: string[] }) => {
  const { shown, hidden } = rowBadges(
    badgeCandidates(message, { now: NOW, suspicious: false, draft: false, categories: [], color: () => '#000', t: (text) => text, ...facts }),
  );
  return { shown: shown.map((b) => b.label), hidden: hidden.length };
};

describe('row badges', () => {
  it.each([
    { name: 'fraud stands alone, the rest count as +n', message: { reminderAt: PAST }, facts: { suspicious: true, categories: ['Kunde'] }, shown: ['Verdacht auf Betrug'], hidden: 2 },
    { name: 'a due reminder before the categories', message: { reminderAt: PAST }, facts: { categories: ['Kunde', 'Privat'] }, shown: ['Erinnerung fällig', 'Kunde'], hidden: 1 },
    { name: 'a reminder not yet due is no badge', message: { reminderAt: LATER }, facts: { categories: ['Kunde'] }, shown: ['Kunde'], hidden: 0 },
    { name: 'a missing reply and a draft', message: { replyReminderAt: PAST }, facts: { draft: true, categories: ['Kunde'] }, shown: ['Keine Antwort', 'Entwurf'], hidden: 1 },
    { name: 'two categories fill the row', message: {}, facts: { categories: ['Kunde', 'Privat'] }, shown: ['Kunde', 'Privat'], hidden: 0 },
  ])('$name', ({ message, facts, shown, hidden }) => {
    expect(split(message, facts)).toEqual({ shown, hidden });
  });

  it('takes the reminder note as the due badge\'s title', () => {
    const [badge] = badgeCandidates({ reminderAt: PAST, reminderNote: 'Angebot nachfassen' }, { now: NOW, suspicious: false, draft: false, categories: [], color: () => '', t: (x) => x });
    expect(badge).toMatchObject({ label: 'Erinnerung fällig', title: 'Angebot nachfassen' });
  });
});

describe('fraud suspicion of a row', () => {
  const check = suspicionCheck([{ name: 'Eva Berger', address: 'eva@mueller-bau.de' }], ['ich@firma.de', 'team@firma.de'], ['chef@muller-bau.de']);
  it.each([
    { from: 'chef@muller-bau.de', suspected: false, why: 'a trusted sender' },
    { from: 'buchhaltung@muller-bau.de', suspected: true, why: 'another address of the trusted look-alike' },
    { from: 'rechnung@mueller-baus.de', suspected: true, why: "a look-alike of a contact's domain" },
    { from: 'it@flrma.de', suspected: true, why: 'a look-alike of an own domain' },
    { from: 'eva@mueller-bau.de', suspected: false, why: 'the contact itself' },
    { from: 'team@firma.de', suspected: false, why: 'an own address' },
    { from: 'info@ganz-anders.org', suspected: false, why: 'an unrelated domain' },
  ])('$why: $suspected', ({ from, suspected }) => {
    expect(check({ from: { name: '', address: from } })).toBe(suspected);
  });
});
