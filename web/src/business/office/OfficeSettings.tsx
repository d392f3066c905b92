/**
 * The settings block "office": which program edits office attachments (the
 * installed one, the user's ONLYOFFICE server, or none), and for ONLYOFFICE
 * the server's address and its JWT key. The address must be https, since
 * the server fetches and returns the file over it; saving probes the
 * server's health check first. The key goes to the secrets store only and
 * is never shown again: the field stays empty once saved.
 */
import { useEffect, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { Block, Note } from '../../ui/controls.tsx';
import {
  OFFICE_APP_KEY,
  OFFICE_EVENT,
  checkedOfficeServer,
  officeApp,
  onlyofficeConfig,
  probeOfficeServer,
  saveOnlyofficeConfig,
  setOfficeApp,
  type OfficeApp,
} from './onlyoffice.ts';

const CHOICES: readonly { id: OfficeApp; label: string; hint: string }[] = [
  { id: 'local', label: 'Installiertes Programm', hint: 'LibreOffice, OpenOffice, Microsoft Office oder jedes andere Programm auf diesem Gerät. Die Datei bleibt auf dem Gerät.' },
  { id: 'onlyoffice', label: 'ONLYOFFICE', hint: 'Im eigenen ONLYOFFICE-Dokumentenserver direkt in der App bearbeiten.' },
  { id: 'off', label: 'Aus', hint: 'Kein Knopf „Bearbeiten“ an Anhängen.' },
];

function useOfficeChanges(): void {
  const [, setRound] = useState(0);
  useEffect(() => {
    const changed = () => setRound((n) => n + 1);
    window.addEventListener(OFFICE_EVENT, changed);
    return () => window.removeEventListener(OFFICE_EVENT, changed);
  }, []);
}

export function OnlyofficeSettingsForm() {
  const config = onlyofficeConfig();
  const [server, setServer] = useState(config?.server ?? '');
  const [secret, setSecret] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);

  const save = async () => {
    setBusy(true);
    setMessage(null);
    try {
      const address = checkedOfficeServer(server);
      await probeOfficeServer(address);
      // An empty key field keeps the key saved before.
      await saveOnlyofficeConfig({ server: address, secret: secret || (config?.server === address ? config.secret : '') });
      setServer(address);
      setSecret('');
      setMessage({ text: t('Gespeichert – Office-Anhänge haben jetzt den Knopf „In ONLYOFFICE bearbeiten“.'), error: false });
    } catch (err) {
      setMessage({ text: errorMessage(err), error: true });
    } finally {
      setBusy(false);
    }
  };

  const disconnect = async () => {
    setBusy(true);
    try {
      await saveOnlyofficeConfig(null);
      setServer('');
      setSecret('');
      setMessage(null);
    } catch (err) {
      setMessage({ text: errorMessage(err), error: true });
    } finally {
      setBusy(false);
    }
  };

  return (
    // No form of its own: the settings dialog around it is one.
    <div className="office-form">
      <label className="cloud-field">
        {t('Adresse des Dokumentenservers')}
        <input type="text" inputMode="url" placeholder="office.example.de" value={server} disabled={busy} onChange={(e) => setServer(e.target.value)} />
      </label>
      <label className="cloud-field">
        {t('JWT-Schlüssel (falls im Server aktiviert)')}
        <input
          type="password"
          autoComplete="off"
          value={secret}
          disabled={busy}
          placeholder={config?.secret ? t('gespeichert') : ''}
          onChange={(e) => setSecret(e.target.value)}
        />
      </label>
      <Note>{t('Der Schlüssel steht in der Serverkonfiguration unter services.CoAuthoring.secret; er bleibt verschlüsselt auf diesem Gerät.')}</Note>
      <button type="button" disabled={busy || server.trim() === ''} onClick={() => void save()}>
        {t('Speichern und prüfen')}
      </button>{' '}
      {config && (
        <button type="button" disabled={busy} onClick={() => void disconnect()}>
          {t('Trennen')}
        </button>
      )}
      {message && (
        <p className={message.error ? 'settings-error' : 'settings-ok'} role={message.error ? 'alert' : 'status'}>
          {message.text}
        </p>
      )}
    </div>
  );
}

export function OfficeSettings() {
  useOfficeChanges();
  // The stored choice, shown even while ONLYOFFICE still lacks its server.
  const [choice, setChoice] = useState<OfficeApp>(() => {
    const stored = (() => {
      try {
        return localStorage.getItem(OFFICE_APP_KEY);
      } catch {
        return null;
      }
    })();
    return stored === 'onlyoffice' || stored === 'local' || stored === 'off' ? stored : officeApp();
  });
  return (
    <Block title={t('Office für Anhänge')}>
      <div role="radiogroup" aria-label={t('Office für Anhänge')}>
        {CHOICES.map((entry) => (
          <label key={entry.id} className="settings-radio">
            <input
              type="radio"
              name="office-app"
              checked={choice === entry.id}
              onChange={() => {
                setChoice(entry.id);
                setOfficeApp(entry.id);
              }}
            />{' '}
            {t(entry.label)} <span className="settings-hint">{t(entry.hint)}</span>
          </label>
        ))}
      </div>
      {choice === 'onlyoffice' && <OnlyofficeSettingsForm />}
    </Block>
  );
}
