/**
 * Swipe gestures of the message list: the four configurable slots (stored
 * as preferences, announced by "quorvel:swipe-config"), the thresholds for
 * a row's width and the decision which slot a finger's travel arms. The
 * list tracks the finger; these pure functions decide, so the settings
 * preview and the tests use the same rules.
 */
import { useEffect, useState } from 'react';
import { getPref, PREF_DEFAULTS, setPref } from '../../core/prefs.ts';

export type SwipeActionId = 'archive' | 'delete' | 'read' | 'snooze' | 'flag' | 'pin' | 'move' | 'mute' | 'none';
export type SwipeSlot = 'leftShort' | 'leftLong' | 'rightShort' | 'rightLong';
export type SwipeActions = Record<SwipeSlot, SwipeActionId>;

export const SWIPE_CONFIG_EVENT = 'quorvel:swipe-config';

/** Id, German label and strip colour of every swipe action. */
export const SWIPE_ACTIONS: readonly { id: SwipeActionId; label: string; color: string; icon: string }[] = [
  { id: 'archive', label: 'Archivieren', color: '#2e7d32', icon: '▤' },
  { id: 'delete', label: 'Löschen', color: '#c62828', icon: '🗑' },
  { id: 'read', label: 'Gelesen/Ungelesen', color: '#1e66d0', icon: '✉' },
  { id: 'snooze', label: 'Zurückstellen', color: '#b26a00', icon: '◷' },
  { id: 'flag', label: 'Kennzeichnen', color: '#d84315', icon: '⚑' },
  { id: 'pin', label: 'Anheften', color: '#6a1b9a', icon: '📌' },
  { id: 'move', label: 'Verschieben', color: '#455a64', icon: '➜' },
  { id: 'mute', label: 'Stummschalten', color: '#5d4037', icon: '🔕' },
  { id: 'none', label: 'Keine', color: 'transparent', icon: '' },
];

/** Actions that ask for a choice (time, folder) or toggle muting after the gesture. */
export const SWIPE_EXTRAS: ReadonlySet<SwipeActionId> = new Set(['snooze', 'move', 'mute']);

const PREF_OF: Record<SwipeSlot, 'swipeLeftShort' | 'swipeLeftLong' | 'swipeRightShort' | 'swipeRightLong'> = {
  leftShort: 'swipeLeftShort',
  leftLong: 'swipeLeftLong',
  rightShort: 'swipeRightShort',
  rightLong: 'swipeRightLong',
};
export const SWIPE_SLOTS: readonly SwipeSlot[] = ['leftShort', 'leftLong', 'rightShort', 'rightLong'];

function known(value: string): value is SwipeActionId {
  return SWIPE_ACTIONS.some((a) => a.id === value);
}

export function defaultSwipeActions(): SwipeActions {
  return Object.fromEntries(SWIPE_SLOTS.map((slot) => [slot, PREF_DEFAULTS[PREF_OF[slot]]])) as SwipeActions;
}

/** The stored slots; an unknown stored value reads as the slot's default. */
export function readSwipeActions(): SwipeActions {
  const defaults = defaultSwipeActions();
  const out = { ...defaults };
  for (const slot of SWIPE_SLOTS) {
    const value = getPref(PREF_OF[slot]);
    out[slot] = known(value) ? value : defaults[slot];
  }
  return out;
}

export function writeSwipeAction(slot: SwipeSlot, action: SwipeActionId): void {
  setPref(PREF_OF[slot], action);
  window.dispatchEvent(new Event(SWIPE_CONFIG_EVENT));
}

/** The slots, following changes here and in other windows. */
export function useSwipeActions(): SwipeActions {
  const [actions, setActions] = useState(readSwipeActions);
  useEffect(() => {
    const update = () => setActions(readSwipeActions());
    window.addEventListener(SWIPE_CONFIG_EVENT, update);
    window.addEventListener('storage', update);
    return () => {
      window.removeEventListener(SWIPE_CONFIG_EVENT, update);
      window.removeEventListener('storage', update);
    };
  }, []);
  return actions;
}

export function swipeThresholds(rowWidth: number | undefined): { short: number; long: number } {
  const width = rowWidth && rowWidth > 0 ? rowWidth : 375;
  return { short: 80, long: Math.round(Math.min(260, Math.max(160, width * 0.5))) };
}

export interface SwipeChoice {
  action: SwipeActionId;
  stage: 'short' | 'long';
  side: 'left' | 'right';
}

/** The action a travel of dx arms, or undefined. */
export function swipeDecision(dx: number, rowWidth: number | undefined, config: SwipeActions): SwipeChoice | undefined {
  const { short, long } = swipeThresholds(rowWidth);
  const distance = Math.abs(dx);
  if (distance < short) return undefined;
  const side = dx < 0 ? 'left' : 'right';
  const longAction = config[side === 'left' ? 'leftLong' : 'rightLong'];
  const shortAction = config[side === 'left' ? 'leftShort' : 'rightShort'];
  if (distance >= long && longAction !== 'none') return { action: longAction, stage: 'long', side };
  if (shortAction !== 'none') return { action: shortAction, stage: 'short', side };
  return undefined;
}

/** How far the row follows the finger: not at all on a side without actions. */
export function clampSwipe(dx: number, rowWidth: number | undefined, config: SwipeActions): number {
  const side = dx < 0 ? 'left' : 'right';
  if (config[side === 'left' ? 'leftShort' : 'rightShort'] === 'none' && config[side === 'left' ? 'leftLong' : 'rightLong'] === 'none') return 0;
  const width = rowWidth && rowWidth > 0 ? rowWidth : 375;
  const max = Math.max(120, width - 24);
  return Math.max(-max, Math.min(max, dx));
}
