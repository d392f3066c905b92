/**
 * The small form rows every section is built from: a block (a group box with
 * its legend, which the settings index finds by its text), a labelled select,
 * a check box and a note. Rows a company policy switches off show their
 * control disabled with the lock mark.
 */
import { useId, type ReactNode } from 'react';
import { t } from '../core/i18n.ts';

export function Block({ title, children, id }: { title: string; children?: ReactNode; id?: string }) {
  return (
    <fieldset className="settings-block" {...(id ? { id } : {})}>
      <legend>{title}</legend>
      {children}
    </fieldset>
  );
}

export function Note({ children }: { children: ReactNode }) {
  return <p className="settings-hint">{children}</p>;
}

/** The lock mark of a control the company switched off. */
export function PolicyLock({ locked }: { locked: boolean }) {
  if (!locked) return null;
  return (
    <span className="settings-lock" title={t('Vom Unternehmen abgeschaltet')} aria-label={t('Vom Unternehmen abgeschaltet')}>
      🔒
    </span>
  );
}

export interface SelectRowProps {
  label: string;
  value: string;
  options: readonly (readonly [string, string])[];
  onChange(value: string): void;
  disabled?: boolean;
  children?: ReactNode;
}

/** options: [value, shown text] pairs, the text already translated. */
export function SelectRow({ label, value, options, onChange, disabled, children }: SelectRowProps) {
  const id = useId();
  return (
    <div className="settings-row">
      <label htmlFor={id}>{label}</label>
      <select id={id} value={value} disabled={disabled} onChange={(event) => onChange(event.target.value)}>
        {options.map(([key, text]) => (
          <option key={key} value={key}>
            {text}
          </option>
        ))}
      </select>
      {children}
    </div>
  );
}

export interface CheckRowProps {
  label: string;
  checked: boolean;
  onChange(checked: boolean): void;
  disabled?: boolean;
  locked?: boolean;
}

export function CheckRow({ label, checked, onChange, disabled, locked = false }: CheckRowProps) {
  return (
    <label className="settings-check" title={locked ? t('Vom Unternehmen abgeschaltet') : undefined}>
      <input type="checkbox" checked={checked} disabled={disabled || locked} onChange={(event) => onChange(event.target.checked)} />
      <span>{label}</span>
      <PolicyLock locked={locked} />
    </label>
  );
}

/** An on/off preference as a check box. */
export function onOff(checked: boolean): string {
  return checked ? 'on' : 'off';
}
