/**
 * The date-time picker of the menus that take a chosen time ("Datum
 * wählen …" of the follow-up flag): one field for day and time, starting an
 * hour from now, and "Übernehmen" only for a time still ahead. A dialog of
 * its own, not a quick-time menu, because it opens from a menu entry that
 * has closed by then and has no button to hang from.
 */
import { useState } from 'react';
import { Modal } from '../ui/Modal.tsx';
import { t } from '../core/i18n.ts';

const TEXT_PAST = 'Dieser Zeitpunkt liegt in der Vergangenheit.';

function localInputValue(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export interface DateTimeDialogProps {
  title: string;
  onClose(): void;
  /** A future time was taken; the dialog has closed. */
  onPick(at: Date): void;
  now?: () => Date;
}

export function DateTimeDialog({ title, onClose, onPick, now = () => new Date() }: DateTimeDialogProps) {
  const [value, setValue] = useState(() => {
    const start = now();
    start.setMinutes(0, 0, 0);
    return localInputValue(new Date(start.getTime() + 2 * 3_600_000));
  });
  const at = value ? new Date(value) : undefined;
  const usable = at !== undefined && !Number.isNaN(at.getTime());
  const past = !usable || at.getTime() <= now().getTime();
  const take = () => {
    if (past || !at) return;
    onClose();
    onPick(at);
  };
  return (
    <Modal title={title} onClose={onClose} className="date-time-dialog">
      <form
        onSubmit={(event) => {
          event.preventDefault();
          take();
        }}
      >
        <label>
          {t('Datum & Uhrzeit…')}
          <input type="datetime-local" autoFocus value={value} onChange={(event) => setValue(event.target.value)} />
        </label>
        {usable && past && (
          <p className="dialog-error" role="alert">
            {t(TEXT_PAST)}
          </p>
        )}
        <div className="dialog-buttons">
          <button type="submit" className="primary" disabled={past}>
            {t('Übernehmen')}
          </button>
          <button type="button" onClick={onClose}>
            {t('Abbrechen')}
          </button>
        </div>
      </form>
    </Modal>
  );
}
