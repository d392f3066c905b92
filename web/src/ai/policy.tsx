/**
 * What the company policy switches off, told where the user looks for it:
 * the lock mark beside a locked control and the box of the privacy section
 * that lists every switched-off feature, the settings-sync limits and the
 * allowed AI providers. The box reads the merged policy as it stands and can
 * ask for a fresh one.
 */
import { useState } from 'react';
import { disabledSwitches, policyAllows, policySyncMode, refreshPolicyNow, usePolicy, type PolicySwitch } from '../core/companyPolicy.ts';
import { markText, t } from '../core/i18n.ts';
import { Block } from '../ui/controls.tsx';
import { providerName } from './providers.ts';

export function aiPolicyLockText(): string {
  return t('Vom Unternehmen abgeschaltet');
}

/** The lock mark of a setting the company switched off. */
export function aiPolicyLock() {
  return (
    <span className="settings-lock" role="img" title={aiPolicyLockText()} aria-label={aiPolicyLockText()} style={{ fontSize: 14 }}>
      🔒
    </span>
  );
}

const SWITCH_LABELS: Record<PolicySwitch, string> = {
  ai: markText('KI-Funktionen: Zusammenfassen, Antwortentwürfe und -vorschläge, „Was habe ich verpasst?“, Umformulieren und Übersetzen mit KI'),
  openTracking: markText('Öffnen verfolgen (unsichtbares Zählbild in gesendeten Mails)'),
  readReceiptRequests: markText('Lesebestätigungen anfordern'),
  marketing: markText('E-Mail-Marketing (Newsletter und Kampagnen)'),
  crmAutoLog: markText('Gesendete Mails automatisch im CRM ablegen'),
  collisionHints: markText('Team-Hinweis „antwortet gerade“ in geteilten Postfächern'),
  usageStats: markText('Anonyme Nutzungszahlen (freiwillige Zählung, welche Funktionen genutzt werden)'),
  feedback: markText('Feedback senden und Kurzumfrage zur Bedienbarkeit'),
};

/** The privacy section's list of what the company policy switches off; nothing when it switches nothing. */
export function PolicyBox() {
  const policy = usePolicy();
  const [busy, setBusy] = useState(false);
  const [checked, setChecked] = useState(false);
  const off = disabledSwitches(policy);
  const sync = policySyncMode(policy);
  const providers = policy?.aiProviders !== undefined && policyAllows(policy, 'ai') ? policy.aiProviders : undefined;
  if (off.length === 0 && providers === undefined && sync === 'allowed') return null;
  const rows: [string, string][] = off.map((name) => [t(SWITCH_LABELS[name]), t('vom Unternehmen abgeschaltet')]);
  if (sync === 'off') rows.push([t('Abgleich der Einstellungen über OneDrive'), t('vom Unternehmen abgeschaltet')]);
  if (sync === 'no-secrets') rows.push([t('Zugangsdaten im Abgleich über OneDrive und in der Übernahme-Datei (auch verschlüsselt)'), t('vom Unternehmen abgeschaltet')]);
  if (providers) rows.push([t('KI nur mit diesen Anbietern: {list}', { list: providers.map(providerName).join(', ') }), t('vom Unternehmen vorgegeben')]);
  const title = policy?.name ? t('Richtlinie Ihres Unternehmens – {name}', { name: policy.name }) : t('Richtlinie Ihres Unternehmens');
  const check = async () => {
    setBusy(true);
    setChecked(false);
    try {
      await refreshPolicyNow();
    } finally {
      setBusy(false);
      setChecked(true);
    }
  };
  return (
    <Block title={'🔒 ' + title}>
      <ul className="policy-box">
        {rows.map(([label, state]) => (
          <li key={label}>
            {label}: <em>{state}</em>
          </li>
        ))}
      </ul>
      <p className="settings-hint">
        {t(
          'Ihr Unternehmen hat diese Funktionen für alle Beschäftigten abgeschaltet – etwa nach einer Vereinbarung mit dem Betriebsrat, weil sie sich zur Leistungs- oder Verhaltenskontrolle eignen könnten. Die Vorgabe gilt auf allen Geräten und lässt sich hier nicht ändern. Fragen beantwortet Ihre IT-Abteilung.',
        )}
      </p>
      <button type="button" className="link-button" disabled={busy} onClick={() => void check()}>
        {busy ? t('Wird geprüft …') : t('Jetzt prüfen')}
      </button>
      {checked && <span role="status"> {t('Richtlinie geprüft.')}</span>}
    </Block>
  );
}
