/**
 * The tiles of the storages that come with an account the user already has:
 * OneDrive (the Microsoft 365 sign-in), Google Drive (a Google sign-in for
 * Drive) and Dropbox (its own sign-in with a pasted code, offered only when
 * the build carries a Dropbox app key). Each shows "✓ Verbunden" with
 * "Trennen" once connected, "Wird verbunden …" while busy and its failure in
 * a banner; the tiles follow the cloud change event.
 */
import { useState, type ReactNode } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { openOutside } from '../../core/outsideLinks.ts';
import { isDesktop } from '../../shell/transport.ts';
import { Tile, useCloudChanges } from './CloudTile.tsx';
import { disconnectOneDrive } from './oneDrive.ts';
import { driveAddress } from './googleDrive.ts';
import { disconnectDropbox } from './dropbox.ts';
import {
  cloudTargets,
  connectDropbox,
  connectGoogleDrive,
  connectOneDrive,
  disconnectGoogleDriveStorage,
  dropboxAuthorizeUrl,
  dropboxAvailable,
  googleDriveAvailable,
  oneDriveAvailable,
  type CloudTargetId,
} from './registry.ts';

/** Runs one connect or disconnect step with the busy state and the error banner. */
function useStep(): { busy: boolean; error: string; run(step: () => Promise<unknown>): void } {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  return {
    busy,
    error,
    run(step) {
      setBusy(true);
      setError('');
      void step()
        .catch((err: unknown) => setError(errorMessage(err)))
        .finally(() => setBusy(false));
    },
  };
}

function ErrorBanner({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p className="settings-error" role="alert">
      {text}
    </p>
  );
}

function ConnectedTile({ name, detail, onDisconnect }: { name: string; detail?: string; onDisconnect(): Promise<unknown> }) {
  const step = useStep();
  return (
    <Tile name={name} badge={t('✓ Verbunden')}>
      {detail && <p>{detail}</p>}
      <button type="button" disabled={step.busy} onClick={() => step.run(onDisconnect)}>
        {t('Trennen')}
      </button>
      <ErrorBanner text={step.error} />
    </Tile>
  );
}

function ConnectTile({ name, onConnect, children }: { name: string; onConnect(): Promise<unknown>; children?: ReactNode }) {
  const step = useStep();
  return (
    <Tile name={name}>
      {children}
      <button type="button" disabled={step.busy} onClick={() => step.run(onConnect)}>
        {step.busy ? t('Wird verbunden …') : t('Verbinden')}
      </button>
      <ErrorBanner text={step.error} />
    </Tile>
  );
}

async function openAuthorizePage(url: string): Promise<void> {
  if (isDesktop() && (await openOutside(url))) return;
  window.open(url, '_blank', 'noopener,noreferrer');
}

function DropboxSignIn() {
  const [opened, setOpened] = useState(false);
  const [code, setCode] = useState('');
  const step = useStep();
  const open = () =>
    step.run(async () => {
      await openAuthorizePage(await dropboxAuthorizeUrl());
      setOpened(true);
    });
  if (!opened) {
    return (
      <Tile name="Dropbox">
        <button type="button" disabled={step.busy} onClick={open}>
          {step.busy ? t('Wird verbunden …') : t('Verbinden')}
        </button>
        <ErrorBanner text={step.error} />
      </Tile>
    );
  }
  return (
    <Tile name="Dropbox">
      {/* No form of its own: the settings dialog around it is one. */}
      <div>
        <label className="cloud-field">
          {t('Code von Dropbox')}
          <input type="text" autoComplete="off" value={code} disabled={step.busy} onChange={(e) => setCode(e.target.value)} />
        </label>
        <button type="button" disabled={step.busy || code.trim() === ''} onClick={() => step.run(() => connectDropbox(code))}>
          {step.busy ? t('Wird verbunden …') : t('Verbinden')}
        </button>{' '}
        <button type="button" disabled={step.busy} onClick={open}>
          {t('Dropbox erneut öffnen')}
        </button>
      </div>
      <ErrorBanner text={step.error} />
    </Tile>
  );
}

export function AccountTiles() {
  useCloudChanges();
  const connected = new Set<CloudTargetId>(cloudTargets().map((target) => target.id));
  const address = driveAddress();
  return (
    <div className="cloud-tiles">
      {!oneDriveAvailable() ? (
        <Tile name="OneDrive">
          <p>{t('Mit einer Microsoft-365-Anmeldung verfügbar.')}</p>
        </Tile>
      ) : connected.has('onedrive') ? (
        <ConnectedTile name="OneDrive" onDisconnect={async () => disconnectOneDrive()} />
      ) : (
        <ConnectTile name="OneDrive" onConnect={connectOneDrive} />
      )}
      {!googleDriveAvailable() ? (
        <Tile name="Google Drive" badge={t('Nicht verfügbar')} />
      ) : address ? (
        <ConnectedTile name="Google Drive" detail={address} onDisconnect={disconnectGoogleDriveStorage} />
      ) : (
        <ConnectTile name="Google Drive" onConnect={connectGoogleDrive} />
      )}
      {!dropboxAvailable() ? (
        <Tile name="Dropbox" badge={t('Bald')} />
      ) : connected.has('dropbox') ? (
        <ConnectedTile name="Dropbox" onDisconnect={disconnectDropbox} />
      ) : (
        <DropboxSignIn />
      )}
    </div>
  );
}
