/**
 * The update check and, in the desktop program, the installation of a newer
 * version through the shell's updater.
 *
 * Offering an update rests on the public "latest.json" of the download folder
 * ({version, url?, notes?}); installing rests on the updater's own signed
 * manifest, which only the native side reads and verifies.
 *
 * The updater's protocol (native side, src/shell/updater.cpp):
 * - "plugin:updater|check" answers null or a handle {rid, currentVersion,
 *   version, date?, body?, rawJson};
 * - "plugin:updater|download_and_install" {rid} resolves once the verified
 *   program is in place; meanwhile the event "updater-download" carries
 *   {rid, event: "Started" | "Progress" | "Finished", data};
 * - "plugin:resources|close" {rid} releases the handle;
 * - "plugin:process|restart" starts the new program.
 */
import { invoke, isDesktop, listen } from '../shell/transport.ts';
import { appVersion } from '../version.ts';
import { endpoint } from './endpoints.ts';
import { desktopFetch } from './gateway.ts';

export { appVersion };

export interface LatestRelease {
  version: string;
  url: string;
  notes?: string;
}

/** What the updater's check answers when it found a newer version. */
export interface UpdateHandle {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  rawJson?: unknown;
}

/** One download event as the updater reports it. */
export interface DownloadEvent {
  rid?: number;
  event: 'Started' | 'Progress' | 'Finished';
  data?: { contentLength?: number; chunkLength?: number };
}

export const UPDATER_DOWNLOAD_EVENT = 'updater-download';

/** The leading decimal integer of a version part (blanks and a sign allowed); 0 when there is none. */
function partNumber(part: string): number {
  const match = /^\s*([+-]?\d+)/.exec(part);
  return match ? Number(match[1]) : 0;
}

/** Compares two dotted versions part by part, numerically: 1, 0 or -1. */
export function compareVersions(a: string, b: string): 1 | 0 | -1 {
  const x = a.split('.').map(partNumber);
  const y = b.split('.').map(partNumber);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const p = x[i] ?? 0;
    const q = y[i] ?? 0;
    if (p !== q) return p > q ? 1 : -1;
  }
  return 0;
}

/** The download folder of the web host, ending with "/". */
export function downloadBase(): string {
  const base = endpoint('download');
  return base.endsWith('/') ? base : base + '/';
}

async function readLatest(): Promise<{ ok: boolean; text: string }> {
  if (isDesktop()) {
    const response = await desktopFetch(downloadBase() + 'latest.json', { headers: { 'Cache-Control': 'no-store' } });
    return { ok: response.ok, text: response.ok ? await response.text() : '' };
  }
  const response = await fetch('/download/latest.json', { cache: 'no-store' });
  return { ok: response.ok, text: response.ok ? await response.text() : '' };
}

/** The newest published version from "latest.json", or null on any failure. */
export async function fetchLatest(): Promise<LatestRelease | null> {
  let answer: { ok: boolean; text: string };
  try {
    answer = await readLatest();
  } catch {
    return null;
  }
  if (!answer.ok) return null;
  let file: unknown;
  try {
    file = JSON.parse(answer.text);
  } catch {
    return null;
  }
  if (typeof file !== 'object' || file === null) return null;
  const { version, url, notes } = file as Record<string, unknown>;
  if (typeof version !== 'string' || version === '') return null;
  const release: LatestRelease = {
    version,
    url: typeof url === 'string' && url !== '' ? url : downloadBase(),
  };
  if (typeof notes === 'string' && notes !== '') release.notes = notes;
  return release;
}

/** The newest release when it is newer than `current`, else null. */
export async function checkForUpdate(current: string = appVersion): Promise<LatestRelease | null> {
  const latest = await fetchLatest();
  return latest && compareVersions(latest.version, current) === 1 ? latest : null;
}

/**
 * Downloads, verifies and installs the update that the updater finds, then
 * restarts the program. False when there is nothing to install or the page
 * does not run in the desktop program; failures of the updater pass through.
 */
export async function installUpdate(onProgress?: (share: number | null) => void): Promise<boolean> {
  if (!isDesktop()) return false;
  const update = await invoke<UpdateHandle | null>('plugin:updater|check');
  if (!update) return false;
  let total = 0;
  let received = 0;
  const unlisten = await listen(UPDATER_DOWNLOAD_EVENT, (payload) => {
    const message = payload as DownloadEvent | null;
    if (!message || (message.rid !== undefined && message.rid !== update.rid)) return;
    if (message.event === 'Started') {
      total = message.data?.contentLength ?? 0;
    } else if (message.event === 'Progress') {
      received += message.data?.chunkLength ?? 0;
      onProgress?.(total > 0 ? Math.min(1, received / total) : null);
    }
  });
  try {
    await invoke('plugin:updater|download_and_install', { rid: update.rid });
  } finally {
    unlisten();
    invoke('plugin:resources|close', { rid: update.rid }).catch(() => undefined);
  }
  await invoke('plugin:process|restart');
  return true;
}
