/**
 * The desktop program's one-time banner that takes over the settings file
 * saved in the browser version. Shown only on the desktop, never for a
 * Microsoft 365 main account (its settings come through OneDrive) nor for
 * the demo mailbox (a first look, not a move), and gone
 * for good once answered, taken over or replaced by an upload. Its file
 * import loads on demand: most starts never show the banner.
 */
import { useState } from 'react';
import { lazyView } from '../../ui/lazyView.tsx';
import { isDesktop } from '../../core/gateway.ts';
import { t } from '../../core/i18n.ts';
import { readStorage, writeStorage } from '../../core/syncedKeys.ts';
import type { BackupImport as BackupImportView } from './BackupFileSettings.tsx';
import { TRANSFER_DONE_KEY } from './syncState.ts';

// The file import (with the settings controls) loads only where the banner shows.
const BackupImport = lazyView<Parameters<typeof BackupImportView>[0]>(() => import('./BackupFileSettings.tsx'), 'BackupImport');

export { TRANSFER_DONE_KEY };

function offered(): boolean {
  try {
    return localStorage.getItem(TRANSFER_DONE_KEY) === '1';
  } catch {
    return true;
  }
}

export function TransferOffer({ accountKind }: { accountKind: string }) {
  const [hidden, setHidden] = useState(offered);
  const [howTo, setHowTo] = useState(false);
  // The demo mailbox has no settings of its own to take over: it never offers the file.
  if (hidden || !isDesktop() || accountKind === 'graph' || accountKind === 'mock' || readStorage(TRANSFER_DONE_KEY) === '1') return null;
  const done = () => {
    writeStorage(TRANSFER_DONE_KEY, '1');
    setHidden(true);
  };
  return (
    <div className="banner transfer-offer" role="region" aria-label={t('Umstieg aus der Browser-Version?')}>
      <strong>{t('Umstieg aus der Browser-Version?')}</strong>
      <span>{t('Übernehmen Sie CRM/ERP (Odoo), Webex, Regeln, Signaturen und alle Einstellungen mit einer Datei.')}</span>
      <BackupImport
        label={t('Datei wählen …')}
        cancel={false}
        onDone={() => {
          writeStorage(TRANSFER_DONE_KEY, '1');
          window.location.reload();
        }}
      />
      {!howTo && (
        <button type="button" onClick={() => setHowTo(true)}>
          {t('So geht’s')}
        </button>
      )}
      {howTo && <span>{t('So geht’s: In der Browser-Version Einstellungen › Datenschutz › „Sichern (Datei)“ – dann hier die Datei wählen.')}</span>}
      <button type="button" onClick={done}>
        {t('Nicht nötig')}
      </button>
    </div>
  );
}
