/**
 * "Kalender einer Person öffnen": asks for an address, opens that person's
 * calendar through the back-end and hands the opened calendar back. The
 * back-end's 403 and 404 answers are worded as missing access.
 */
import { useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { Modal } from '../ui/Modal.tsx';
import { isMailAddress } from './model/localCalendar.ts';
import type { CalendarBackend, CalendarInfo } from './model/types.ts';

/** The first address in a text: inside angle brackets, else the first word with an at sign. */
export function firstAddress(text: string): string {
  const bracket = /<([^<>\s]+)>/.exec(text);
  const word = bracket?.[1] ?? text.split(/[\s,;]+/).find((part) => part.includes('@')) ?? '';
  return word.trim().toLowerCase();
}

/** The text shown for a failed opening. */
export function openFailureText(err: unknown): string {
  const text = errorMessage(err);
  if (/\b(403|404)\b/.test(text)) {
    return t('Auf diesen Kalender hast du keinen Zugriff. Bitte die Person, ihn für dich freizugeben oder dich als Stellvertretung einzutragen.');
  }
  return text;
}

interface Props {
  backend: CalendarBackend;
  onOpened: (address: string, calendar: CalendarInfo) => void;
  onClose: () => void;
}

export function PersonCalendarDialog({ backend, onOpened, onClose }: Props) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const submit = async () => {
    const address = firstAddress(text);
    if (!isMailAddress(address)) {
      setError(t('Bitte eine gültige E-Mail-Adresse eingeben.'));
      return;
    }
    setBusy(true);
    setError('');
    try {
      const calendar = await backend.openPersonCalendar!(address);
      onOpened(address, calendar);
    } catch (err) {
      setError(openFailureText(err));
      setBusy(false);
    }
  };
  return (
    <Modal title={t('Kalender einer Person öffnen')} onClose={onClose}>
      <form
        className="cal-person-form"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <p>
          {t(
            'Zum Beispiel den Kalender deiner Chefin, wenn du ihre Termine als Stellvertretung verwaltest, oder den einer Kollegin, die ihn für dich freigegeben hat.',
          )}
        </p>
        <label>
          {t('Person')}
          <input type="text" autoFocus value={text} onChange={(event) => setText(event.target.value)} />
        </label>
        {error && (
          <p className="cal-error" role="alert">
            {error}
          </p>
        )}
        <div className="cal-details-buttons">
          <button type="button" onClick={onClose}>
            {t('Abbrechen')}
          </button>
          <button type="submit" disabled={busy}>
            {busy ? t('Wird geöffnet …') : t('Öffnen')}
          </button>
        </div>
      </form>
    </Modal>
  );
}
