/**
 * The busy/error runner of dialogs and forms: one piece of work at a time
 * runs "busy" (the dialog disables its buttons), a failure shows as the
 * dialog's German error line, and the error line is cleared when the next
 * work starts. Every dialog that changes something on a server had written
 * this set-busy, try, catch, finally by hand; this hook is that one shape.
 *
 * `after` runs once the work is over, failed or not, while the dialog is
 * still busy: a reload of what the work changed, so the dialog never shows
 * a state the server does not hold. Its own failure is not shown; a reload
 * that has something to say sets the error itself. `failed` replaces the
 * plain error line for failures that need more (a question, a second try).
 */
import { useState } from 'react';
import { errorMessage } from '../core/i18n.ts';

export interface BusyRunnerOptions {
  /** Runs after every work, failed or not, before the busy state ends. */
  after?: () => Promise<unknown>;
  /** Handles a failure instead of showing its text; `show` sets the error line. */
  failed?: (err: unknown, show: (text: string) => void) => Promise<void> | void;
}

export interface BusyRunner {
  busy: boolean;
  /** The error line: empty, or the text of the last failure. */
  error: string;
  setError(text: string): void;
  /** Runs one piece of work busy; rejects only when `failed` does. */
  run(work: () => Promise<void>): Promise<void>;
}

export function useBusyRunner(options: BusyRunnerOptions = {}): BusyRunner {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const { after, failed } = options;

  async function run(work: () => Promise<void>): Promise<void> {
    setBusy(true);
    setError('');
    try {
      await work();
    } catch (err) {
      if (failed) await failed(err, setError);
      else setError(errorMessage(err));
    } finally {
      if (after) await after().catch(() => undefined);
      setBusy(false);
    }
  }

  return { busy, error, setError, run };
}
