/**
 * The web build's download dialog: the installers in table order with the
 * visitor's own system first when it is available, and a one-click export
 * of the settings file the desktop program takes over on its first start.
 * Credentials are stored encrypted on the device by the program itself, so
 * the text says that rather than naming a system keyring.
 */
import { useEffect, useState } from 'react';
import { isChromeOS } from '../../core/accounts.ts';
import { promptInstall, useInstallAvailable } from '../../core/installPrompt.ts';
import { Modal } from '../../ui/Modal.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import { downloadBase, fetchLatest, type LatestRelease } from '../../core/update.ts';
import { saveFile } from '../../files/files.ts';
import { BACKUP_FILE_NAME } from './BackupFileSettings.tsx';
import './sync.css';
import { buildSettingsBundle, bundleFileBytes } from './bundle.ts';

export type DownloadOs = 'windows' | 'mac' | 'linux' | 'chromeos' | 'other';

export interface DownloadEntry {
  os: 'windows' | 'mac' | 'linux';
  label: string;
  note: string;
  file: string;
  further?: string;
  available: boolean;
}

export const DOWNLOADS: readonly DownloadEntry[] = [
  { os: 'windows', label: 'Windows', note: 'Windows 10/11', file: 'quorvel.app-setup.exe', further: 'quorvel.app-setup.msi', available: true },
  { os: 'mac', label: 'macOS', note: 'macOS 12+', file: 'quorvel.app.dmg', available: false },
  { os: 'linux', label: 'Linux', note: 'AppImage', file: 'quorvel.app.AppImage', available: false },
];

interface NavigatorLike {
  userAgent?: string;
  platform?: string;
  userAgentData?: { platform?: string };
}

export function detectDownloadOs(nav: NavigatorLike = globalThis.navigator ?? {}): DownloadOs {
  const agent = nav.userAgent ?? '';
  if (isChromeOS(agent, nav.platform ?? '')) return 'chromeos';
  const text = (nav.userAgentData?.platform || nav.platform || agent).toLowerCase();
  if (text.includes('win')) return 'windows';
  if (['mac', 'iphone', 'ipad'].some((w) => text.includes(w))) return 'mac';
  if (['linux', 'x11', 'android'].some((w) => text.includes(w))) return 'linux';
  return 'other';
}

/** The list in display order and the entry marked recommended. */
export function downloadOrder(os: DownloadOs): { entries: DownloadEntry[]; recommended: string | null } {
  const own = DOWNLOADS.find((d) => d.os === os && d.available);
  if (!own) return { entries: [...DOWNLOADS], recommended: null };
  return { entries: [own, ...DOWNLOADS.filter((d) => d !== own)], recommended: own.os };
}

export function DownloadDialog({ onClose }: { onClose(): void }) {
  const os = detectDownloadOs();
  const { entries, recommended } = downloadOrder(os);
  const base = downloadBase();
  const [latest, setLatest] = useState<LatestRelease | null>(null);
  const [error, setError] = useState('');
  const installable = useInstallAvailable();
  useEffect(() => {
    void fetchLatest().then(setLatest);
  }, []);
  const exportFile = async () => {
    try {
      await saveFile(BACKUP_FILE_NAME, 'application/json', bundleFileBytes(buildSettingsBundle()));
    } catch (err) {
      setError(errorMessage(err));
    }
  };
  return (
    <Modal title={t('Offline-Version herunterladen')} onClose={onClose}>
      <p>{t('Als eigenes Programm – startet ohne Browser, läuft offline und legt Zugangsdaten verschlüsselt auf diesem Gerät ab.')}</p>
      {latest && <p className="download-version">{t('Version {version}', { version: latest.version })}</p>}
      {latest?.notes && <p>{t('Neu: {notes}', { notes: latest.notes })}</p>}
      {os === 'mac' && (
        <p>
          {t('Auf Mac, iPhone und iPad installieren Sie Quorvel.app als App aus dem Browser.')} <a href={base}>{t('So geht es')}</a>
        </p>
      )}
      {os === 'chromeos' && (
        <p>
          {t('Auf dem Chromebook installieren Sie Quorvel.app als App aus Chrome – mit Symbol in der Ablage und offline lesbar.')} <a href={base}>{t('So geht es')}</a>
        </p>
      )}
      {os === 'chromeos' && installable && (
        <button type="button" className="primary" onClick={() => void promptInstall()}>
          {t('Als App installieren')}
        </button>
      )}
      <ul className="download-list">
        {entries.map((d) => (
          <li key={d.os}>
            <strong>{d.label}</strong> <span>{recommended === d.os ? t('Für Ihr System empfohlen') : d.note}</span>{' '}
            {d.available ? (
              <>
                <a href={base + d.file} download>
                  {t('Herunterladen')}
                  {d.further ? ' (.exe)' : ''}
                </a>
                {d.further && (
                  <>
                    {' '}
                    <a href={base + d.further} download>
                      .msi
                    </a>
                  </>
                )}
              </>
            ) : (
              <span className="download-soon">{t('Kommt bald')}</span>
            )}
          </li>
        ))}
      </ul>
      <div className="download-transfer">
        <strong>{t('Umzug leicht gemacht:')}</strong>{' '}
        {t('Sichern Sie hier Ihre Einstellungen – die Desktop-App übernimmt beim ersten Start CRM/ERP (Odoo), Webex, Regeln und Signaturen aus dieser Datei.')}
        <button type="button" onClick={() => void exportFile()}>
          {'⬇ ' + t('Einstellungen für die Desktop-App sichern')}
        </button>
      </div>
      {error && <p role="alert">{error}</p>}
      <button type="button" onClick={onClose}>
        {t('Schließen')}
      </button>
    </Modal>
  );
}
