/**
 * The settings block "Wischgesten": one choice per swipe slot with a small
 * preview row shifted as far as the gesture goes, and a reset while any
 * slot differs from the defaults. Saves on its own (the slots are device
 * preferences the list follows at once).
 */
import { t } from '../../core/i18n.ts';
import { Block, Note, SelectRow } from '../../ui/controls.tsx';
import './actions.css';
import { defaultSwipeActions, SWIPE_ACTIONS, SWIPE_SLOTS, useSwipeActions, writeSwipeAction, type SwipeActionId, type SwipeSlot } from './swipe.ts';

const SLOT_LABELS: Record<SwipeSlot, string> = {
  leftShort: 'Nach links – kurz',
  leftLong: 'Nach links – lang',
  rightShort: 'Nach rechts – kurz',
  rightLong: 'Nach rechts – lang',
};

function Preview({ slot, action }: { slot: SwipeSlot; action: SwipeActionId }) {
  const info = SWIPE_ACTIONS.find((a) => a.id === action)!;
  const shift = (slot.endsWith('Long') ? 80 : 52) * (slot.startsWith('left') ? -1 : 1);
  return (
    <div className="swipe-preview" aria-hidden="true" style={{ background: info.color }}>
      <span className={'swipe-preview-label ' + (shift < 0 ? 'left' : 'right')}>{action === 'none' ? '' : info.icon}</span>
      <div className="swipe-preview-row" style={{ transform: `translateX(${shift}px)` }}>
        {t('Beispielmail')}
      </div>
    </div>
  );
}

export function SwipeSettings() {
  const actions = useSwipeActions();
  const defaults = defaultSwipeActions();
  const changed = SWIPE_SLOTS.some((slot) => actions[slot] !== defaults[slot]);
  return (
    <Block title={t('Wischgesten')} id="wischgesten">
      <Note>{t('Gilt auf Handy, Tablet und Touchscreen: In der Mailliste eine Zeile zur Seite wischen. Weiter wischen löst die zweite Aktion aus.')}</Note>
      {SWIPE_SLOTS.map((slot) => (
        <div key={slot} className="swipe-setting">
          <SelectRow
            label={t(SLOT_LABELS[slot])}
            value={actions[slot]}
            options={SWIPE_ACTIONS.map((a) => [a.id, t(a.label)] as [string, string])}
            onChange={(value) => writeSwipeAction(slot, value as SwipeActionId)}
          />
          <Preview slot={slot} action={actions[slot]} />
        </div>
      ))}
      {changed && (
        <button type="button" onClick={() => SWIPE_SLOTS.forEach((slot) => writeSwipeAction(slot, defaults[slot]))}>
          {t('Standard wiederherstellen')}
        </button>
      )}
    </Block>
  );
}
