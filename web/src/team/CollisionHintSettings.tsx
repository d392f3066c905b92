/**
 * The settings group "Geteilte Postfächer": whether the user shows and
 * reports "✍ … antwortet gerade". The company policy can forbid it; then
 * the switch is off and locked. A change is announced so that every
 * presence display on the page follows at once.
 */
import { useState } from 'react';
import { policySwitch, usePolicy } from '../core/companyPolicy.ts';
import { t } from '../core/i18n.ts';
import { getPref, setPref } from '../core/prefs.ts';

export const COLLISION_HINTS_EVENT = 'quorvel:collision-hints';

export function CollisionHintSettings() {
  usePolicy();
  const allowed = policySwitch('collisionHints');
  const [on, setOn] = useState(getPref('collisionHints') !== 'off');
  return (
    <fieldset className="settings-group">
      <legend>{t('Geteilte Postfächer')}</legend>
      <label>
        <input
          type="checkbox"
          checked={allowed && on}
          disabled={!allowed}
          title={allowed ? undefined : t('Von Ihrer Firma ausgeschaltet')}
          onChange={(event) => {
            const next = event.target.checked;
            setPref('collisionHints', next ? 'on' : 'off');
            setOn(next);
            window.dispatchEvent(new Event(COLLISION_HINTS_EVENT));
          }}
        />
        {allowed ? null : <span aria-hidden="true">🔒 </span>}
        {t('„✍ antwortet gerade“ anzeigen und selbst melden')}
      </label>
      <p className="settings-hint">
        {t(
          'Solange Sie auf eine Mail im geteilten Postfach antworten, sehen Kolleginnen und Kollegen „✍ … antwortet gerade“ und werden vor einer doppelten Antwort gewarnt. Gespeichert werden nur Ihr Name, Ihre Adresse und die Uhrzeit an der Mail im Postfach – kein Text. Ausgeschaltet schreiben Sie keine Markierung und sehen auch keine.',
        )}
      </p>
    </fieldset>
  );
}
