/**
 * The files of a booking page: a PDF the guest confirms (uploaded to the
 * gateway under its SHA-256, at most 2 MiB) and the page's logo, scaled
 * down and encoded on this device until it fits 100 KB. SVG logos are
 * refused: a picture that can carry script never goes onto a public page.
 */
import { t } from '../core/i18n.ts';
import { bookingCall, BookingCallError } from './gateway.ts';
import { sha256Hex } from './model/records.ts';
import { bookingCallBody, ensureBookingIdentity, loadBookingSettings } from './store.ts';

export const MAX_PDF_BYTES = 2_097_152;
const MAX_LOGO_INPUT = 15 * 1024 * 1024;
const MAX_LOGO_BYTES = 102_400;
const LOGO_TYPES = ['image/png', 'image/jpeg', 'image/webp'];

export const TEXT_PDF_TOO_LARGE = 'Die PDF ist zu groß (höchstens 2 MB).';
export const TEXT_LOGO_TYPE = 'Bitte ein Bild im Format PNG, JPEG oder WebP wählen (SVG geht aus Sicherheitsgründen nicht).';
export const TEXT_LOGO_TOO_LARGE = 'Das Bild ist zu groß (höchstens 15 MB).';
export const TEXT_LOGO_UNREADABLE = 'Das Bild lässt sich nicht lesen.';
export const TEXT_LOGO_NO_FIT = 'Das Logo ist auch verkleinert noch größer als 100 KB – bitte ein einfacheres Bild wählen.';

function base64(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 32_768) out += String.fromCharCode(...bytes.subarray(i, i + 32_768));
  return btoa(out);
}

export const TEXT_PDF_PAGE_OFF = 'Bitte die Buchungsseite zuerst einschalten, dann die PDF hochladen.';
export const TEXT_NOT_PDF = 'Bitte eine PDF-Datei wählen.';

/**
 * Stores a PDF at the gateway, which keeps files only for a page it
 * knows: with the page off nothing is sent. The first bytes must say PDF,
 * whatever the file's name claims.
 */
export async function uploadBookingDocument(file: Blob & { name: string }): Promise<{ sha256: string; name: string; size: number }> {
  if (file.size > MAX_PDF_BYTES) throw new Error(t(TEXT_PDF_TOO_LARGE));
  if (!loadBookingSettings().enabled) throw new Error(t(TEXT_PDF_PAGE_OFF));
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (new TextDecoder().decode(bytes.subarray(0, 5)) !== '%PDF-') throw new Error(t(TEXT_NOT_PDF));
  const settings = await ensureBookingIdentity(loadBookingSettings());
  const sha256 = await sha256Hex(bytes);
  try {
    await bookingCall('bookingdocput', { ...bookingCallBody(settings), sha256, data: base64(bytes) });
  } catch (err) {
    if (err instanceof BookingCallError && err.status === 404) throw new Error(t(TEXT_PDF_PAGE_OFF));
    throw err;
  }
  return { sha256, name: file.name, size: file.size };
}

export interface LogoCodec {
  decode(file: Blob): Promise<{ width: number; height: number; source: unknown }>;
  encode(image: { source: unknown }, width: number, height: number, type: string, quality?: number): Promise<Blob | null>;
}

const canvasCodec: LogoCodec = {
  async decode(file) {
    const bitmap = await createImageBitmap(file);
    return { width: bitmap.width, height: bitmap.height, source: bitmap };
  },
  async encode(image, width, height, type, quality) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    canvas.getContext('2d')?.drawImage(image.source as ImageBitmap, 0, 0, width, height);
    return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
  },
};

function dataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error(t(TEXT_LOGO_UNREADABLE)));
    reader.readAsDataURL(blob);
  });
}

/** The size the logo is drawn at: at most 480 × 160, never enlarged. */
export function logoSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, 480 / width, 160 / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export async function prepareBookingLogo(file: Blob, codec: LogoCodec = canvasCodec): Promise<string> {
  if (!LOGO_TYPES.includes(file.type)) throw new Error(t(TEXT_LOGO_TYPE));
  if (file.size > MAX_LOGO_INPUT) throw new Error(t(TEXT_LOGO_TOO_LARGE));
  let image: Awaited<ReturnType<LogoCodec['decode']>>;
  try {
    image = await codec.decode(file);
  } catch {
    throw new Error(t(TEXT_LOGO_UNREADABLE));
  }
  const size = logoSize(image.width, image.height);
  const tries: [string, number | undefined][] = [['image/webp', 0.9], ['image/png', undefined], ['image/webp', 0.7], ['image/jpeg', 0.8]];
  for (const [type, quality] of tries) {
    const blob = await codec.encode(image, size.width, size.height, type, quality).catch(() => null);
    if (blob && LOGO_TYPES.includes(blob.type) && blob.size <= MAX_LOGO_BYTES) return dataUrl(blob);
  }
  throw new Error(t(TEXT_LOGO_NO_FIT));
}
