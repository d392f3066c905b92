/**
 * The banner above the inbox list for sent mails without an answer: one
 * line directly, several behind a toggle that opens them as a dropdown.
 * Each line offers "Nachfassen" (a reply), "Erinnern" (the reminder picker)
 * and "Ausblenden".
 */
import { useEffect, useRef, useState } from 'react';
import { t } from '../../core/i18n.ts';
import type { MailMessage } from '../../store/types.ts';
import type { TimeOption } from '../../keyboard/timeOptions.ts';
import { ReminderPicker } from '../../keyboard/timePickers.tsx';
import type { Nudge } from './nudges.ts';

export interface NudgeBannerProps {
  nudges: readonly Nudge[];
  reminderOptions: readonly TimeOption[];
  onFollowUp(message: MailMessage): void;
  onRemind(message: MailMessage, at: Date, note: string): void;
  onDismiss(message: MailMessage): void;
}

export function nudgeLine(nudge: Nudge): string {
  const first = nudge.message.to[0];
  const who = first ? first.name?.trim() || first.address : t('(unbekannt)');
  return t('An {who} vor {days} Tagen gesendet – keine Antwort.', { who, days: String(nudge.days) });
}

function NudgeLine({ nudge, reminderOptions, onFollowUp, onRemind, onDismiss }: Omit<NudgeBannerProps, 'nudges'> & { nudge: Nudge }) {
  return (
    <div className="nudge-line">
      <span className="nudge-text">{nudgeLine(nudge)}</span>
      <button type="button" onClick={() => onFollowUp(nudge.message)}>
        {t('Nachfassen')}
      </button>
      <ReminderPicker label={t('Erinnern')} options={reminderOptions} onPick={(at, note) => onRemind(nudge.message, at, note)} />
      <button type="button" onClick={() => onDismiss(nudge.message)}>
        {t('Ausblenden')}
      </button>
    </div>
  );
}

export function NudgeBanner(props: NudgeBannerProps) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (event: PointerEvent) => {
      const target = event.target as Element;
      if (ref.current?.contains(target) || target.closest?.('.pick-menu')) return;
      setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', onDown, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('pointerdown', onDown, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);
  const { nudges, ...handlers } = props;
  if (nudges.length === 0) return null;
  if (nudges.length === 1) {
    return (
      <div className="nudge-banner" role="status">
        <NudgeLine nudge={nudges[0]!} {...handlers} />
      </div>
    );
  }
  return (
    <div className="nudge-banner" ref={ref}>
      <button type="button" className="nudge-toggle" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {t('{n} gesendete Mails ohne Antwort', { n: String(nudges.length) })} <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div className="nudge-dropdown">
          {nudges.map((nudge) => (
            <NudgeLine key={nudge.message.id} nudge={nudge} {...handlers} />
          ))}
        </div>
      )}
    </div>
  );
}
