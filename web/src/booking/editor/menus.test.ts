import { describe, expect, it } from 'vitest';
import { normalizeType } from '../model/settings.ts';
import { bookingPageMenu, bookingQuestionMenu, bookingTemplateMenu, bookingTypeMenu, pollMenu } from './menus.ts';
import { templateDrafts } from './templates.ts';
import { validateBookingType } from './typeChecks.ts';

const noop = () => undefined;
const every = <Id extends string>(...ids: Id[]) => Object.fromEntries(ids.map((id) => [id, noop])) as Record<Id, () => void>;
const shape = (entries: { id: string; disabled?: string; danger?: boolean }[]) => entries.map((e) => [e.id, e.disabled ?? '', !!e.danger]);

describe('the booking menus', () => {
  const typeActions = every('show', 'hide', 'copy-link', 'open-link', 'duplicate', 'remove');
  it.each([
    ['a draft', { draft: true as const }, false, [['show', '', false], ['duplicate', '', false], ['remove', '', true]]],
    ['a shown type', {}, false, [['hide', '', false], ['copy-link', '', false], ['open-link', '', false], ['duplicate', '', false], ['remove', '', true]]],
    ['the only type', {}, true, [['hide', '', false], ['copy-link', '', false], ['open-link', '', false], ['duplicate', '', false], ['remove', 'Mindestens eine Terminart bleibt bestehen', true]]],
  ])('%s: the type menu', (_name, type, only, want) => {
    expect(shape(bookingTypeMenu(type, only, typeActions))).toEqual(want);
  });

  it('the question menu disables the moves at the ends and names the required switch by its state', () => {
    const actions = every('up', 'down', 'required', 'duplicate', 'remove');
    const first = bookingQuestionMenu({ required: false }, 0, 3, actions);
    expect(first.map((e) => [e.id, e.label, e.disabled ?? ''])).toEqual([
      ['up', 'Nach oben', 'Steht schon oben'],
      ['down', 'Nach unten', ''],
      ['required', 'Pflichtfeld machen', ''],
      ['duplicate', 'Frage duplizieren', ''],
      ['remove', 'Frage entfernen', ''],
    ]);
    const last = bookingQuestionMenu({ required: true }, 2, 3, actions);
    expect(last.find((e) => e.id === 'down')!.disabled).toBe('Steht schon unten');
    expect(last.find((e) => e.id === 'up')!.disabled).toBeUndefined();
    expect(last.find((e) => e.id === 'required')!.label).toBe('Freiwillig machen');
    // A single question can move neither way.
    expect(bookingQuestionMenu({ required: false }, 0, 1, actions).filter((e) => e.disabled).map((e) => e.id)).toEqual(['up', 'down']);
  });

  it('leaves out the entries the view gives no action for', () => {
    expect(bookingPageMenu({ open: noop, copy: noop }).map((e) => e.id)).toEqual(['open', 'copy']);
    expect(bookingTypeMenu({}, false, { duplicate: noop }).map((e) => e.id)).toEqual(['duplicate']);
    expect(bookingTemplateMenu({}).length).toBe(0);
    expect(bookingTemplateMenu({ apply: noop }).map((e) => e.label)).toEqual(['Vorlage anlegen …']);
  });

  it('the poll menu offers the reminder only while the poll is open', () => {
    const actions = every('open', 'copy', 'share', 'delete');
    expect(shape(pollMenu({ closed: false }, actions))).toEqual([['open', '', false], ['copy', '', false], ['share', '', false], ['delete', '', true]]);
    expect(pollMenu({ closed: true }, actions).map((e) => e.id)).toEqual(['open', 'copy', 'delete']);
  });
});

describe('the page templates', () => {
  it('adds drafts beside the existing types, online with the given service, with link names no type has', () => {
    const existing = [normalizeType({ id: 'alt', name: 'Erstberatung' }), normalizeType({ id: 'kurz', name: 'Kurz', slug: 'kosten-senken' })];
    const drafts = templateDrafts('consulting', existing, 'webex');
    expect(drafts.map((d) => [d.name, d.minutes, d.category, d.slug])).toEqual([
      ['Erstberatung', 20, 'Beratung kostenlos', 'erstberatung-2'],
      ['Kosten senken', 20, 'Beratung kostenlos', 'kosten-senken-2'],
      ['Angebot oder Vertrag prüfen', 15, 'Beratung kostenlos', 'angebot-oder-vertrag-pruefen'],
      ['Ihr Thema', 15, 'Beratung kostenlos', 'ihr-thema'],
    ]);
    for (const draft of drafts) {
      expect(draft).toMatchObject({ draft: true, place: { kind: 'online', provider: 'webex' }, price: { kind: 'free' } });
      expect(draft.questions.at(-1)).toMatchObject({ kind: 'phone', required: false });
    }
    expect(drafts[3]!.questions[0]).toMatchObject({ label: 'Worum geht es?', required: true });
    expect(new Set([...existing, ...drafts].map((d) => d.id)).size).toBe(6);
  });

  it('the paid support draft stays a draft until its amount and its terms are filled in', () => {
    const [support] = templateDrafts('support', [], 'jitsi');
    expect(support).toMatchObject({ name: 'Technik-Support', minutes: 15, durations: [30, 45, 60], category: 'Support', price: { kind: 'quarter', amount: 0 }, payment: { methods: ['invoice'] } });
    expect(validateBookingType(support!)).toEqual([
      'Bitte unter „Preis“ einen Betrag eintragen.',
      '„AGB“: bitte eine sichere Adresse (https://…) eintragen oder eine PDF hochladen.',
    ]);
    expect(templateDrafts('office', [], 'jitsi').map((d) => [d.name, d.minutes, d.description])).toEqual([['Sprechstunde', 30, 'Offene Fragen in einer halben Stunde klären.']]);
  });
});
