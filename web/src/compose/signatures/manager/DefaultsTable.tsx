/**
 * "Standard je Absender": one row per sender address and one for all other
 * addresses ("*"), with the default for new mails and for replies. The empty
 * choice removes the default so the next level decides; "Keine Signatur" is
 * stored as null. Locked while the company enforces its signature.
 */
import { t } from '../../../core/i18n.ts';
import type { SignatureEntry } from '../choice.ts';
import { ALL_ADDRESSES, setSignatureDefault, type SignatureKind, type SignatureLibrary } from '../library.ts';

const NONE = '\u0000none';

export interface DefaultsTableProps {
  value: SignatureLibrary;
  onChange: (library: SignatureLibrary) => void;
  addresses: readonly string[];
  entries: readonly SignatureEntry[];
  hasCompany: boolean;
  enforced: boolean;
}

function emptyLabel(key: string, kind: SignatureKind, hasCompany: boolean): string {
  if (kind === 'reply') return key === ALL_ADDRESSES ? t('Wie neue Mails') : t('Wie „Alle weiteren Adressen“');
  if (key !== ALL_ADDRESSES) return t('Wie „Alle weiteren Adressen“');
  return hasCompany ? t('Automatisch (Firmensignatur)') : t('Automatisch (erste der Liste)');
}

export function DefaultsTable({ value, onChange, addresses, entries, hasCompany, enforced }: DefaultsTableProps) {
  const keys = [...new Set(addresses.map((a) => a.trim().toLowerCase()).filter(Boolean)), ALL_ADDRESSES];
  const cell = (key: string, kind: SignatureKind, label: string) => {
    const stored = value.defaults[key]?.[kind];
    const current = stored === null ? NONE : (stored ?? '');
    return (
      <select
        aria-label={label}
        value={current}
        disabled={enforced}
        onChange={(event) => {
          const next = event.target.value;
          onChange(setSignatureDefault(value, key, kind, next === '' ? undefined : next === NONE ? null : next));
        }}
      >
        <option value="">{emptyLabel(key, kind, hasCompany)}</option>
        <option value={NONE}>{t('Keine Signatur')}</option>
        {entries.map((entry) => (
          <option key={entry.id} value={entry.id}>
            {(entry.locked ? '🔒 ' : '') + entry.name}
          </option>
        ))}
      </select>
    );
  };
  return (
    <fieldset className="signature-defaults">
      <legend>{t('Standard je Absender')}</legend>
      {enforced && <p className="settings-note">{'🔒 ' + t('Ihre Firma gibt die Signatur verbindlich vor.')}</p>}
      <table>
        <thead>
          <tr>
            <th />
            <th>{t('Neue Mails')}</th>
            <th>{t('Antworten & Weiterleitungen')}</th>
          </tr>
        </thead>
        <tbody>
          {keys.map((key) => {
            const label = key === ALL_ADDRESSES ? t('Alle weiteren Adressen (z. B. Aliasse)') : key;
            return (
              <tr key={key}>
                <th scope="row">{label}</th>
                <td>{cell(key, 'new', `${label}: ${t('Neue Mails')}`)}</td>
                <td>{cell(key, 'reply', `${label}: ${t('Antworten & Weiterleitungen')}`)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <p className="settings-note">
        {t('Tipp: eine kurze Antwort-Signatur (Name, Funktion, Telefon) hält lange Verläufe übersichtlich. Beim Schreiben lässt sich jederzeit eine andere wählen.')}
      </p>
    </fieldset>
  );
}
