/**
 * File helpers of the whole front end: the normalised content type of a file,
 * whether the app's own viewer shows it, and viewing, saving, opening and
 * sharing its bytes. On the desktop the bytes go to the native commands
 * (save_attachment, open_attachment, reveal_attachment) as a raw body with the
 * percent-encoded name in "x-file-name"; in a plain browser they become object
 * addresses. Outcomes are told through the window event "quorvel:file-notice",
 * which the main screen shows as a toast, so callers far from the screen need
 * no notify function.
 *
 * A file opened in a new browser window gets its type from an allow-list
 * (PDF, the viewable image and audio types, XML and text as text/plain);
 * anything else is saved instead, so a mail's HTML or SVG never runs on the
 * app's own origin.
 */
import { fileExtension, mimeFromName } from './fileInfo.ts';
import { errorMessage, t } from '../core/i18n.ts';
import { FILE_NOTICE_EVENT, type ToastAction } from '../ui/toasts.tsx';
import { invoke, invokeRaw, isDesktop } from '../shell/transport.ts';

export const VIEW_FILE_EVENT = 'quorvel:view-file';

export interface FileNotice {
  text: string;
  actions?: ToastAction[];
  tone?: 'error';
}

/** A file handed to the composer ("Als Anlage weiterleiten"). */
export interface ForwardedFile {
  name: string;
  contentType: string;
  bytes: Uint8Array;
}

export interface ViewFileRequest {
  name: string;
  contentType: string;
  bytes: Uint8Array;
}

export const TEXT_BLOCKED =
  'Programme und Skripte öffnet die App aus Sicherheitsgründen nicht direkt. Bitte speichern Sie die Datei und prüfen Sie sie vor dem Öffnen.';
export const TEXT_NO_PROGRAM = 'Kein passendes Programm gefunden – bitte speichern Sie die Datei.';
export const TEXT_SAVE_FAILED = '„{name}“ konnte nicht gespeichert werden.';

const GENERIC_TYPES = new Set(['', 'application/octet-stream', 'binary/octet-stream', 'application/x-download', 'application/force-download']);

const TYPE_ALIASES: Readonly<Record<string, string>> = {
  'audio/x-wav': 'audio/wav',
  'audio/wave': 'audio/wav',
  'audio/vnd.wave': 'audio/wav',
  'audio/mp3': 'audio/mpeg',
  'audio/x-mp3': 'audio/mpeg',
  'audio/mpeg3': 'audio/mpeg',
  'audio/x-m4a': 'audio/mp4',
  'audio/m4a': 'audio/mp4',
  'audio/opus': 'audio/ogg',
};

const VIEWABLE = new Set([
  'application/pdf',
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
  'audio/wav',
  'audio/mpeg',
  'audio/mp4',
  'audio/aac',
  'audio/ogg',
  'audio/webm',
  'text/plain',
  'application/xml',
  'text/xml',
]);

/** The type without parameters, lower case; generic types replaced by the extension's. */
export function normalizeContentType(type: string | null | undefined, name: string): string {
  let base = (type ?? '').split(';')[0]!.trim().toLowerCase();
  if (GENERIC_TYPES.has(base)) {
    const byName = mimeFromName(name);
    if (byName !== 'application/octet-stream' || base === '') base = byName;
  }
  return TYPE_ALIASES[base] ?? base;
}

export function canViewInApp(type: string | null | undefined, name: string): boolean {
  return VIEWABLE.has(normalizeContentType(type, name)) || name.toLowerCase().endsWith('.xml');
}

