/**
 * The connection form of every system that is reached with a key (and the
 * two Microsoft systems, which sign in with the mail account instead). The
 * check builds a throw-away connector from only this system's data and asks
 * it who is signed in; only when that answers is the key (trimmed) or the
 * setting stored, so a wrong key never replaces a working one.
 */
import { useState } from 'react';
import { markText, t, withText } from '../../core/i18n.ts';
import { getSetting, setSetting } from '../../core/prefs.ts';
import { setSecret } from '../../core/secrets.ts';
import { buildCrmConnectors, type CrmSecrets } from '../model/createCrm.ts';
import { TEXT_BC_ENVIRONMENT } from '../model/connectors/businessCentral.ts';
import { TEXT_DYNAMICS_HOST } from '../model/connectors/dynamics.ts';
import { TEXT_WECLAPP_TENANT, weclappTenant } from '../model/connectors/weclapp.ts';
import { bcCompanies, bcEnvironments, dynamicsEnvironments } from '../model/connect/microsoftDiscovery.ts';
import { createCrmFetch } from '../model/crmFetch.ts';
import { CRM_HELP, crmService, storedValue, type CrmServiceId } from '../model/connect/services.ts';
import { ConnectButton, ConnectWizard } from './ConnectWizard.tsx';

export const TEXT_KEY_MISSING = markText('Bitte den Schlüssel eintragen.');
const TEXT_OPENAPI_MISSING = markText('Bitte API-Key, Secret und Ownership-ID eintragen.');

export interface ConnectFormProps {
  id: CrmServiceId;
  onBack(): void;
  onSaved(): void;
  /** The mail account is a Microsoft 365 account (Dynamics and Business Central sign in with it). */
  microsoft: boolean;
}

const msToken = async (scopes: readonly string[]) => (await import('../../backends/graph/msSignIn.ts')).getExtraToken(scopes);

function openApiPrefill(value: string): { apiKey: string; secret: string; ownershipId: string } {
  try {
    const json = JSON.parse(value) as Record<string, unknown>;
    const str = (v: unknown) => (typeof v === 'string' ? v : '');
    return { apiKey: str(json.apiKey), secret: str(json.secret), ownershipId: str(json.ownershipId) };
  } catch {
    return { apiKey: '', secret: '', ownershipId: '' };
  }
}

