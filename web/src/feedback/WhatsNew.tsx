/**
 * The what's-new notice shown once after an update, and the dialog with the
 * release notes. The start decision (`useWhatsNewOnStart`) runs once per page
 * load, stores the seen version right away and, when the built-in list lacks
 * the running version, asks the update manifest for its notes.
 */
import { useEffect, useState } from 'react';
import { Modal } from '../ui/Modal.tsx';
import { t, uiLocale } from '../core/i18n.ts';
import { compareVersions, fetchLatest } from '../core/update.ts';
import { appVersion } from '../version.ts';
import {
  RELEASE_NOTES, WHATS_NEW_KEY, fallbackReleaseNote, isExistingUser, whatsNewDecision, type ReleaseNote,
} from './whatsNew.ts';

function readSeen(): string | null {
  try {
    return globalThis.localStorage?.getItem(WHATS_NEW_KEY) ?? null;
  } catch {
    return null;
  }
}

export function markWhatsNewSeen(version: string = appVersion): void {
  try {
    globalThis.localStorage?.setItem(WHATS_NEW_KEY, version);
  } catch {
    // shown again next start; harmless
  }
}

let fallbackNote: ReleaseNote | null = null;

/** The notes to show in the dialog: the built-in list with the manifest's note for this version. */
export function releaseNotes(): ReleaseNote[] {
  return fallbackNote ? [fallbackNote, ...RELEASE_NOTES] : [...RELEASE_NOTES];
}

/** The entries for the notice, decided once at start; null when nothing is to be shown. */
export function useWhatsNewOnStart(current: string = appVersion): ReleaseNote[] | null {
  const [entries, setEntries] = useState<ReleaseNote[] | null>(null);
  useEffect(() => {
    let live = true;
    const seen = readSeen();
    const existingUser = isExistingUser();
    const first = whatsNewDecision({ seen, current, existingUser });
    if (first.markSeen) markWhatsNewSeen(current);
    if (first.show && first.entries) setEntries(first.entries);
    else if (first.markSeen && existingUser && !RELEASE_NOTES.some((n) => n.version === current)) {
      void fetchLatest().then((manifest) => {
        const fallback = fallbackReleaseNote(current, manifest, RELEASE_NOTES);
        if (!live || !fallback) return;
        fallbackNote = fallback;
        const second = whatsNewDecision({ seen, current, existingUser, fallback });
        if (second.show && second.entries) setEntries(second.entries);
      }, () => undefined);
    }
    return () => { live = false; };
  }, [current]);
  return entries;
}

export function WhatsNewNotice({ entries, onOpenDetails, onClose }: { entries: ReleaseNote[]; onOpenDetails: () => void; onClose: () => void }) {
  const newest = entries[0]!;
  const more = entries.reduce((n, e) => n + e.items.length, 0) - 1;
  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !document.querySelector('.overlay')) onClose();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [onClose]);
  return (
    <aside className="whats-new-notice" role="status">
      <span className="whats-new-badge">{t('Neu')}</span>{' '}
      <strong>{t('Version {version}:', { version: newest.version })}</strong> {t(newest.items[0] ?? '')}{' '}
      <button type="button" className="settings-link" onClick={onOpenDetails}>
        {more > 0 ? t('{n} weitere Neuigkeiten', { n: String(more) }) : t('Details')}
      </button>
      <button type="button" className="whats-new-close" aria-label={t('Hinweis schließen')} title={t('Hinweis schließen')} onClick={onClose}>×</button>
    </aside>
  );
}

function longDate(date: string): string {
  const parsed = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!parsed) return '';
  const value = new Date(Number(parsed[1]), Number(parsed[2]) - 1, Number(parsed[3]), 12);
  try {
    return value.toLocaleDateString(uiLocale, { day: 'numeric', month: 'long', year: 'numeric' });
  } catch {
    return date;
  }
}

export function WhatsNewDialog({ onClose, current = appVersion }: { onClose: () => void; current?: string }) {
  useEffect(() => markWhatsNewSeen(current), [current]);
  const notes = releaseNotes().filter((n) => compareVersions(n.version, current) <= 0 || current === '0.0.0');
  return (
    <Modal title={t('Was ist neu')} onClose={onClose} className="whats-new-dialog">
      <p>{t('Sie nutzen Version {version}.', { version: current })}</p>
      {notes.map((note) => (
        <section key={note.version}>
          <h3>
            {t('Version {version}', { version: note.version })}
            {note.version === current && <span className="whats-new-chip"> {t('aktuell')}</span>}
            {note.date && <span className="whats-new-date">{' · ' + longDate(note.date)}</span>}
          </h3>
          {note.benefit && <p>{t(note.benefit)}</p>}
          <ul>{note.items.map((item) => <li key={item}>{t(item)}</li>)}</ul>
        </section>
      ))}
      <div className="dialog-buttons"><button type="button" onClick={onClose}>{t('Schließen')}</button></div>
    </Modal>
  );
}
