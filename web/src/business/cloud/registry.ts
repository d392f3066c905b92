/**
 * The connected cloud storages and what the program does with them: which
 * one takes large attachments, uploading a file for a share link, and saving
 * a received attachment into the month folder. A storage counts as connected
 * when its credentials are stored; nothing here keeps a credential itself.
 * The sign-ins of OneDrive and Google Drive are the platform's (Microsoft
 * 365 and Google), wired in here so the providers stay free of them.
 */
import { errorMessage, t } from '../../core/i18n.ts';
import { withText } from '../../core/errors.ts';
import { endpoint } from '../../core/endpoints.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import { AppConfig } from '../../core/prefs.ts';
import { getSecret } from '../../core/secrets.ts';
import { proxyFetch } from '../../chat/providers/http.ts';
import { ConsentRequiredError, getExtraToken, requestConsent } from '../../backends/graph/msSignIn.ts';
import { disconnectGoogleDrive, googleDriveConfigured, googleDriveToken, signInGoogleDrive } from '../../backends/gmail/googleSignIn.ts';
import { cloudAccountKind } from './accountKind.ts';
import { attachmentCloudPath, cleanCloudName, monthFolder } from './attachmentPath.ts';
import { TEXT_NO_TARGET, fireCloudChange, type CloudFetch, type CloudStorage } from './cloudStorage.ts';
import { NextcloudStorage, readNextcloudAccount } from './nextcloud.ts';
import { ONEDRIVE_SCOPES, OneDriveStorage, connectOneDrive as connectOneDriveWith, oneDriveFlag } from './oneDrive.ts';
import { GoogleDriveStorage, connectGoogleDrive as connectDriveWith, disconnectGoogleDriveStorage as disconnectDriveWith, driveAddress } from './googleDrive.ts';
import { DROPBOX_SECRET, DropboxStorage, connectDropbox as connectDropboxWith, dropboxAuthorizeUrl as authorizeUrlWith, dropboxFlag, dropboxToken } from './dropbox.ts';

export const SHARE_TARGET_KEY = 'tarvik-mail.cloud.share';
export const LINK_DAYS = 30;

export type CloudTargetId = 'onedrive' | 'gdrive' | 'dropbox' | 'nextcloud';

export interface CloudTarget {
  id: CloudTargetId;
  storage: CloudStorage;
}

let fetchOverride: CloudFetch | null = null;

/**
 * Replaces the network of the storages for tests (null restores it).
 * @internal test seam
 */
export function setCloudFetch(fn: CloudFetch | null): void {
  fetchOverride = fn;
}

const cloudFetch: CloudFetch = (url, init) => (fetchOverride ?? proxyFetch)(url, init);
/**
 * The public cloud APIs allow the page's origin, so the browser asks them
 * directly; the desktop goes through its own HTTP facility, as the mail
 * back-ends do.
 */
const directFetch: CloudFetch = (url, init) => (fetchOverride ?? (isDesktop() ? desktopFetch : fetch))(url, init);


export function oneDriveAvailable(): boolean {
  return cloudAccountKind() === 'graph';
}

export function googleDriveAvailable(): boolean {
  return googleDriveConfigured();
}

export function dropboxAvailable(): boolean {
  return AppConfig.dropboxAppKey !== '';
}

const oneDriveToken = () => getExtraToken(ONEDRIVE_SCOPES);

function oneDriveTarget(): CloudTarget | null {
  if (!oneDriveAvailable() || !oneDriveFlag()) return null;
  return { id: 'onedrive', storage: new OneDriveStorage(endpoint('graphApi') + '/v1.0', oneDriveToken, directFetch) };
}

/** One Drive storage per address, so the folder ids it found stay known. */
const driveStorages = new Map<string, GoogleDriveStorage>();

function googleDriveTarget(): CloudTarget | null {
  const address = driveAddress();
  if (!address || !googleDriveAvailable()) return null;
  let storage = driveStorages.get(address);
  if (!storage) {
    storage = new GoogleDriveStorage(endpoint('googleDriveApi'), () => googleDriveToken(address), directFetch);
    driveStorages.set(address, storage);
  }
  return { id: 'gdrive', storage };
}

function dropboxTarget(): CloudTarget | null {
  if (!dropboxAvailable() || !dropboxFlag() || getSecret(DROPBOX_SECRET) === '') return null;
  const hosts = { api: endpoint('dropboxApi'), content: endpoint('dropboxContent'), web: endpoint('dropboxWeb') };
  return { id: 'dropbox', storage: new DropboxStorage(hosts, () => dropboxToken(AppConfig.dropboxAppKey, hosts.api, directFetch), directFetch) };
}

