/**
 * The Xero connection form. Xero is connected by signing in at Xero (the
 * page leaves and comes back), so the form has no key field: it starts the
 * sign-in, shows the outcome of a return once (the organisations and
 * "Verbunden", or the problem), checks a stored connection on request and
 * lets the user pick another of the shared organisations. A build without a
 * Xero client id offers nothing but the note that Xero comes soon.
 */
import { useEffect, useState } from 'react';
import { t } from '../../core/i18n.ts';
import { createCrmFetch } from '../model/crmFetch.ts';
import { XERO_SCOPES, XeroConnector, type XeroTenant } from '../model/connectors/xero.ts';
import {
  consumeXeroResult, peekXeroResult, saveXero, saveXeroRefreshToken, signInXero, storedXero, xeroConfigured, xeroRedirectUri,
} from '../model/xeroSignIn.ts';
import { ConnectButton, ConnectWizard, OutsideLink, useConnectCheck } from './ConnectWizard.tsx';

const HELP = 'https://central.xero.com/s/article/Disconnect-an-app-from-Xero';

export function XeroConnectForm({ onBack, onSaved }: { onBack(): void; onSaved(): void }) {
  const [stored, setStored] = useState(storedXero);
  const [tenants, setTenants] = useState<XeroTenant[]>([]);
  const [signingIn, setSigningIn] = useState(false);
  const { busy, error, success, check, setError, setSuccess } = useConnectCheck(stored !== null, async () => {
    const connector = new XeroConnector(stored!, createCrmFetch(), saveXeroRefreshToken);
    setTenants(await connector.tenants());
    return t('Verbunden: {who}', { who: await connector.whoAmI() });
  });

  useEffect(() => {
    const result = peekXeroResult();
    if (!result) return;
    consumeXeroResult();
    if (result.ok) {
      const now = storedXero();
      setStored(now);
      setTenants(result.tenants);
      setSuccess(t('Verbunden: {who}', { who: now?.tenantName ?? result.tenants[0]?.tenantName ?? '' }));
      onSaved();
    } else {
      setError(new Error(result.error));
    }
    // Shown once when the form opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!xeroConfigured()) {
    return (
      <fieldset className="settings-block crm-wizard" aria-label={t('{name} verbinden', { name: 'Xero' })}>
        <legend>
          <button type="button" className="link-button" onClick={onBack}>
            {'‹ ' + t('Dienste')}
          </button>
          {' · ' + t('{name} verbinden', { name: 'Xero' })}
        </legend>
        <p>{t('Xero wird gerade für Quorvel.app freigeschaltet – bald verfügbar.')}</p>
      </fieldset>
    );
  }

  const start = () => {
    setSigningIn(true);
    setError(null);
    signInXero().catch((err: unknown) => {
      setError(err);
      setSigningIn(false);
    });
  };
  const choose = async (tenantId: string) => {
    const tenant = tenants.find((entry) => entry.tenantId === tenantId);
    if (!stored || !tenant) return;
    const next = { ...stored, tenantId: tenant.tenantId, tenantName: tenant.tenantName };
    try {
      await saveXero(next);
      setStored(next);
      setSuccess(t('Verbunden: {who}', { who: tenant.tenantName }));
      onSaved();
    } catch (err) {
      setError(err);
    }
  };

  return (
    <ConnectWizard
      id="xero"
      name="Xero"
      onBack={onBack}
      error={error}
      footer={
        <>
          <button type="button" className={stored ? undefined : 'primary'} disabled={signingIn} onClick={start}>
            {stored ? t('Neu mit Xero anmelden') : t('Mit Xero anmelden')}
          </button>
          {stored ? (
            <ConnectButton busy={busy} label={t('Verbindung prüfen')} onClick={() => void check()} {...(success ? { success } : {})} />
          ) : (
            success && <span role="status">{'✓ ' + success}</span>
          )}
        </>
      }
    >
      {tenants.length > 1 && stored && (
        <label className="settings-row">
          <span>{t('Organisation')}</span>
          <select value={stored.tenantId} onChange={(event) => void choose(event.target.value)}>
            {tenants.map((tenant) => (
              <option key={tenant.tenantId} value={tenant.tenantId}>
                {tenant.tenantName}
              </option>
            ))}
          </select>
        </label>
      )}
      <details className="crm-about">
        <summary>{t('Freigaben und Datenschutz')}</summary>
        <p>
          {t('Freigaben:')} <code>{XERO_SCOPES}</code>
        </p>
        <p>{t('Die Daten liegen bei Xero außerhalb der EU. Die Freigabe lässt sich in Xero unter „Connected apps“ jederzeit widerrufen.')}</p>
        <OutsideLink href={HELP}>{t('Hilfe von Xero öffnen')}</OutsideLink>
        <p>{t('Rücksprung-Adresse dieser App: {uri}', { uri: xeroRedirectUri() })}</p>
      </details>
    </ConnectWizard>
  );
}
