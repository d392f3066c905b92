/**
 * Checking a guest's answers to the owner's own questions, with the same
 * rules the gateway applies (control characters out, lengths in code
 * points, the phone, e-mail and number formats, choices from the list), and
 * the confirmations a guest still owes.
 */
import { ANSWER_MAX, type BookingQuestion } from './records.ts';

export type AnswerError = 'required' | 'length' | 'format' | 'option';

const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/g;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@.]{2,}$/;

export function isEmail(text: string): boolean {
  return EMAIL.test(text);
}

function rawText(raw: unknown): string {
  if (typeof raw === 'string') return raw;
  if (raw === true) return 'ja';
  if (typeof raw === 'number' && Number.isFinite(raw)) return String(raw);
  return '';
}

export function checkAnswer(question: Pick<BookingQuestion, 'kind' | 'required' | 'options'>, raw: unknown): { value: string; error?: AnswerError } {
  let value = rawText(raw).replace(CONTROL, '');
  value = question.kind === 'textarea' ? value.trim() : value.replace(/\s+/g, ' ').trim();
  if (question.kind === 'checkbox') value = ['ja', 'true', '1'].includes(value) ? 'ja' : '';
  if (value === '') return question.required ? { value, error: 'required' } : { value };
  if ([...value].length > ANSWER_MAX[question.kind]) return { value, error: 'length' };
  if (question.kind === 'phone') {
    const ok = /^\+?[0-9 ().\/-]{5,30}$/.test(value) && (value.match(/\d/g)?.length ?? 0) >= 5;
    if (!ok) return { value, error: 'format' };
  }
  if (question.kind === 'email' && !isEmail(value)) return { value, error: 'format' };
  if (question.kind === 'number' && !/^-?\d{1,12}([.,]\d{1,4})?$/.test(value)) return { value, error: 'format' };
  if (question.kind === 'select' && !question.options.includes(value)) return { value, error: 'option' };
  return { value };
}

export function checkAnswers(
  questions: readonly Pick<BookingQuestion, 'id' | 'kind' | 'required' | 'options'>[],
  raw: Readonly<Record<string, unknown>>,
): { values: Record<string, string>; errors: Record<string, AnswerError> } {
  const values: Record<string, string> = {};
  const errors: Record<string, AnswerError> = {};
  for (const question of questions) {
    const result = checkAnswer(question, raw[question.id]);
    if (result.error) errors[question.id] = result.error;
    else if (result.value !== '') values[question.id] = result.value;
  }
  return { values, errors };
}

export function answerLines(answers: readonly { label: string; kind: string; value: string }[], yes = 'ja'): string[] {
  return answers.filter((a) => a.value !== '').map((a) => `${a.label}: ${a.kind === 'checkbox' ? yes : a.value}`);
}

export function missingConfirmations(documents: readonly { id: string; title: string }[], accepted: readonly string[]): string[] {
  const given = new Set(accepted);
  return documents.filter((d) => !given.has(d.id)).map((d) => d.title);
}
