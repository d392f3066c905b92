/**
 * One step of a sign-in form: the step's own fields, then the status and
 * error lines, then "Zurück" and the step's button (its busy text while the
 * step runs, both disabled meanwhile), and whatever the step shows below the
 * buttons. The IMAP and the Exchange forms walk their steps through this one
 * frame, so a step reads the same and behaves the same in both.
 *
 * The look (class names, whether the browser's own field check runs) is the
 * form's; the style sheet of the "signin-" classes both use comes with the
 * frame, so a step is styled wherever it opens.
 */
import type { FormEvent, ReactNode } from 'react';
import { t } from '../core/i18n.ts';
import './signInSteps.css';

export interface SignInStepLook {
  form: string;
  error: string;
  actions: string;
  /** The class of the status line. */
  status?: string;
  /** Leaves the fields' check to the form's own code. */
  noValidate?: boolean;
}

export interface SignInStepProps {
  look: SignInStepLook;
  onSubmit(event: FormEvent): void;
  onBack(): void;
  busy: boolean;
  error: string;
  /** A line above the error, such as "certificate trusted, sign in again". */
  status?: string;
  /** The step's button, and its text while the step runs. */
  next: string;
  busyNext: string;
  children: ReactNode;
  /** Below the buttons (the groupware guides of the address step). */
  below?: ReactNode;
  /** A button in the error line that applies the likely fix. */
  errorAction?: ReactNode;
}

export function SignInStep(props: SignInStepProps) {
  const { look, onSubmit, onBack, busy, error, status, next, busyNext, children, below, errorAction } = props;
  return (
    <form className={look.form} onSubmit={onSubmit} noValidate={look.noValidate}>
      {children}
      {status ? (
        <p className={look.status} role="status">
          {status}
        </p>
      ) : null}
      {error ? (
        <p role="alert" className={look.error}>
          {error}
          {errorAction}
        </p>
      ) : null}
      <div className={look.actions}>
        <button type="button" onClick={onBack} disabled={busy}>
          {t('Zurück')}
        </button>
        <button type="submit" disabled={busy}>
          {busy ? busyNext : next}
        </button>
      </div>
      {below}
    </form>
  );
}
