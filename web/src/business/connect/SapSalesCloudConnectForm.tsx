/**
 * The SAP Sales Cloud (C4C) connection form: the tenant's address, a user
 * and its password for the interface. The check builds a connector from
 * exactly these values and asks who is signed in; only then is the
 * connection (password included, in the secrets store) kept, with the
 * tenant in its normalised form.
 */
import { useState } from 'react';
import { t, withText } from '../../core/i18n.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { createCrmFetch } from '../model/crmFetch.ts';
import { SapSalesCloudConnector, TEXT_C4C_TENANT, c4cConfig, c4cTenant } from '../model/connectors/sapSalesCloud.ts';
import { ConnectButton, ConnectWizard, FormField, OutsideLink, useConnectCheck } from './ConnectWizard.tsx';

const SECRET = 'crm-c4c';
const DOCS = 'https://help.sap.com/docs/SAP_CLOUD_FOR_CUSTOMER';

export function SapSalesCloudConnectForm({ onBack, onSaved }: { onBack(): void; onSaved(): void }) {
  const stored = c4cConfig(getSecret(SECRET));
  const [tenant, setTenant] = useState(stored?.tenant ?? '');
  const [user, setUser] = useState(stored?.user ?? '');
  const [password, setPassword] = useState(stored?.password ?? '');
  const ready = tenant.trim() !== '' && user.trim() !== '' && password !== '';
  const { busy, error, success, check } = useConnectCheck(ready, async () => {
    const host = c4cTenant(tenant);
    if (!host) throw withText(new Error(), TEXT_C4C_TENANT);
    const config = { tenant: host, user: user.trim(), password };
    const who = await new SapSalesCloudConnector(config, createCrmFetch()).whoAmI();
    await setSecret(SECRET, JSON.stringify(config));
    setTenant(host);
    onSaved();
    return t('Verbunden: {who}', { who });
  });
  const field = (label: string, value: string, set: (value: string) => void, type = 'text') => (
    <FormField label={label} value={value} onChange={set} onEnter={() => void check()} type={type} />
  );

  return (
    <ConnectWizard
      id="c4c"
      name="SAP Sales Cloud"
      onBack={onBack}
      error={error}
      footer={<ConnectButton busy={busy} disabled={!ready} onClick={() => void check()} {...(success ? { success } : {})} />}
    >
      <OutsideLink href={DOCS}>{t('Wo finde ich die Angaben?')}</OutsideLink>
      {field(t('Adresse des Mandanten'), tenant, setTenant)}
      {field(t('Benutzer'), user, setUser)}
      {field(t('Passwort'), password, setPassword, 'password')}
      <p className="settings-hint">
        {t('Melden Sie sich bei SAP nur über Single Sign-on an, braucht Ihr Benutzer für die Schnittstelle zusätzlich ein Passwort – das vergibt Ihre C4C-Verwaltung.')}
      </p>
    </ConnectWizard>
  );
}
