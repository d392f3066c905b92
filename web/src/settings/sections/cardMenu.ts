/**
 * The context menu of a connection card: the same actions as its buttons,
 * under the menu's own short names. A button or link opts in with
 * data-card-action (its kind); the menu is read from the card when it opens,
 * so it always matches the buttons the card shows in its present state, and
 * choosing an entry clicks that button (with its questions and sign-ins).
 */
import { useRef } from 'react';
import { t } from '../../core/i18n.ts';
import { contextMenuProps, type MenuItem } from '../../ui/contextMenu.tsx';

export type CardAction = 'connect' | 'signin' | 'sync' | 'help' | 'disconnect';

const LABELS: Record<CardAction, string> = {
  connect: 'Verbinden …',
  signin: 'Auf diesem Gerät anmelden',
  sync: 'Jetzt abgleichen',
  help: 'So funktioniert es',
  disconnect: 'Trennen',
};
const ORDER: readonly CardAction[] = ['connect', 'signin', 'sync', 'help', 'disconnect'];

/** The entries for the actions found in a card, in the menu's fixed order, each at most once. */
export function cardMenuEntries(card: Element | null): MenuItem[] {
  if (!card) return [];
  const found = new Map<CardAction, HTMLElement>();
  for (const element of card.querySelectorAll<HTMLElement>('[data-card-action]')) {
    const kind = element.dataset.cardAction as CardAction;
    if (!ORDER.includes(kind) || found.has(kind)) continue;
    found.set(kind, element);
  }
  return ORDER.filter((kind) => found.has(kind)).map((kind) => {
    const element = found.get(kind)!;
    return {
      id: 'card-' + kind,
      label: t(LABELS[kind]),
      disabled: element instanceof HTMLButtonElement && element.disabled,
      danger: kind === 'disconnect',
      run: () => element.click(),
    };
  });
}

/** The ref and the handlers to put on a card's outer element. */
export function useCardMenu<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  return { ref, ...contextMenuProps(() => cardMenuEntries(ref.current)) };
}
