/**
 * The settings block "cloud": one tile per storage with its connection state,
 * the sign-in where it is missing, and the note on large attachments once a
 * storage is connected, with the choice of the storage for large attachments
 * when there are several. Connecting and disconnecting act at once; the
 * tiles follow the cloud change event, so a sign-in finished elsewhere shows
 * here.
 */
import { useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { Block, Note, SelectRow } from '../../ui/controls.tsx';
import { AccountTiles } from './AccountTiles.tsx';
import { Tile, useCloudChanges } from './CloudTile.tsx';
import { disconnectNextcloud, readNextcloudAccount } from './nextcloud.ts';
import { NextcloudSignIn } from './NextcloudSignIn.tsx';
import { cloudTargets, defaultCloudTarget, setDefaultCloudTarget, type CloudTargetId } from './registry.ts';
import { NotionTile } from '../notion/NotionTile.tsx';
import './cloud.css';

/** The server as shown: host and path without the scheme. */
function serverText(baseUrl: string): string {
  return baseUrl.replace(/^[a-z]+:\/\//i, '').replace(/\/+$/, '');
}

function NextcloudTile() {
  const account = readNextcloudAccount();
  const [error, setError] = useState('');
  if (!account) {
    return (
      <Tile name="Nextcloud">
        <NextcloudSignIn />
      </Tile>
    );
  }
  return (
    <Tile name="Nextcloud" badge={t('✓ Verbunden')}>
      <p>{t('Verbunden als {user} ({server})', { user: account.user, server: serverText(account.baseUrl) })}</p>
      <button type="button" onClick={() => void disconnectNextcloud().catch((err: unknown) => setError(errorMessage(err)))}>
        {t('Trennen')}
      </button>
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </Tile>
  );
}

export function CloudSettingsSection() {
  useCloudChanges();
  const targets = cloudTargets();
  const connected = targets.length > 0;
  return (
    <>
      <Note>{t('Dateien aus der Cloud an Mails anhängen und zu große Anhänge als Link teilen. Die Zugangsdaten bleiben auf Ihrem Gerät.')}</Note>
      <Block title={t('Mit Ihrem Konto')}>
        <AccountTiles />
      </Block>
      <Block title={t('Notizen & Wissen')}>
        <div className="cloud-tiles">
          <NotionTile
            frame={(name, badge, body) => (
              <Tile name={name} {...(badge ? { badge } : {})}>
                {body}
              </Tile>
            )}
          />
        </div>
      </Block>
      <Block title={t('Eigener Server')}>
        <div className="cloud-tiles">
          <NextcloudTile />
          <Tile name="WebDAV" badge={t('Bald')} />
        </div>
      </Block>
      {connected && (
        <Block title={t('Große Anhänge')}>
          <Note>{t('Ist eine Datei zu groß für eine Mail, legt Quorvel.app sie im Ordner „Mail-Anhänge“ ab und fügt einen Link ein (30 Tage gültig).')}</Note>
          {targets.length > 1 && (
            <SelectRow
              label={t('Ablegen in')}
              value={defaultCloudTarget()?.id ?? targets[0]!.id}
              options={targets.map((target) => [target.id, target.storage.label] as const)}
              onChange={(id) => setDefaultCloudTarget(id as CloudTargetId)}
            />
          )}
        </Block>
      )}
    </>
  );
}
