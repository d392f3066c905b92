/**
 * The "Tipps" block of the general settings: switch tips on or off and show
 * all of them once more. It writes the device-only tip state at once; there
 * is nothing to buffer until "OK".
 */
import { useEffect, useState } from 'react';
import { t } from '../core/i18n.ts';
import { Block, CheckRow } from '../ui/controls.tsx';
import { TIPS_EVENT, readTips, resetTips, setTipsEnabled } from './tips.ts';

export function TipsSettings() {
  const [on, setOn] = useState(() => !readTips().off);
  const [reset, setReset] = useState(false);
  useEffect(() => {
    const update = () => setOn(!readTips().off);
    window.addEventListener(TIPS_EVENT, update);
    return () => window.removeEventListener(TIPS_EVENT, update);
  }, []);
  return (
    <Block title={t('Tipps')}>
      <CheckRow label={t('Tipps im passenden Moment zeigen (höchstens einer am Tag)')} checked={on}
        onChange={(value) => { setTipsEnabled(value); setReset(false); }} />
      <button type="button" className="settings-link" onClick={() => { resetTips(); setReset(true); }}>
        {t('Alle Tipps noch einmal zeigen')}
      </button>
      {reset && <span className="settings-ok"> ✓ {t('Erledigt')}</span>}
    </Block>
  );
}
