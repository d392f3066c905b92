/**
 * Hooks of the main screen around the classifier: a version number that
 * changes whenever the sender feedback changes (here, in another window or
 * through the settings sync), so the classification context is rebuilt;
 * and the daily auto-archive of old read advertising, 20 s after the
 * inputs are ready, with one toast and undo for the mails it archived.
 */
import { useEffect, useState } from 'react';
import {
  AUTOARCHIVE_RUN_KEY,
  autoArchiveDue,
  autoArchiveText,
  runAutoArchive,
  undoAllHandles,
  type CleanupEngine,
} from '../../classification/adCleanup.ts';
import { FEEDBACK_KEY, MAIL_CLASS_EVENT } from '../../classification/feedback.ts';
import type { ViewQueryContext } from '../../classification/viewQuery.ts';
import { t } from '../../core/i18n.ts';
import { localDateString } from '../../store/searchQuery.ts';
import { SETTINGS_LIVE_EVENT, writeStorage } from '../../core/syncedKeys.ts';

export function useClassVersion(): number {
  const [version, setVersion] = useState(0);
  useEffect(() => {
    const bump = () => setVersion((v) => v + 1);
    const onStorage = (e: StorageEvent) => (e.key === null || e.key === FEEDBACK_KEY) && bump();
    window.addEventListener(MAIL_CLASS_EVENT, bump);
    window.addEventListener(SETTINGS_LIVE_EVENT, bump);
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener(MAIL_CLASS_EVENT, bump);
      window.removeEventListener(SETTINGS_LIVE_EVENT, bump);
      window.removeEventListener('storage', onStorage);
    };
  }, []);
  return version;
}

export const AUTOARCHIVE_DELAY_MS = 20_000;

export function useAutoArchive(
  engine: CleanupEngine,
  context: ViewQueryContext | undefined,
  notify: (text: string, undo?: () => void) => void,
): void {
  useEffect(() => {
    if (!context) return;
    const today = localDateString(new Date());
    if (!autoArchiveDue(localStorage, today)) return;
    const timer = setTimeout(() => {
      if (!autoArchiveDue(localStorage, today)) return;
      writeStorage(AUTOARCHIVE_RUN_KEY, today);
      void runAutoArchive(engine, (m) => context.classify(m), Date.now()).then((handles) => {
        if (handles.length > 0) notify(t(autoArchiveText(handles.length)), () => void undoAllHandles(handles)());
      });
    }, AUTOARCHIVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [engine, context, notify]);
}
