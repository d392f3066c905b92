/**
 * The snooze and reminder pickers of the command bar: a button whose menu
 * takes a free-text time ("Do 14 Uhr"), offers the quick times it is given
 * and a date-and-time field. The reminder picker adds a note above.
 *
 * The quick times come from the caller (later presets, workday presets), so
 * the same menu serves snoozing, reminders and reply reminders. The open
 * menu lives in `timePickMenu.tsx` and loads on demand; a press on the
 * button while it loads opens it as soon as it is there.
 */
import { useEffect, useRef, useState } from 'react';
import { lazyView } from '../ui/lazyView.tsx';
import { MenuTrigger } from './pickers.tsx';
import type { TimePickMenuProps } from './timePickMenu.tsx';
import type { TimeOption } from './timeOptions.ts';

// The menu with its time parser loads when a menu first opens (or in idle time).
const TimePickMenu = lazyView<TimePickMenuProps>(() => import('./timePickMenu.tsx'), 'TimePickMenu');

export interface TimePickerProps {
  label: string;
  title?: string;
  className?: string;
  options: readonly TimeOption[];
  /** Changing this value opens the menu (the shortcut "h" and the palette use it). */
  openSignal?: number;
  disabled?: boolean;
  now?: () => Date;
}

interface InnerProps extends TimePickerProps {
  withNote: boolean;
  onPick(at: Date, note: string): void;
}

function TimePicker({ label, title, className, options, openSignal, disabled, now = () => new Date(), withNote, onPick }: InnerProps) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const firstSignal = useRef(openSignal);

  useEffect(() => {
    if (openSignal !== undefined && openSignal !== firstSignal.current) setOpen(true);
  }, [openSignal]);

  const close = () => setOpen(false);

  return (
    <>
      <MenuTrigger buttonRef={button} label={label} title={title} className={className} open={open} disabled={disabled} onClick={() => (open ? close() : setOpen(true))} />
      {open && (
        <TimePickMenu
          anchor={button}
          label={label}
          options={options}
          now={now}
          withNote={withNote}
          onClose={close}
          onPick={(at, note) => {
            close();
            onPick(at, note);
          }}
        />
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
