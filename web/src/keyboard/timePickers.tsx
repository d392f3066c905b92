/**
 * The snooze and reminder pickers of the command bar: a button whose menu
 * takes a free-text time ("Do 14 Uhr"), offers the quick times it is given
 * and a date-and-time field. The reminder picker adds a note above.
 *
 * The quick times come from the caller (later presets, workday presets), so
 * the same menu serves snoozing, reminders and reply reminders.
 */
import { useEffect, useRef, useState } from 'react';
import { t, uiLocale } from '../core/i18n.ts';
import { inputExamples } from '../core/inputExamples.ts';
import { DEFAULT_WHEN_HOURS, parseWhen } from '../core/parseWhen.ts';
import { MenuTrigger, PickMenu, finePointer } from './pickers.tsx';

export interface TimeOption {
  id: string;
  label: string;
  at: Date;
}

export function pickerDate(date: Date): string {
  return date.toLocaleString(uiLocale, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

function localInputValue(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export interface TimePickerProps {
  label: string;
  title?: string;
  className?: string;
  options: readonly TimeOption[];
  /** Changing this value opens the menu (the shortcut "h" and the palette use it). */
  openSignal?: number;
  now?: () => Date;
}

interface InnerProps extends TimePickerProps {
  withNote: boolean;
  onPick(at: Date, note: string): void;
}

function TimePicker({ label, title, className, options, openSignal, now = () => new Date(), withNote, onPick }: InnerProps) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [note, setNote] = useState('');
  const [custom, setCustom] = useState<string | undefined>();
  const button = useRef<HTMLButtonElement>(null);
  const firstSignal = useRef(openSignal);

  useEffect(() => {
    if (openSignal !== undefined && openSignal !== firstSignal.current) setOpen(true);
  }, [openSignal]);

  const close = () => {
    setOpen(false);
    setText('');
    setNote('');
    setCustom(undefined);
  };
  const take = (at: Date) => {
    close();
    onPick(at, note.trim());
  };

  const current = now();
  const typed = text.trim() === '' ? undefined : parseWhen(text, current, DEFAULT_WHEN_HOURS);
  const typedPast = typed !== undefined && typed.getTime() <= current.getTime();
  const customDate = custom ? new Date(custom) : undefined;
  const customPast = customDate === undefined || Number.isNaN(customDate.getTime()) || customDate.getTime() <= current.getTime();

  return (
    <>
      <MenuTrigger buttonRef={button} label={label} title={title} className={className} open={open} onClick={() => (open ? close() : setOpen(true))} />
      {open && (
        <PickMenu anchor={button} minWidth={300} label={label} onClose={close}>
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
      )}
    </>
  );
}

export function SnoozePicker(props: TimePickerProps & { onPick(at: Date): void }) {
  const { onPick, ...rest } = props;
  return <TimePicker {...rest} withNote={false} onPick={(at) => onPick(at)} />;
}

export function ReminderPicker(props: TimePickerProps & { onPick(at: Date, note: string): void }) {
  return <TimePicker {...props} withNote />;
}
