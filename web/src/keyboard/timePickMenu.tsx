/**
 * The open menu of the snooze and reminder pickers: the free-text time
 * ("Do 14 Uhr"), the quick times and the date-and-time field, with the note
 * field for reminders. Apart from the pickers' buttons because its time
 * parser is only needed once a menu opens.
 */
import { useState, type RefObject } from 'react';
import { t } from '../core/i18n.ts';
import { inputExamples } from '../core/inputExamples.ts';
import { DEFAULT_WHEN_HOURS, parseWhen } from '../core/parseWhen.ts';
import { PickMenu, finePointer } from './pickers.tsx';
import { pickerDate, type TimeOption } from './timeOptions.ts';

function localInputValue(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export interface TimePickMenuProps {
  anchor: RefObject<HTMLButtonElement | null>;
  label: string;
  options: readonly TimeOption[];
  now: () => Date;
  withNote: boolean;
  onClose(): void;
  /** A time was taken; the picker closes the menu. */
  onPick(at: Date, note: string): void;
}

export function TimePickMenu({ anchor, label, options, now, withNote, onClose, onPick }: TimePickMenuProps) {
  const [text, setText] = useState('');
  const [note, setNote] = useState('');
  const [custom, setCustom] = useState<string | undefined>();
  const take = (at: Date) => onPick(at, note.trim());

  const current = now();
  const typed = text.trim() === '' ? undefined : parseWhen(text, current, DEFAULT_WHEN_HOURS);
  const typedPast = typed !== undefined && typed.getTime() <= current.getTime();
  const customDate = custom ? new Date(custom) : undefined;
  const customPast = customDate === undefined || Number.isNaN(customDate.getTime()) || customDate.getTime() <= current.getTime();

  return (
    <PickMenu anchor={anchor} minWidth={300} label={label} onClose={onClose}>
      {withNote && (
        <input
          className="pick-note-field"
          value={note}
          placeholder={t('Notiz (optional), z. B. „Angebot nachfassen“')}
          onChange={(event) => setNote(event.target.value)}
        />
      )}
      <input
        autoFocus={finePointer()}
        value={text}
        placeholder={t('z. B. {beispiel}', { beispiel: inputExamples().later })}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && typed && !typedPast) {
            event.preventDefault();
            take(typed);
          }
        }}
      />
      {text.trim() !== '' &&
        (typed === undefined ? (
          <div className="pick-note">{t('Zeitpunkt nicht erkannt')}</div>
        ) : typedPast ? (
          <div className="pick-note">{t('Dieser Zeitpunkt liegt in der Vergangenheit.')}</div>
        ) : (
          <button type="button" role="menuitem" className="pick-item" title={t('Übernehmen (Enter)')} onClick={() => take(typed)}>
            → {pickerDate(typed)}
          </button>
        ))}
      <div className="pick-sep" role="separator" />
      {options.map((option) => (
        <button key={option.id} type="button" role="menuitem" className="pick-item" onClick={() => take(option.at)}>
          <span>{t(option.label)}</span>
          <span className="pick-detail">{pickerDate(option.at)}</span>
        </button>
      ))}
      <div className="pick-sep" role="separator" />
      {custom === undefined ? (
        <button type="button" role="menuitem" className="pick-item" onClick={() => setCustom(localInputValue(new Date(current.getTime() + 3_600_000)))}>
          {t('Datum & Uhrzeit…')}
        </button>
      ) : (
        <div className="pick-custom">
          <input type="datetime-local" value={custom} onChange={(event) => setCustom(event.target.value)} aria-label={t('Datum & Uhrzeit…')} />
          <button type="button" disabled={customPast} onClick={() => customDate && take(customDate)}>
            {t('OK')}
          </button>
          {customPast && <div className="pick-note">{t('Dieser Zeitpunkt liegt in der Vergangenheit.')}</div>}
        </div>
      )}
    </PickMenu>
  );
}
