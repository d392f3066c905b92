/**
 * The example inputs that hints and placeholders show (times, events,
 * search and section filters), in German for a German interface and in
 * English for every other language, since the query words themselves are
 * only understood in those two.
 */
import { uiLanguage } from './i18n.ts';

export interface InputExamples {
  later: string;
  event: string;
  search: string;
  searchFilters: string;
  section: string;
  sectionFilters: string;
  sectionExtra: string;
  sectionOr: string;
  sectionNot: string;
  filter1: string;
  filter2: string;
}

const GERMAN: InputExamples = {
  later: 'Do 14 Uhr, in 3 Tagen, 20.11. 9:00',
  event: 'Mittagessen mit Anna morgen 12 Uhr',
  search: 'von:anna hat:anhang',
  searchFilters: 'von:, an:, betreff:, hat:anhang, ist:ungelesen, ist:gekennzeichnet',
  section: 'domain:firma.de oder von:anna',
  sectionFilters: 'von:, an:, betreff:, kategorie:, hat:anhang, ist:ungelesen',
  sectionExtra: 'domain:, nur:mich, ist:vip, ist:team, ist:zugewiesen, ist:kalender, ist:rechnung, ist:newsletter, ist:kontakt',
  sectionOr: 'oder',
  sectionNot: '-ist:vip',
  filter1: 'von:',
  filter2: 'hat:anhang',
};

const ENGLISH: InputExamples = {
  later: 'Thu 2pm, in 3 days, 20.11. 9:00',
  event: 'Lunch with Anna tomorrow 12pm',
  search: 'from:anna has:attachment',
  searchFilters: 'from:, to:, subject:, has:attachment, is:unread, is:flagged',
  section: 'domain:firma.de or from:anna',
  sectionFilters: 'from:, to:, subject:, category:, has:attachment, is:unread',
  sectionExtra: 'domain:, to:me-only, is:vip, is:team, is:assigned, is:calendar, is:invoice, is:newsletter, is:contact',
  sectionOr: 'or',
  sectionNot: '-is:vip',
  filter1: 'from:',
  filter2: 'has:attachment',
};

export function inputExamples(language: string = uiLanguage): InputExamples {
  return language === 'de' || language.startsWith('de-') ? GERMAN : ENGLISH;
}
