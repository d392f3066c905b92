/**
 * The SAP Business One connection form: the Service Layer's address, the
 * company database and the user's own B1 login. The check signs in, asks
 * who is signed in and signs out again; only then is the connection (with
 * the password, in the secrets store) kept. The certificate is always
 * verified, in the desktop program as in the browser.
 */
import { useState } from 'react';
import { isDesktop } from '../../core/gateway.ts';
import { t } from '../../core/i18n.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { createCrmFetch } from '../model/crmFetch.ts';
import { SapB1Connector, parseSapB1Config, sapB1Address } from '../model/connectors/sapB1.ts';
import { ConnectButton, ConnectWizard, FormField, OutsideLink, useConnectCheck } from './ConnectWizard.tsx';

const SECRET = 'crm-sapb1';
const DOCS = 'https://help.sap.com/docs/SAP_BUSINESS_ONE';

export function SapB1ConnectForm({ onBack, onSaved }: { onBack(): void; onSaved(): void }) {
  const stored = parseSapB1Config(getSecret(SECRET));
  const [server, setServer] = useState(stored?.serverUrl ?? '');
  const [companyDb, setCompanyDb] = useState(stored?.companyDb ?? '');
  const [user, setUser] = useState(stored?.user ?? '');
  const [password, setPassword] = useState(stored?.password ?? '');
  const ready = server.trim() !== '' && companyDb.trim() !== '' && user.trim() !== '' && password !== '';
  const { busy, error, success, check } = useConnectCheck(ready, async () => {
    const { origin } = sapB1Address(server);
    const config = { serverUrl: origin, companyDb: companyDb.trim(), user: user.trim(), password };
    const connector = new SapB1Connector(config, createCrmFetch());
    const who = await connector.whoAmI();
    await connector.logout();
    await setSecret(SECRET, JSON.stringify(config));
    setServer(origin);
    onSaved();
    return t('Verbunden: {who}', { who });
  });
  const field = (label: string, value: string, set: (value: string) => void, type = 'text') => (
    <FormField label={label} value={value} onChange={set} onEnter={() => void check()} type={type} />
  );

  return (
    <ConnectWizard
      id="sapb1"
      name="SAP Business One"
      onBack={onBack}
      error={error}
      footer={<ConnectButton busy={busy} disabled={!ready} onClick={() => void check()} {...(success ? { success } : {})} />}
    >
      <OutsideLink href={DOCS}>{t('Wo finde ich die Angaben?')}</OutsideLink>
      {field(t('Adresse des Service Layer'), server, setServer)}
      {field(t('Firmendatenbank'), companyDb, setCompanyDb)}
      {field(t('B1-Benutzer'), user, setUser)}
      {field(t('Passwort'), password, setPassword, 'password')}
      {!isDesktop() && (
        <p className="settings-hint">
          {t(
            'Im Browser klappt das nur, wenn der Service Layer aus dem Internet erreichbar ist. Steht der SAP-Server nur im Firmennetz, bitte die Desktop-App verwenden – sie verbindet sich direkt (auch per VPN).',
          )}
        </p>
      )}
      <p className="settings-hint">
        {t('Die Verbindung nutzt Ihren eigenen B1-Benutzer und dessen Lizenz; die Daten bleiben auf dem Server Ihrer Firma. Zertifikate werden immer geprüft.')}
      </p>
    </ConnectWizard>
  );
}
