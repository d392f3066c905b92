/**
 * The Odoo connection form. The address is looked up as soon as the user
 * leaves the field, so a pasted browser address becomes the base address
 * and the database Odoo names (or that the address carried) is filled in.
 * The check asks the server who the key belongs to and whether the CRM app
 * is there; only then are the Odoo settings and the key written, and the
 * settings dialog learns them so that its "OK" keeps them.
 */
import { useState } from 'react';
import { t } from '../../core/i18n.ts';
import { setSetting } from '../../core/prefs.ts';
import { setSecret } from '../../core/secrets.ts';
import { OdooConnector, odooFetch } from '../model/odoo.ts';
import { OdooModuleConnector } from '../model/odooModule.ts';
import { discoverOdoo, odooAddress, odooKeyPageUrl, type OdooDiscovery } from '../model/connect/odooDiscovery.ts';
import { ConnectButton, ConnectWizard } from './ConnectWizard.tsx';

export interface OdooValues {
  url: string;
  mode: string;
  db: string;
  login: string;
  apiKey: string;
}

export interface OdooConnectFormProps {
  initial: OdooValues;
  /** The account's address, the usual Odoo login. */
  accountAddress: string;
  onBack(): void;
  /** The values just stored, for the settings dialog. */
  onSaved(values: OdooValues): void;
}

function validAddress(text: string): string | null {
  try {
    return odooAddress(text).baseUrl;
  } catch {
    return null;
  }
}

export function OdooConnectForm({ initial, accountAddress, onBack, onSaved }: OdooConnectFormProps) {
  const [url, setUrl] = useState(initial.url);
  const [moduleMode, setModuleMode] = useState(initial.apiKey !== '' && initial.mode === 'module');
  const [db, setDb] = useState(initial.db);
  const [login, setLogin] = useState(initial.login || accountAddress);
  const [apiKey, setApiKey] = useState(initial.apiKey);
  const [found, setFound] = useState<OdooDiscovery | null>(null);
  const [searching, setSearching] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [success, setSuccess] = useState<string | undefined>();
  const [searched, setSearched] = useState('');

  const baseUrl = validAddress(url);
  const ready = baseUrl !== null && apiKey.trim() !== '' && (moduleMode || (db.trim() !== '' && login.trim() !== ''));

  const discover = async () => {
    if (url.trim() === '' || url === searched || searching) return;
    setSearching(true);
    setError(null);
    try {
      const result = await discoverOdoo(url, odooFetch);
      setFound(result);
      setUrl(result.baseUrl);
      setSearched(result.baseUrl);
      if (result.suggestedDb && (db.trim() === '' || (result.databases.length > 0 && !result.databases.includes(db.trim())))) setDb(result.suggestedDb);
    } catch (err) {
      setFound(null);
      setSearched(url);
      setError(err);
    } finally {
      setSearching(false);
    }
  };

  const check = async () => {
    if (!ready || busy || baseUrl === null) return;
    setBusy(true);
    setError(null);
    setSuccess(undefined);
    try {
      const key = apiKey.trim();
      const values: OdooValues = { url: baseUrl, mode: moduleMode ? 'module' : 'standard', db: db.trim(), login: login.trim(), apiKey: key };
      const connector = moduleMode
        ? new OdooModuleConnector({ baseUrl, apiKey: key }, (address, init = {}) => fetch(address, init as RequestInit))
        : new OdooConnector({ baseUrl, db: values.db, login: values.login, apiKey: key }, odooFetch(baseUrl));
      const info = await connector.info();
      setSetting('odoo-url', values.url);
      setSetting('odoo-mode', values.mode);
      setSetting('odoo-db', values.db);
      setSetting('odoo-login', values.login);
      await setSecret('odoo-api-key', key);
      setApiKey(key);
      setUrl(baseUrl);
      onSaved(values);
      setSuccess(
        t('Verbunden als {user}', { user: info.user }) + ' · ' + (info.crm_installed ? t('CRM vorhanden') : t('CRM-App nicht installiert (Lead anlegen nicht möglich)')),
      );
    } catch (err) {
      setError(err);
    } finally {
      setBusy(false);
    }
  };
  const enterChecks = (event: React.KeyboardEvent) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void check();
    }
  };

  const databases = found?.databases ?? [];
  return (
    <ConnectWizard
      id="odoo"
      name="Odoo"
      onBack={onBack}
      keyPage={baseUrl ? odooKeyPageUrl(baseUrl) : undefined}
      error={error}
      footer={<ConnectButton busy={busy} disabled={!ready} onClick={() => void check()} {...(success ? { success } : {})} />}
    >
      <label className="settings-row">
        <span>{t('Adresse Ihres Odoo')}</span>
        <input
          value={url}
          placeholder="https://firma.odoo.com"
          onChange={(event) => setUrl(event.target.value)}
          onBlur={() => void discover()}
          onKeyDown={(event) => {
            if (event.key === 'Enter') {
              event.preventDefault();
              void discover();
            }
          }}
        />
      </label>
      {searching && <p role="status">{t('Odoo wird gesucht …')}</p>}
      {!searching && found && (
        <p role="status">
          {'✓ ' + (found.version ? t('Odoo {version} gefunden', { version: found.version }) : t('Odoo gefunden'))}
          {found.suggestedDb ? ' · ' + t('Datenbank „{db}“ erkannt', { db: found.suggestedDb }) : ''}
        </p>
      )}
      {!moduleMode && (
        <>
          {databases.length > 1 ? (
            <label className="settings-row">
              <span>{t('Datenbank')}</span>
              <select value={db} onChange={(event) => setDb(event.target.value)}>
                <option value="">{t('Bitte wählen')}</option>
                {databases.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))}
              </select>
            </label>
          ) : (
            <label className="settings-row">
              <span>{t('Datenbank')}</span>
              <input value={db} placeholder={t('wird meist automatisch erkannt')} onChange={(event) => setDb(event.target.value)} onKeyDown={enterChecks} />
            </label>
          )}
          {found && databases.length === 0 && !found.suggestedDb && (
            <p className="settings-hint">
              {t(
                'Ihr Odoo nennt seine Datenbanken nicht (das ist üblich). Den Namen sehen Sie in Odoo unter Einstellungen ganz unten bzw. im Entwicklermodus oben rechts – oder fragen Sie Ihre Odoo-Verwaltung.',
              )}
            </p>
          )}
          <label className="settings-row">
            <span>{t('Login')}</span>
            <input value={login} placeholder={t('meist Ihre E-Mail-Adresse in Odoo')} onChange={(event) => setLogin(event.target.value)} onKeyDown={enterChecks} />
          </label>
        </>
      )}
      <label className="settings-row">
        <span>{t('API-Schlüssel')}</span>
        <input type="password" autoComplete="off" value={apiKey} onChange={(event) => setApiKey(event.target.value)} onKeyDown={enterChecks} />
      </label>
      <details open={moduleMode}>
        <summary>{t('Erweitert')}</summary>
        <label className="settings-check">
          <input type="checkbox" checked={moduleMode} onChange={(event) => setModuleMode(event.target.checked)} />
          <span>{t('Server-Modul „Quorvel.app Connector“ verwenden (freiwillig)')}</span>
        </label>
        <p className="settings-hint">
          {t('Nur nötig, wenn Sie in Odoo zusätzlich den Knopf „E-Mails“ am Kontakt und das LinkedIn-Feld möchten. Alles andere läuft ohne Modul.')}
        </p>
      </details>
    </ConnectWizard>
  );
}
