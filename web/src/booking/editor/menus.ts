/**
 * The menu builders of the booking settings: the page link's menu, a
 * type's, a template's and a question's. Each takes the item's state and
 * the actions the view offers and answers the entries in their fixed
 * order; an entry whose action is missing is left out, one that cannot
 * run now is kept with the reason as its disabled text. The same entries
 * serve the context menu and the "⋯" button, so the two never differ.
 */
import { t, type TranslateFn } from '../../core/i18n.ts';
import type { BookingQuestion, BookingType } from '../model/records.ts';

export interface BookingMenuEntry<Id extends string = string> {
  id: Id;
  label: string;
  danger?: boolean;
  /** The reason the entry cannot run now. */
  disabled?: string;
  run: () => void;
}

type Wanted<Id extends string> = { id: Id; label: string; shown?: boolean; danger?: boolean; disabled?: string | false };

function build<Id extends string>(wanted: Wanted<Id>[], actions: Partial<Record<Id, () => void>>): BookingMenuEntry<Id>[] {
  return wanted.flatMap(({ id, label, shown = true, danger, disabled }) => {
    const run = actions[id];
    if (!shown || !run) return [];
    return [{ id, label, run, ...(danger ? { danger } : {}), ...(disabled ? { disabled } : {}) }];
  });
}

export type PageAction = 'open' | 'copy' | 'share';

export function bookingPageMenu(actions: Partial<Record<PageAction, () => void>>, tr: TranslateFn = t): BookingMenuEntry<PageAction>[] {
  return build<PageAction>(
    [
      { id: 'open', label: tr('Buchungsseite ansehen') },
      { id: 'copy', label: tr('Link kopieren') },
      { id: 'share', label: tr('Per Mail teilen') },
    ],
    actions,
  );
}

export type TypeAction = 'show' | 'hide' | 'copy-link' | 'open-link' | 'duplicate' | 'remove';

/** `only`: the type is the page's last one and stays. */
export function bookingTypeMenu(type: Pick<BookingType, 'draft'>, only: boolean, actions: Partial<Record<TypeAction, () => void>>, tr: TranslateFn = t): BookingMenuEntry<TypeAction>[] {
  const draft = type.draft === true;
  return build<TypeAction>(
    [
      { id: 'show', label: tr('Auf der Buchungsseite zeigen'), shown: draft },
      { id: 'hide', label: tr('Als Entwurf zurückhalten'), shown: !draft },
      { id: 'copy-link', label: tr('Direktlink kopieren'), shown: !draft },
      { id: 'open-link', label: tr('Direktlink öffnen'), shown: !draft },
      { id: 'duplicate', label: tr('Terminart duplizieren') },
      { id: 'remove', label: tr('Terminart entfernen'), danger: true, disabled: only && tr('Mindestens eine Terminart bleibt bestehen') },
    ],
    actions,
  );
}

export type TemplateAction = 'apply';

export function bookingTemplateMenu(actions: Partial<Record<TemplateAction, () => void>>, tr: TranslateFn = t): BookingMenuEntry<TemplateAction>[] {
  return build<TemplateAction>([{ id: 'apply', label: tr('Vorlage anlegen …') }], actions);
}

export type QuestionAction = 'up' | 'down' | 'required' | 'duplicate' | 'remove';

export function bookingQuestionMenu(
  question: Pick<BookingQuestion, 'required'>,
  index: number,
  count: number,
  actions: Partial<Record<QuestionAction, () => void>>,
  tr: TranslateFn = t,
): BookingMenuEntry<QuestionAction>[] {
  return build<QuestionAction>(
    [
      { id: 'up', label: tr('Nach oben'), disabled: index === 0 && tr('Steht schon oben') },
      { id: 'down', label: tr('Nach unten'), disabled: index >= count - 1 && tr('Steht schon unten') },
      { id: 'required', label: question.required ? tr('Freiwillig machen') : tr('Pflichtfeld machen') },
      { id: 'duplicate', label: tr('Frage duplizieren') },
      { id: 'remove', label: tr('Frage entfernen'), danger: true },
    ],
    actions,
  );
}

export type PollAction = 'open' | 'copy' | 'share' | 'delete';

/** The menu of a meeting poll in the calendar's poll dialog; the reminder only while the poll is open. */
export function pollMenu(poll: { closed: boolean }, actions: Partial<Record<PollAction, () => void>>, tr: TranslateFn = t): BookingMenuEntry<PollAction>[] {
  return build<PollAction>(
    [
      { id: 'open', label: tr('Umfrage-Seite öffnen') },
      { id: 'copy', label: tr('Link kopieren') },
      { id: 'share', label: tr('Erinnerung per Mail senden'), shown: !poll.closed },
      { id: 'delete', label: tr('Umfrage löschen …'), danger: true },
    ],
    actions,
  );
}