export function CrmConnectForm({ id, onBack, onSaved, microsoft }: ConnectFormProps) {
  const service = crmService(id);
  const openApi = id === 'meinbuero' || id === 'orgamax';
  const viaMicrosoft = id === 'dynamics' || id === 'businesscentral';
  const stored = storedValue(service);
  const prefill = openApi ? openApiPrefill(stored) : null;
  const [key, setKey] = useState(prefill ? prefill.apiKey : stored || (id === 'businesscentral' ? 'production' : ''));
  const [secret, setSecretField] = useState(prefill?.secret ?? '');
  const [ownershipId, setOwnershipId] = useState(prefill?.ownershipId ?? '');
  const [tenant, setTenant] = useState(() => getSetting('crm-weclapp-tenant'));
  const [company, setCompany] = useState(() => getSetting('crm-bc-company'));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [success, setSuccess] = useState<string | undefined>();
  const [consentNotice, setConsentNotice] = useState(false);
  const [searching, setSearching] = useState(false);
  const [found, setFound] = useState<{ value: string; label: string }[] | null>(null);
  const [companies, setCompanies] = useState<{ id: string; name: string }[] | null>(null);

  const loadCompanies = async (environment: string) => {
    const list = await bcCompanies(environment, msToken, createCrmFetch());
    setCompanies(list);
    setCompany((current) => (list.some((entry) => entry.name === current) ? current : list.length === 1 ? '' : (list[0]?.name ?? '')));
  };

  /** Asks Microsoft for the account's environments (and, for Business Central, the companies of the chosen one). */
  const discover = async () => {
    if (searching) return;
    setSearching(true);
    setError(null);
    try {
      if (id === 'dynamics') {
        const list = await dynamicsEnvironments(msToken, createCrmFetch());
        setFound(list.map((entry) => ({ value: entry.host, label: `${entry.name} (${entry.host})` })));
        if (list.length === 1 || key.trim() === '') setKey(list[0]?.host ?? key);
      } else {
        const list = await bcEnvironments(msToken, createCrmFetch());
        setFound(list.map((entry) => ({ value: entry.name, label: entry.type ? `${entry.name} (${entry.type})` : entry.name })));
        const typed = key.trim().toLowerCase();
        const chosen =
          list.find((entry) => entry.name.toLowerCase() === typed) ??
          list.find((entry) => /prod/i.test(entry.type ?? '') || /prod/i.test(entry.name)) ??
          list[0]!;
        setKey(chosen.name);
        await loadCompanies(chosen.name);
      }
    } catch (err) {
      if (!(await consentAsked(err).catch((failed: unknown) => (setError(failed), true)))) setError(err);
    } finally {
      setSearching(false);
    }
  };

  const validTenant = id === 'weclapp' ? weclappTenant(tenant) : null;
  const keyPage = id === 'weclapp' ? (validTenant ? CRM_HELP.weclapp.keyPage?.(validTenant) : undefined) : service.helpLink;
  const disabled =
    key === '' || (id === 'weclapp' && tenant.trim() === '') || (openApi && (secret.trim() === '' || ownershipId.trim() === '')) || (viaMicrosoft && !microsoft);

  /**
   * Microsoft wants the user's consent for the scopes first: the entered
   * address is kept (so the check can be repeated after the return) and the
   * consent page opens by redirect; the step ends without a result.
   */
  const consentAsked = async (err: unknown): Promise<boolean> => {
    if (!(err instanceof Error) || err.name !== 'ConsentRequiredError') return false;
    const value = key.trim();
    if (id === 'dynamics' && value !== '') setSetting('crm-dynamics-host', value);
    if (id === 'businesscentral' && value !== '') {
      setSetting('crm-bc-env', value);
      setSetting('crm-bc-company', company.trim());
    }
    setConsentNotice(true);
    const scopes = (err as Error & { scopes?: readonly string[] }).scopes ?? [];
    await (await import('../../backends/graph/msSignIn.ts')).requestConsent(scopes);
    return true;
  };

  const check = async () => {
    if (busy || disabled) return;
    setBusy(true);
    setError(null);
    setSuccess(undefined);
    try {
      const value = openApi ? JSON.stringify({ apiKey: key.trim(), secret: secret.trim(), ownershipId: ownershipId.trim() }) : key.trim();
      const data: CrmSecrets = { keys: {}, settings: {} };
      if (id === 'weclapp') data.settings['crm-weclapp-tenant'] = tenant.trim();
      if (id === 'dynamics') data.settings['crm-dynamics-host'] = value;
      else if (id === 'businesscentral') {
        data.settings['crm-bc-env'] = value;
        data.settings['crm-bc-company'] = company.trim();
      } else if (value !== '') data.keys[id as keyof CrmSecrets['keys']] = value;
      const connector = buildCrmConnectors(data, viaMicrosoft ? msToken : undefined).find((entry) => entry.whoAmI);
      if (!connector?.whoAmI) {
        const text =
          id === 'weclapp' ? TEXT_WECLAPP_TENANT : id === 'dynamics' ? TEXT_DYNAMICS_HOST : id === 'businesscentral' ? TEXT_BC_ENVIRONMENT : openApi ? TEXT_OPENAPI_MISSING : TEXT_KEY_MISSING;
        throw withText(new Error(), text);
      }
      const who = await connector.whoAmI();
      if ('secret' in service.storage) {
        await setSecret(service.storage.secret, value);
        if (id === 'weclapp') setSetting('crm-weclapp-tenant', tenant.trim());
      } else if (id === 'dynamics') setSetting('crm-dynamics-host', value);
      else {
        setSetting('crm-bc-env', value);
        setSetting('crm-bc-company', company.trim());
      }
      setKey(openApi ? key.trim() : value);
      setSuccess(who.trim() !== '' ? t('Verbunden: {who}', { who }) : t('Verbunden'));
      onSaved();
    } catch (err) {
      if (!(viaMicrosoft && (await consentAsked(err).catch((failed: unknown) => (setError(failed), true))))) setError(err);
    } finally {
      setBusy(false);
    }
  };
  const onEnter = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' && event.currentTarget.value !== '') {
      event.preventDefault();
      void check();
    }
  };

  return (
    <ConnectWizard
      id={id}
      name={service.name}
      onBack={onBack}
      keyPage={keyPage}
      {...(openApi ? { keyLinkLabel: t('Anleitung öffnen') } : {})}
      error={error}
      footer={<ConnectButton busy={busy} disabled={disabled} onClick={() => void check()} {...(success ? { success } : {})} />}
    >
      {viaMicrosoft && (
        <p className="settings-hint">
          {t('Es wird kein Schlüssel gespeichert – Quorvel.app fragt Microsoft bei Bedarf nach einem kurzlebigen Zugang für Ihr Konto.')}
        </p>
      )}
      {viaMicrosoft && !microsoft && <p className="crm-banner">{t('Dafür müssen Sie mit einem Microsoft-365-Konto angemeldet sein.')}</p>}
      {id === 'weclapp' && (
        <label className="settings-row">
          <span>{t('weclapp-Adresse oder Mandant')}</span>
          <input
            value={tenant}
            placeholder="firma.weclapp.com"
            onChange={(event) => setTenant(event.target.value)}
            onBlur={() => {
              const name = weclappTenant(tenant);
              if (name) setTenant(`${name}.weclapp.com`);
            }}
          />
        </label>
      )}
      {consentNotice && <p role="status">{t('Microsoft fragt jetzt nach Ihrer Zustimmung …')}</p>}
      {viaMicrosoft && microsoft && (
        <button type="button" disabled={searching} onClick={() => void discover()}>
          {searching ? t('Sucht …') : t('Mit Microsoft anmelden und Umgebungen suchen')}
        </button>
      )}
      {id === 'dynamics' && found?.length === 0 && (
        <p className="settings-hint">{t('Für Ihr Microsoft-Konto wurde keine Dynamics-Umgebung gefunden. Adresse bitte aus der Adresszeile von Dynamics übernehmen.')}</p>
      )}
      {found && found.length > 0 && (
        <label className="settings-row">
          <span>{id === 'dynamics' ? t('Dynamics-Umgebung') : t('Umgebung')}</span>
          <select
            value={key}
            onChange={(event) => {
              setKey(event.target.value);
              if (id === 'businesscentral') void loadCompanies(event.target.value).catch((err: unknown) => setError(err));
            }}
          >
            {found.map((entry) => (
              <option key={entry.value} value={entry.value}>
                {entry.label}
              </option>
            ))}
          </select>
        </label>
      )}
      {!(found && found.length > 0) && <label className="settings-row">
        <span>{t(service.keyLabel)}</span>
        <input
          type={viaMicrosoft ? 'text' : 'password'}
          autoComplete="off"
          spellCheck={false}
          value={key}
          onChange={(event) => setKey(event.target.value)}
          onKeyDown={onEnter}
        />
      </label>}
      {openApi && (
        <>
          <label className="settings-row">
            <span>{t('Secret')}</span>
            <input type="password" autoComplete="off" value={secret} onChange={(event) => setSecretField(event.target.value)} onKeyDown={onEnter} />
          </label>
          <label className="settings-row">
            <span>{t('Ownership-ID')}</span>
            <input value={ownershipId} onChange={(event) => setOwnershipId(event.target.value)} onKeyDown={onEnter} />
          </label>
        </>
      )}
      {id === 'businesscentral' && companies && companies.length > 1 && (
        <label className="settings-row">
          <span>{t('Firma')}</span>
          <select value={company} onChange={(event) => setCompany(event.target.value)}>
            {companies.map((entry) => (
              <option key={entry.id} value={entry.name}>
                {entry.name}
              </option>
            ))}
          </select>
        </label>
      )}
      {id === 'businesscentral' && companies && companies.length === 1 && <p role="status">{'✓ ' + t('Firma „{name}“ gefunden', { name: companies[0]!.name })}</p>}
      {id === 'businesscentral' && !companies && (
        <label className="settings-row">
          <span>{t('Firma (freiwillig)')}</span>
          <input value={company} onChange={(event) => setCompany(event.target.value)} onKeyDown={onEnter} />
        </label>
      )}
      <p className="settings-hint">{t(service.keyHelp)}</p>
    </ConnectWizard>
  );
}