/** The type a new browser window may show the file with; undefined means "save instead". */
export function windowType(type: string, name: string): string | undefined {
  const normalized = normalizeContentType(type, name);
  if (normalized === 'application/xml' || normalized === 'text/xml' || normalized === 'text/plain' || name.toLowerCase().endsWith('.xml')) {
    return 'text/plain;charset=utf-8';
  }
  if (normalized === 'application/pdf' || (VIEWABLE.has(normalized) && /^(image|audio)\//.test(normalized))) return normalized;
  return undefined;
}

export function showFileNotice(notice: FileNotice): void {
  window.dispatchEvent(new CustomEvent(FILE_NOTICE_EVENT, { detail: notice }));
}

export function bytesToBlob(bytes: Uint8Array, type: string): Blob {
  return new Blob([bytes as BlobPart], { type });
}

function fileNameHeader(name: string): Record<string, string> {
  return { 'x-file-name': encodeURIComponent(name) };
}

function rejectionText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function downloadInBrowser(name: string, type: string, bytes: Uint8Array): void {
  const url = URL.createObjectURL(bytesToBlob(bytes, type || 'application/octet-stream'));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/** Saves the file: the desktop's save dialog, or a download in the browser. */
export async function saveFile(name: string, type: string, bytes: Uint8Array): Promise<void> {
  if (!isDesktop()) {
    downloadInBrowser(name, type, bytes);
    return;
  }
  let answer: { path?: string; folder?: string } | null;
  try {
    answer = await invokeRaw<{ path?: string; folder?: string } | null>('save_attachment', bytes, fileNameHeader(name));
  } catch (error) {
    // The desktop says why in German (a link or a folder at the chosen name, no space, no access).
    const reason = rejectionText(error).trim();
    showFileNotice({ text: t(TEXT_SAVE_FAILED, { name }) + (reason ? ' ' + reason : ''), tone: 'error' });
    return;
  }
  if (!answer || typeof answer.path !== 'string') return;
  const path = answer.path;
  const shown = path.split('/').pop() || name;
  showFileNotice({
    text: answer.folder ? t('Gespeichert unter {ordner}: {name}', { ordner: answer.folder, name: shown }) : t('Gespeichert: {name}', { name: shown }),
    actions: [{ label: t('Im Ordner zeigen'), run: () => void invoke('reveal_attachment', { path }).catch(() => undefined) }],
  });
}

/** Opens the file with the system's program (desktop) or in a new window (browser). */
export async function openFile(name: string, type: string, bytes: Uint8Array): Promise<void> {
  if (isDesktop()) {
    try {
      await invokeRaw('open_attachment', bytes, fileNameHeader(name));
      return;
    } catch (error) {
      const blocked = rejectionText(error) === 'blocked';
      showFileNotice({ text: t(blocked ? TEXT_BLOCKED : TEXT_NO_PROGRAM), ...(blocked ? {} : { tone: 'error' as const }) });
    }
    await saveFile(name, type, bytes);
    return;
  }
  const shownType = windowType(type, name);
  if (!shownType) {
    await saveFile(name, type, bytes);
    return;
  }
  const url = URL.createObjectURL(bytesToBlob(bytes, shownType));
  const opened = window.open(url, '_blank', 'noopener');
  if (opened) opened.opener = null;
  // With "noopener" browsers answer null even when the window opened; a
  // blocked pop-up is indistinguishable, so only a thrown refusal falls back.
  setTimeout(() => URL.revokeObjectURL(url), 5 * 60_000);
}

/** Shows the file in the app's viewer when it can, else hands it on. */
export async function viewFile(name: string, type: string, bytes: Uint8Array): Promise<void> {
  const contentType = normalizeContentType(type, name);
  if (!canViewInApp(contentType, name)) {
    if (isDesktop()) await openFile(name, contentType, bytes);
    else await saveFile(name, contentType, bytes);
    return;
  }
  const event = new CustomEvent<ViewFileRequest>(VIEW_FILE_EVENT, { detail: { name, contentType, bytes }, cancelable: true });
  const taken = !window.dispatchEvent(event);
  if (!taken) await openFile(name, contentType, bytes);
}

export function canShareFile(name: string, type: string): boolean {
  if (isDesktop() || typeof navigator === 'undefined' || typeof navigator.canShare !== 'function') return false;
  if (typeof matchMedia !== 'function' || !matchMedia('(pointer: coarse)').matches) return false;
  try {
    return navigator.canShare({ files: [new File([new Uint8Array(1)], name, { type })] });
  } catch {
    return false;
  }
}

export async function shareFile(name: string, type: string, bytes: Uint8Array): Promise<void> {
  try {
    await navigator.share({ files: [new File([bytes as BlobPart], name, { type })] });
  } catch (error) {
    if (error instanceof DOMException && error.name === 'AbortError') return;
    await saveFile(name, type, bytes);
  }
}

/** The notice for a file that could not be fetched. */
export function fetchFailedText(name: string, error: unknown): string {
  return t('Anhang „{name}“: {error}', { name, error: errorMessage(error) });
}

/** The upper-cased extension for a card without thumbnail: at most 4 letters, else "DATEI". */
export function extensionBadge(name: string): string {
  const e = name.includes('.') ? fileExtension(name) : '';
  return e !== '' && e.length <= 4 ? e.toUpperCase() : 'DATEI';
}
