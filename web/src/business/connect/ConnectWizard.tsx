/**
 * The common frame of every CRM connection form: the legend with the way
 * back to the list, the numbered steps, the link to the vendor's key page,
 * the form's own fields, a footer with the check button and its result, the
 * problem box for a failed check, and the fold-out on what is synchronised
 * and where the data lies. The forms only add their fields and their check.
 */
import { useState, type ReactNode } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { isDesktop } from '../../core/gateway.ts';
import { openOutside } from '../../core/outsideLinks.ts';
import { CRM_HELP, type CrmServiceId } from '../model/connect/services.ts';
import { PROBLEM_TEXTS, TEXT_UNREACHABLE_WEB, connectProblemKind } from '../model/connect/problems.ts';

type HelpId = CrmServiceId | 'odoo';

/** A link that opens in the system browser. */
export function OutsideLink({ href, children, className }: { href: string; children: ReactNode; className?: string }) {
  return (
    <a
      href={href}
      className={className}
      target="_blank"
      rel="noopener noreferrer"
      onClick={(event) => {
        event.preventDefault();
        void openOutside(href);
      }}
    >
      {children}
    </a>
  );
}

/** The problem box of a failed check: what went wrong, what to do, and the exact message. */
export function ConnectProblem({ error, id, keyPage }: { error: unknown; id: HelpId; keyPage?: string | undefined }) {
  const kind = connectProblemKind(error);
  const help = CRM_HELP[id];
  const exact = errorMessage(error);
  if (kind === 'unknown') {
    return (
      <div className="crm-problem" role="alert">
        <strong>{'✕ ' + exact}</strong>
      </div>
    );
  }
  const texts = PROBLEM_TEXTS[kind];
  const hint = kind === 'permission' ? help.permission : kind === 'unreachable' && !isDesktop() ? TEXT_UNREACHABLE_WEB : texts.hint;
  return (
    <div className="crm-problem" role="alert">
      <strong>{'✕ ' + t(texts.title)}</strong>
      {hint !== '' && <p>{t(hint)}</p>}
      {kind === 'auth' && help.authHint && <p>{t(help.authHint)}</p>}
      {(kind === 'auth' || kind === 'permission') && keyPage && <OutsideLink href={keyPage}>{t('Schlüssel hier erzeugen')}</OutsideLink>}
      <details>
        <summary>{t('Genaue Meldung')}</summary>
        <p>{exact}</p>
      </details>
    </div>
  );
}

export interface ConnectButtonProps {
  busy: boolean;
  disabled?: boolean;
  label?: string;
  onClick(): void;
  /** Shown after "✓ " once the check succeeded. */
  success?: string;
}

export function ConnectButton({ busy, disabled, label, onClick, success }: ConnectButtonProps) {
  return (
    <span className="crm-connect-button">
      <button type="button" className="primary" disabled={busy || disabled} onClick={onClick}>
        {busy ? t('Wird geprüft …') : (label ?? t('Prüfen und verbinden'))}
      </button>
      {success !== undefined && !busy && <span role="status">{'✓ ' + success}</span>}
    </span>
  );
}

export interface ConnectWizardProps {
  id: HelpId;
  name: string;
  onBack(): void;
  /** The vendor's key page for what is typed now. */
  keyPage?: string | undefined;
  keyLinkLabel?: string;
  children: ReactNode;
  /** The check button and its result. */
  footer: ReactNode;
  error?: unknown;
}

export function ConnectWizard({ id, name, onBack, keyPage, keyLinkLabel, children, footer, error }: ConnectWizardProps) {
  const help = CRM_HELP[id];
  return (
    <fieldset className="settings-block crm-wizard" aria-label={t('{name} verbinden', { name })}>
      <legend>
        <button type="button" className="link-button" onClick={onBack}>
          {'‹ ' + t('Dienste')}
        </button>
        {' · ' + t('{name} verbinden', { name })}
      </legend>
      <p className="settings-hint">{t('Direkte Verbindung über die offizielle Schnittstelle – in {name} muss nichts installiert werden.', { name })}</p>
      <ol className="crm-steps">
        {help.steps.map((step) => (
          <li key={step}>{t(step)}</li>
        ))}
      </ol>
      {keyPage && (
        <OutsideLink href={keyPage} className="button-link">
          {keyLinkLabel ?? t('Schlüssel hier erzeugen')}
        </OutsideLink>
      )}
      <div className="crm-fields">{children}</div>
      <div className="crm-footer">{footer}</div>
      {error !== undefined && error !== null && <ConnectProblem error={error} id={id} keyPage={keyPage} />}
      <details className="crm-about">
        <summary>{t('Was wird abgeglichen? Wo liegen die Daten?')}</summary>
        <p>{t(help.synced)}</p>
        <p>
          {t(
            'Die Verbindung gilt nur für Sie. Schlüssel bleiben verschlüsselt auf diesem Gerät. Im Browser laufen die Abrufe ohne Speicherung über unser Gateway; die Desktop-App verbindet sich direkt.',
          )}
        </p>
      </details>
    </fieldset>
  );
}

/** A labelled text field of a form; Enter runs the form's check. */
export function FormField({ label, value, onChange, onEnter, type = 'text' }: { label: string; value: string; onChange(value: string): void; onEnter(): void; type?: string }) {
  return (
    <label className="settings-row">
      <span>{label}</span>
      <input
        type={type}
        autoComplete="off"
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            onEnter();
          }
        }}
      />
    </label>
  );
}

/**
 * The state of a form's check: runs `run` once at a time while the form is
 * ready, keeps its success text (shown after "✓ ") or its error (for the
 * problem box), and clears both when a new check starts.
 */
export function useConnectCheck(ready: boolean, run: () => Promise<string>) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [success, setSuccess] = useState<string | undefined>();
  const check = async () => {
    if (!ready || busy) return;
    setBusy(true);
    setError(null);
    setSuccess(undefined);
    try {
      setSuccess(await run());
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, success, check, setError, setSuccess };
}
