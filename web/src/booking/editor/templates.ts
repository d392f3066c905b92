/**
 * The page templates of the types block ("Vorlagen"): ready sets of types
 * an owner adapts instead of starting from an empty type. A template is
 * made as drafts next to the existing types, so nothing reaches the page
 * before the owner shows each one; the drafts meet online with the first
 * meeting service the program offers and get link names no other type has.
 */
import { t } from '../../core/i18n.ts';
import { uniqueSlugs } from '../model/links.ts';
import { randomId, type BookingQuestion, type BookingType } from '../model/records.ts';
import { normalizeType } from '../model/settings.ts';

export type TemplateId = 'consulting' | 'office' | 'support';

export interface PageTemplate {
  id: TemplateId;
  title: string;
  description: string;
}

/** German source texts; shown through `t`. */
export const PAGE_TEMPLATES: readonly PageTemplate[] = [
  {
    id: 'consulting',
    title: 'Beratungsseite',
    description: 'Vier kostenlose Themen-Beratungen (15–20 Min., online) mit Kategorie – ab vier Terminarten als kompakte Themenliste.',
  },
  { id: 'office', title: 'Sprechstunde', description: 'Eine Terminart, 30 Minuten, online – für offene Fragen von Kunden oder Kollegen.' },
  {
    id: 'support',
    title: 'Bezahlter Support',
    description: 'Support je angefangene 15 Minuten (wählbar bis 60 Min.) mit Preis-Platzhalter und AGB-Bestätigung – Betrag und Dokument tragen Sie noch ein.',
  },
];

const question = (label: string, kind: BookingQuestion['kind'], required: boolean): BookingQuestion => ({ id: randomId(6), label: t(label), kind, required, options: [] });
const phone = () => question('Telefon', 'phone', false);
const topic = () => question('Worum geht es?', 'textarea', true);

function templateFields(id: TemplateId): Partial<BookingType>[] {
  if (id === 'consulting') {
    const category = t('Beratung kostenlos');
    return [
      { name: t('Erstberatung'), minutes: 20, category, questions: [phone()] },
      { name: t('Kosten senken'), minutes: 20, category, questions: [phone()] },
      { name: t('Angebot oder Vertrag prüfen'), minutes: 15, category, questions: [phone()] },
      { name: t('Ihr Thema'), minutes: 15, category, questions: [topic(), phone()] },
    ];
  }
  if (id === 'office') return [{ name: t('Sprechstunde'), minutes: 30, description: t('Offene Fragen in einer halben Stunde klären.') }];
  return [
    {
      name: t('Technik-Support'),
      description: t('Hilfe bei technischen Fragen – berechnet je angefangene 15 Minuten.'),
      minutes: 15,
      durations: [30, 45, 60],
      category: t('Support'),
      price: { kind: 'quarter', amount: 0, gross: false, taxRate: 19 },
      payment: { methods: ['invoice'], confirm: 'instant' },
      documents: [{ id: randomId(6), title: t('AGB') }],
      questions: [topic(), phone()],
    },
  ];
}

/** The template's types as drafts with the given meeting service and link names unique beside `existing`. */
export function templateDrafts(id: TemplateId, existing: readonly BookingType[], provider: string): BookingType[] {
  const drafts = templateFields(id).map((fields) => normalizeType({ ...fields, place: { kind: 'online', provider }, draft: true }));
  const slugs = uniqueSlugs([...existing.map((type) => ({ id: type.id, slug: type.slug || type.name })), ...drafts.map((type) => ({ id: type.id, slug: type.name }))]);
  return drafts.map((type) => ({ ...type, slug: slugs.get(type.id) ?? '' }));
}