export function connectOneDrive(): Promise<void> {
  return connectOneDriveWith({
    getToken: oneDriveToken,
    requestConsent: () => requestConsent(ONEDRIVE_SCOPES),
    isConsentError: (err) => err instanceof ConsentRequiredError,
  });
}

const google = { signIn: signInGoogleDrive, disconnect: disconnectGoogleDrive };
export const connectGoogleDrive = (): Promise<string> => connectDriveWith(google);
export const disconnectGoogleDriveStorage = (): Promise<void> => disconnectDriveWith(google);
export const dropboxAuthorizeUrl = (): Promise<string> => authorizeUrlWith(AppConfig.dropboxAppKey, endpoint('dropboxWeb'));
export const connectDropbox = (code: string): Promise<void> => connectDropboxWith(code, AppConfig.dropboxAppKey, endpoint('dropboxApi'), directFetch);

function nextcloudTarget(): CloudTarget | null {
  const account = readNextcloudAccount();
  if (!account) return null;
  try {
    return { id: 'nextcloud', storage: new NextcloudStorage(account.baseUrl, account.user, account.appPassword, cloudFetch) };
  } catch {
    // A stored address that is no longer admitted (plain http elsewhere) is no target.
    return null;
  }
}

/** The connected storages in the order "onedrive", "gdrive", "dropbox", "nextcloud". */
export function cloudTargets(): CloudTarget[] {
  return [oneDriveTarget(), googleDriveTarget(), dropboxTarget(), nextcloudTarget()].filter((target): target is CloudTarget => target !== null);
}

export function cloudTargetList(): { id: CloudTargetId; label: string }[] {
  return cloudTargets().map((target) => ({ id: target.id, label: target.storage.label }));
}

function readShareKey(): string | null {
  try {
    return localStorage.getItem(SHARE_TARGET_KEY);
  } catch {
    return null;
  }
}

export function defaultCloudTarget(): CloudTarget | null {
  const targets = cloudTargets();
  const chosen = readShareKey();
  return targets.find((target) => target.id === chosen) ?? targets[0] ?? null;
}

export function setDefaultCloudTarget(id: CloudTargetId): void {
  try {
    localStorage.setItem(SHARE_TARGET_KEY, id);
  } catch {
    // storage refused: the first storage keeps taking large attachments
  }
  fireCloudChange();
}

export interface CloudFile {
  name: string;
  bytes: Uint8Array;
  contentType?: string;
}

/** Uploads into "/Mail-Anhänge/<month>/" under a unique name and returns a read-only link. */
export async function uploadForShareLink(
  storage: CloudStorage,
  file: CloudFile,
  days = LINK_DAYS,
  onPercent?: (percent: number) => void,
  now: Date = new Date(),
): Promise<string> {
  const where = attachmentCloudPath(file.name, now);
  await storage.ensureFolder(where.folder);
  await storage.ensureFolder(where.monthFolder);
  await storage.upload(where.path, file.bytes, file.contentType || 'application/octet-stream', (done, total) =>
    onPercent?.(total === 0 ? 100 : Math.round((done / total) * 100)),
  );
  return storage.shareLink(where.path, days);
}

/** A link valid 30 days on the storage for large attachments. */
export function uploadLargeAttachment(file: CloudFile, onPercent?: (percent: number) => void): Promise<string> {
  const target = defaultCloudTarget();
  if (!target) return Promise.reject(withText(new Error(), TEXT_NO_TARGET));
  return uploadForShareLink(target.storage, file, LINK_DAYS, onPercent);
}

export interface SavedAttachment {
  name: string;
  contentType: string;
  bytes(): Promise<Uint8Array>;
}

/** Saves a received attachment into the month folder; the outcome is told through `notify`. */
export async function saveAttachmentToCloud(
  targetId: string,
  attachment: SavedAttachment,
  notify: (text: string) => void = () => undefined,
  now: Date = new Date(),
): Promise<boolean> {
  const target = cloudTargets().find((entry) => entry.id === targetId);
  if (!target) {
    notify(t(TEXT_NO_TARGET));
    return false;
  }
  const cloud = target.storage.label;
  try {
    const folder = monthFolder(now);
    const bytes = await attachment.bytes();
    await target.storage.ensureFolder(folder.slice(0, folder.lastIndexOf('/')));
    await target.storage.ensureFolder(folder);
    await target.storage.upload(folder + '/' + cleanCloudName(attachment.name), bytes, attachment.contentType || 'application/octet-stream');
    notify(t('„{name}“ in {cloud} gespeichert ({folder})', { name: attachment.name, cloud, folder }));
    return true;
  } catch (err) {
    notify(t('Speichern in {cloud} fehlgeschlagen: {error}', { cloud, error: errorMessage(err) }));
    return false;
  }
}
