/**
 * The connection form of Zoho Books and Zoho CRM, which share one kind of
 * access. The user makes a "Self Client" in Zoho's API console and types
 * its client id, secret and a one-time code; the code is tried in every
 * data centre (it works only where it was made), so the data-centre choice
 * follows the one that answered. Nothing is stored before the organisation
 * could be read with the new access: Books stores the chosen organisation,
 * CRM its name and the domain its record links need.
 */
import { useState } from 'react';
import { copyText } from '../../core/appActions.ts';
import { t, withText, markText } from '../../core/i18n.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { createCrmFetch } from '../model/crmFetch.ts';
import { parseZohoConfig, zohoConsoleUrl, zohoExchangeAnyRegion, zohoRegions, type ZohoConfig, type ZohoDc } from '../model/connectors/zohoAuth.ts';
import { TEXT_BOOKS_NO_ORGANIZATION, ZohoBooksConnector, type ZohoOrganization } from '../model/connectors/zohoBooks.ts';
import { ZohoCrmConnector } from '../model/connectors/zohoCrm.ts';
import { ConnectButton, ConnectWizard, OutsideLink, useConnectCheck } from './ConnectWizard.tsx';

const TEXT_CODE_MISSING = markText('Bitte den Code aus dem Reiter „Generate Code“ eintragen.');
const PRODUCTS = {
  zohobooks: {
    name: 'Zoho Books',
    scopes: 'ZohoBooks.contacts.ALL,ZohoBooks.invoices.READ,ZohoBooks.settings.READ',
    hint: markText('Bereiche für den Code (Gültigkeit 10 Minuten, danach Zoho Books und die Organisation wählen):'),
  },
  zohocrm: {
    name: 'Zoho CRM',
    scopes: 'ZohoCRM.modules.ALL,ZohoCRM.users.READ,ZohoCRM.org.READ,ZohoCRM.settings.fields.READ,ZohoSearch.securesearch.READ',
    hint: markText('Bereiche für den Code (Gültigkeit 10 Minuten, danach Zoho CRM wählen):'),
  },
} as const;

export function ZohoConnectForm({ id, onBack, onSaved }: { id: keyof typeof PRODUCTS; onBack(): void; onSaved(): void }) {
  const product = PRODUCTS[id];
  const secret = 'crm-' + id;
  const [stored, setStored] = useState<ZohoConfig | null>(() => parseZohoConfig(getSecret(secret)));
  const [dc, setDc] = useState<ZohoDc>(stored?.dc ?? 'eu');
  const [clientId, setClientId] = useState(stored?.clientId ?? '');
  const [clientSecret, setClientSecret] = useState(stored?.clientSecret ?? '');
  const [code, setCode] = useState('');
  const [organizations, setOrganizations] = useState<ZohoOrganization[]>([]);
  const [copied, setCopied] = useState(false);

  const sameClient = stored !== null && stored.dc === dc && stored.clientId === clientId.trim() && stored.clientSecret === clientSecret.trim();
  const ready = clientId.trim() !== '' && clientSecret.trim() !== '' && (code.trim() !== '' || sameClient);

  const save = async (next: ZohoConfig, who: string): Promise<string> => {
    await setSecret(secret, JSON.stringify(next));
    setStored(next);
    onSaved();
    return t('Verbunden: {who}', { who });
  };
  const store = (config: ZohoConfig, organization: ZohoOrganization) =>
    save({ ...config, organizationId: organization.id, organizationName: organization.name }, organization.name);

  const { busy, error, success, check, setError, setSuccess } = useConnectCheck(ready, async () => {
    const fetcher = createCrmFetch();
    let region = dc;
    let refreshToken = sameClient && code.trim() === '' ? stored!.refreshToken : '';
    if (code.trim() !== '') {
      const found = await zohoExchangeAnyRegion({ dc, clientId, clientSecret, code }, fetcher);
      region = found.dc;
      refreshToken = found.refreshToken;
      setDc(found.dc);
      setCode('');
    }
    if (refreshToken === '') throw withText(new Error(), TEXT_CODE_MISSING);
    const config: ZohoConfig = { dc: region, clientId: clientId.trim(), clientSecret: clientSecret.trim(), refreshToken };
    if (id === 'zohocrm') {
      const org = await new ZohoCrmConnector(config, fetcher).organization();
      return save({ ...config, orgName: org.name, ...(org.domain ? { orgDomain: org.domain } : {}) }, org.name);
    }
    const list = await new ZohoBooksConnector(config, fetcher).organizations();
    const chosen = list.find((entry) => entry.id === stored?.organizationId) ?? list.find((entry) => entry.isDefault) ?? list[0];
    if (!chosen) throw withText(new Error(), TEXT_BOOKS_NO_ORGANIZATION);
    setOrganizations(list);
    return store(config, chosen);
  });
  const onEnter = (event: React.KeyboardEvent) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void check();
    }
  };

  return (
    <ConnectWizard
      id={id}
      name={product.name}
      onBack={onBack}
      error={error}
      footer={<ConnectButton busy={busy} disabled={!ready} onClick={() => void check()} {...(success ? { success } : {})} />}
    >
      <OutsideLink href={zohoConsoleUrl(dc)} className="button-link">
        {t('API-Konsole öffnen')}
      </OutsideLink>
      <p className="settings-hint">
        {t(product.hint)} <code>{product.scopes}</code>{' '}
        <button
          type="button"
          onClick={() => {
            void copyText(product.scopes, '');
            setCopied(true);
            setTimeout(() => setCopied(false), 2000);
          }}
        >
          {copied ? t('Kopiert') : t('Kopieren')}
        </button>
      </p>
      <label className="settings-row">
        <span>{t('Rechenzentrum Ihres Zoho-Kontos (wird beim Verbinden auch selbst gefunden)')}</span>
        <select value={dc} onChange={(event) => setDc(event.target.value as ZohoDc)}>
          {zohoRegions.map((region) => (
            <option key={region.id} value={region.id}>
              {`${t(region.word)} (${region.domain})`}
            </option>
          ))}
        </select>
      </label>
      <label className="settings-row">
        <span>{t('Client-ID')}</span>
        <input value={clientId} autoComplete="off" onChange={(event) => setClientId(event.target.value)} onKeyDown={onEnter} />
      </label>
      <label className="settings-row">
        <span>{t('Client-Secret')}</span>
        <input type="password" autoComplete="off" value={clientSecret} onChange={(event) => setClientSecret(event.target.value)} onKeyDown={onEnter} />
      </label>
      <label className="settings-row">
        <span>{sameClient ? t('Code (nur für eine neue Verbindung nötig)') : t('Code aus „Generate Code“')}</span>
        <input type="password" autoComplete="off" value={code} onChange={(event) => setCode(event.target.value)} onKeyDown={onEnter} />
      </label>
      {organizations.length > 1 && stored && (
        <label className="settings-row">
          <span>{t('Organisation')}</span>
          <select
            value={stored.organizationId ?? ''}
            onChange={(event) => {
              const organization = organizations.find((entry) => entry.id === event.target.value);
              if (organization) void store(stored, organization).then(setSuccess, setError);
            }}
          >
            {organizations.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <p className="settings-hint">
        {t('Zugang und Schlüssel bleiben verschlüsselt auf diesem Gerät; im Browser laufen die Abrufe ohne Speicherung über unser Gateway. Den Zugang können Sie in der API-Konsole jederzeit widerrufen.')}
      </p>
    </ConnectWizard>
  );
}
