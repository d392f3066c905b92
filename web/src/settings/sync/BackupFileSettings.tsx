/**
 * The passphrase fields every new passphrase is typed into, and the backup
 * block of the privacy section: "Sichern (Datei)" saves the settings bundle
 * (with the credentials sealed when the user asks and the company allows),
 * "Aus Sicherung übernehmen" reads one back. The import flow is shared with
 * the desktop's transfer banner. Before a file changes an address that a
 * stored password is sent to, the user is asked, naming both hosts.
 */
import { useId, useRef, useState } from 'react';
import { usePolicy } from '../../core/companyPolicy.ts';
import { ask } from '../../ui/dialogs.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import { saveFile } from '../../files/files.ts';
import { Block, CheckRow, Note } from '../../ui/controls.tsx';
import { useBusyRunner } from '../../ui/useBusyRunner.ts';
import {
  buildSealedBackup,
  buildSettingsBundle,
  bundleFileBytes,
  credentialHostChanges,
  parseSettingsBundle,
  restoreSettingsBundle,
  type SettingsBundle,
} from './bundle.ts';
import './sync.css';
import { syncMode } from './syncState.ts';

export const MIN_PASSPHRASE = 10;
export const BACKUP_FILE_NAME = 'quorvel-einstellungen.json';

export function PassphraseFields({ onChange, note, disabled }: { onChange(passphrase: string | null): void; note?: string; disabled?: boolean }) {
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const id = useId();
  const update = (a: string, b: string) => {
    setFirst(a);
    setSecond(b);
    onChange(a.length >= MIN_PASSPHRASE && a === b ? a : null);
  };
  return (
    <div className="passphrase-fields">
      <label htmlFor={id + 'a'}>{t('Passphrase (mindestens {n} Zeichen)', { n: MIN_PASSPHRASE })}</label>
      <input id={id + 'a'} type="password" autoComplete="new-password" value={first} disabled={disabled} onChange={(e) => update(e.target.value, second)} />
      <label htmlFor={id + 'b'}>{t('Passphrase wiederholen')}</label>
      <input id={id + 'b'} type="password" autoComplete="new-password" value={second} disabled={disabled} onChange={(e) => update(first, e.target.value)} />
      {first.length > 0 && first.length < MIN_PASSPHRASE && (
        <p className="settings-hint" role="alert">{t('Noch zu kurz – ein kurzer Satz aus mehreren Wörtern ist sicher und gut zu merken.')}</p>
      )}
      {second !== '' && second !== first && <p className="settings-hint" role="alert">{t('Die beiden Eingaben sind verschieden.')}</p>}
      <Note>{note ?? t('Die Passphrase wird nirgends gespeichert – auch nicht in OneDrive. Ohne sie lassen sich die Zugangsdaten nicht entschlüsseln.')}</Note>
    </div>
  );
}

/** Asks before the bundle changes an address a stored credential is sent to; the keys to keep when the user says no. */
export async function confirmHostChanges(bundle: SettingsBundle): Promise<string[] | null> {
  const changes = credentialHostChanges(bundle);
  if (changes.length === 0) return [];
  const list = changes.map((c) => t('{alt} → {neu}', { alt: c.from, neu: c.to })).join('\n');
  const yes = await ask({
    title: t('Serveradressen ändern?'),
    message: t('Die Sicherung nennt andere Server, an die gespeicherte Zugangsdaten gesendet werden:\n{liste}\nNur übernehmen, wenn Sie diese Datei selbst angelegt haben.', { liste: list }),
    confirmLabel: t('Adressen übernehmen'),
    cancelLabel: t('Bisherige Adressen behalten'),
    danger: true,
  });
  return yes ? [] : changes.map((c) => c.key);
}

/** Restores a picked file's bundle as the file import does; the caller reloads on success. */
export async function restoreBackupFile(bundle: SettingsBundle, passphrase?: string): Promise<void> {
  const allowed = syncMode() === 'allowed';
  const keepKeys = (await confirmHostChanges(bundle)) ?? [];
  await restoreSettingsBundle(bundle, {
    ...(passphrase !== undefined ? { passphrase } : {}),
    acceptPlainSecrets: allowed,
    noSecrets: !allowed,
    keepKeys,
  });
}

