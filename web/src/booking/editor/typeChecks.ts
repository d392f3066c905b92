/**
 * The checks before a draft type goes on the page, and the small list
 * rules of the type editor (standard and further durations, the question
 * limit). A type with problems stays a draft: a priced type without an
 * amount would be booked as free, a document without a secure address or
 * PDF would not appear for the guest to confirm.
 */
import { t, type TranslateFn } from '../../core/i18n.ts';
import { MAX_QUESTIONS, type BookingQuestion, type BookingType } from '../model/records.ts';

/** An https address with a host; the imprint and the redirect must be one. */
export function secureUrl(text: string): boolean {
  try {
    const url = new URL(text.trim());
    return url.protocol === 'https:' && url.hostname !== '';
  } catch {
    return false;
  }
}

export const DURATION_CHOICES = [15, 20, 30, 45, 60, 90, 120, 180, 240] as const;

export function validateBookingType(type: BookingType, tr: TranslateFn = t): string[] {
  const problems: string[] = [];
  if (!type.name.trim()) problems.push(tr('Bitte einen Namen eintragen.'));
  if (type.price.kind !== 'free' && !(type.price.amount > 0)) problems.push(tr('Bitte unter „Preis“ einen Betrag eintragen.'));
  for (const doc of type.documents) {
    if (doc.pdf || (doc.url && secureUrl(doc.url))) continue;
    problems.push(tr('„{title}“: bitte eine sichere Adresse (https://…) eintragen oder eine PDF hochladen.', { title: doc.title || tr('Dokument') }));
  }
  return problems;
}

/** A new standard duration leaves the further durations. */
export function withStandardDuration(type: BookingType, minutes: number): BookingType {
  return { ...type, minutes, durations: type.durations.filter((n) => n !== minutes) };
}

export const TEXT_TOO_MANY_QUESTIONS = 'Höchstens {n} Fragen – jedes weitere Feld kostet Buchungen.';

/** The type with one more question, or the refusal's text at the limit. */
export function addQuestion(type: BookingType, question: BookingQuestion): BookingType | string {
  if (type.questions.length >= MAX_QUESTIONS) return t(TEXT_TOO_MANY_QUESTIONS, { n: MAX_QUESTIONS });
  return { ...type, questions: [...type.questions, question] };
}
