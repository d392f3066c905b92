/** The reader's chip naming the blocked tracker images, with a pop-up listing them. */
import { useEffect, useRef, useState } from 'react';
import { t } from '../../core/i18n.ts';
import { recordBlockedTrackers, trackerProviders, type TrackerHit } from './tracking.ts';

export interface TrackerNoticeProps {
  messageId: string;
  trackers: readonly TrackerHit[];
}

/** Host plus path, the path cut to 27 characters and "…" beyond 28. */
export function shortTrackerAddress(url: string): string {
  try {
    const parsed = new URL(url);
    const path = parsed.pathname.length > 28 ? parsed.pathname.slice(0, 27) + '…' : parsed.pathname;
    return parsed.host + path;
  } catch {
    return url;
  }
}

export function TrackerNotice({ messageId, trackers }: TrackerNoticeProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  const count = trackers.length;

  useEffect(() => {
    if (count > 0) recordBlockedTrackers(messageId, count);
    setOpen(false);
  }, [messageId, count]);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  if (count === 0) return null;
  const text = t('{n} Zählpixel blockiert', { n: count }) + ' (' + trackerProviders(trackers).join(', ') + ')';
  return (
    <span className="tracker-notice" ref={box}>
      <button type="button" className="tracker-chip" title={t('Einzelheiten anzeigen')} onClick={() => setOpen(!open)}>
        <span aria-hidden="true">🛡 </span>
        {text}
      </button>
      {open && (
        <div className="tracker-popup" role="dialog" aria-label={text}>
          <p>
            {t(
              'Diese unsichtbaren Bilder melden dem Absender, ob und wann Sie die Mail öffnen. Quorvel.app lädt sie nie – auch nicht, wenn Sie Bilder anzeigen.',
            )}
          </p>
          <ul>
            {trackers.map((hit) => (
              <li key={hit.url} title={hit.url}>
                <b>{hit.provider}</b> {shortTrackerAddress(hit.url)}
              </li>
            ))}
          </ul>
        </div>
      )}
    </span>
  );
}