/**
 * The file picker and passphrase form of an import. `onDone` runs after a
 * successful restore (set flags, reload).
 */
export function BackupImport({ label, onDone, cancel = true }: { label: string; onDone(): void; cancel?: boolean }) {
  const input = useRef<HTMLInputElement>(null);
  const [bundle, setBundle] = useState<SettingsBundle | null>(null);
  const [passphrase, setPassphrase] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const restore = async (chosen: SettingsBundle, secret?: string) => {
    setBusy(true);
    setError('');
    try {
      await restoreBackupFile(chosen, secret);
      setBundle(null);
      onDone();
    } catch (err) {
      setError(errorMessage(err) || t('Sicherung konnte nicht gelesen werden.'));
    } finally {
      setBusy(false);
    }
  };
  const picked = async (file: File | undefined) => {
    if (!file) return;
    setError('');
    let parsed: SettingsBundle;
    try {
      parsed = parseSettingsBundle(await file.text());
    } catch (err) {
      setError(errorMessage(err) || t('Sicherung konnte nicht gelesen werden.'));
      return;
    }
    if (parsed.sealed && syncMode() === 'allowed') setBundle(parsed);
    else await restore(parsed);
  };
  return (
    <>
      <button type="button" disabled={busy} onClick={() => input.current?.click()}>
        {label}
      </button>
      <input
        ref={input}
        type="file"
        hidden
        accept="application/json,.json"
        aria-label={label}
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          void picked(file);
        }}
      />
      {bundle && (
        <div className="passphrase-form">
          <input
            type="password"
            aria-label={t('Passphrase der Sicherung')}
            placeholder={t('Passphrase der Sicherung')}
            value={passphrase}
            onChange={(e) => setPassphrase(e.target.value)}
            onKeyDown={(e) => {
              // The settings dialog is a form of its own: Enter here takes over the file, not the dialog.
              if (e.key !== 'Enter') return;
              e.preventDefault();
              if (passphrase && !busy) void restore(bundle, passphrase);
            }}
          />
          <button type="button" disabled={busy || passphrase === ''} onClick={() => void restore(bundle, passphrase)}>
            {t('Übernehmen')}
          </button>
          <button type="button" disabled={busy} onClick={() => void restore(bundle)}>
            {t('Ohne Zugangsdaten übernehmen')}
          </button>
          {cancel && (
            <button type="button" disabled={busy} onClick={() => setBundle(null)}>
              {t('Abbrechen')}
            </button>
          )}
        </div>
      )}
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}

export function BackupFileSettings() {
  usePolicy();
  const allowed = syncMode() === 'allowed';
  const [seal, setSeal] = useState(false);
  const [passphrase, setPassphrase] = useState<string | null>(null);
  const { busy, error, run } = useBusyRunner();
  const sealing = allowed && seal;
  const save = () =>
    run(async () => {
      const bundle = sealing && passphrase ? await buildSealedBackup(passphrase) : buildSettingsBundle();
      await saveFile(BACKUP_FILE_NAME, 'application/json', bundleFileBytes(bundle));
    });
  return (
    <Block title={t('Einstellungen sichern und übernehmen')}>
      {allowed && <CheckRow label={t('Zugangsdaten mit Passphrase verschlüsselt einschließen')} checked={seal} onChange={setSeal} />}
      {sealing && <PassphraseFields onChange={setPassphrase} />}
      <div className="settings-buttons">
        <button type="button" disabled={busy || (sealing && !passphrase)} onClick={() => void save()}>
          {t('Sichern (Datei)')}
        </button>
        <BackupImport label={t('Aus Sicherung übernehmen')} onDone={() => window.location.reload()} />
      </div>
      <Note>
        {sealing
          ? t('Die Datei enthält dann auch CRM/ERP-Schlüssel, Passwörter und Anmeldungen – verschlüsselt. Beim Übernehmen fragt die App nach der Passphrase.')
          : t('Überträgt Einstellungen von der Web-Version auf dieses Gerät – ohne Zugangsdaten. Dienste verbinden Sie auf dem neuen Gerät einmal neu. Microsoft 365 meldet sich neu an.')}
      </Note>
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </Block>
  );
}
