/**
 * A picture for a signature, embedded as data so it travels with every
 * mail: PNG, JPEG, GIF and WebP only; its size in pixels when the web view
 * can tell, and a note when the file makes each mail noticeably heavier.
 */
import { escapeHtml } from '../../text.ts';
import { markText, t } from '../../../core/i18n.ts';

export const PICTURE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'] as const;
export const LARGE_PICTURE_BYTES = 100_000;
export const TEXT_PICTURE_UNREADABLE = markText('Bild konnte nicht gelesen werden.');

export interface SignaturePicture {
  html: string;
  /** The size note for a large picture. */
  note?: string;
}

function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read'));
    reader.readAsDataURL(file);
  });
}

async function pixelSize(file: Blob): Promise<{ width: number; height: number } | undefined> {
  if (typeof createImageBitmap !== 'function') return undefined;
  try {
    const bitmap = await createImageBitmap(file);
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return size;
  } catch {
    return undefined;
  }
}

/** The alt text: the file name without extension and without < > & and double quotes. */
export function pictureAlt(fileName: string): string {
  return fileName.replace(/\.[^.]*$/, '').replace(/[<>&"]/g, '').trim();
}

/** The img element for a picture file; rejects with the German error for another type or an unreadable file. */
export async function signaturePicture(file: File): Promise<SignaturePicture> {
  if (!(PICTURE_TYPES as readonly string[]).includes(file.type)) throw new Error(t(TEXT_PICTURE_UNREADABLE));
  let url: string;
  try {
    url = await readDataUrl(file);
  } catch {
    throw new Error(t(TEXT_PICTURE_UNREADABLE));
  }
  if (!url.startsWith(`data:${file.type};base64,`)) throw new Error(t(TEXT_PICTURE_UNREADABLE));
  const size = await pixelSize(file);
  const dims = size ? ` width="${size.width}" height="${size.height}"` : '';
  const html = `<img src="${escapeHtml(url)}"${dims} alt="${escapeHtml(pictureAlt(file.name))}">`;
  return file.size > LARGE_PICTURE_BYTES
    ? { html, note: t('Das Bild ist mit {size} KB recht groß – jede Mail wird dadurch schwerer.', { size: Math.round(file.size / 1024) }) }
    : { html };
}
