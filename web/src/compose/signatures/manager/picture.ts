/**
 * A picture for a signature, embedded as data so it travels with every
 * mail: PNG, JPEG, GIF and WebP only, decoded and drawn anew at a size fit
 * for a signature (a sharp copy for high-density screens, never above
 * 600 px), and a note when it still makes each mail noticeably heavier.
 * The decoder is a parameter so the sizing can be checked without a canvas.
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

/** A decoded picture: its natural size and a way to draw it at a width as a data URL. */
export interface DecodedPicture {
  width: number;
  height: number;
  encode(width: number, height: number, type: 'image/png' | 'image/jpeg', quality?: number): Promise<string>;
  close(): void;
}

export type PictureDecoder = (file: Blob) => Promise<DecodedPicture>;

/** The web view's decoder: an image bitmap drawn on a canvas. */
const canvasDecoder: PictureDecoder = async (file) => {
  const bitmap = await createImageBitmap(file);
  return {
    width: bitmap.width,
    height: bitmap.height,
    close: () => bitmap.close(),
    encode: async (width, height, type, quality) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d');
      if (!context) throw new Error('canvas');
      // JPEG has no transparency: a white ground instead of black.
      if (type === 'image/jpeg') {
        context.fillStyle = '#ffffff';
        context.fillRect(0, 0, width, height);
      }
      context.drawImage(bitmap, 0, 0, width, height);
      return canvas.toDataURL(type, quality);
    },
  };
};

export interface PictureImage {
  dataUrl: string;
  /** The size it is shown at. */
  width: number;
  height: number;
  /** The decoded size of the data. */
  bytes: number;
}

const SHOWN_MAX = 300;
const STORED_MAX = 600;

/**
 * A picture for a signature: shown at its natural width, or for one wider
 * than 300 px at min(300, half the width); stored drawn at min(natural, twice
 * the shown width, 600) px, as PNG for PNG, GIF and SVG, else JPEG at 0.88.
 */
export async function imageFromFile(file: Blob, decode: PictureDecoder = canvasDecoder): Promise<PictureImage> {
  let picture: DecodedPicture | undefined;
  try {
    picture = await decode(file);
    const { width: natural, height: naturalHeight } = picture;
    if (!(natural > 0 && naturalHeight > 0)) throw new Error('size');
    const width = natural > SHOWN_MAX ? Math.min(SHOWN_MAX, Math.round(natural / 2)) : natural;
    const height = Math.max(1, Math.round((naturalHeight * width) / natural));
    const storedWidth = Math.min(natural, 2 * width, STORED_MAX);
    const storedHeight = Math.max(1, Math.round((naturalHeight * storedWidth) / natural));
    const lossless = ['image/png', 'image/gif', 'image/svg+xml'].includes(file.type);
    const dataUrl = lossless ? await picture.encode(storedWidth, storedHeight, 'image/png') : await picture.encode(storedWidth, storedHeight, 'image/jpeg', 0.88);
    const data = /^data:image\/(?:png|jpeg);base64,([A-Za-z0-9+/]*={0,2})$/.exec(dataUrl)?.[1];
    if (data === undefined || data === '') throw new Error('encode');
    const bytes = Math.floor((data.length * 3) / 4) - (data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0);
    return { dataUrl, width, height, bytes };
  } catch {
    throw new Error(t(TEXT_PICTURE_UNREADABLE));
  } finally {
    picture?.close();
  }
}

/** The alt text: the file name without extension and without < > & and double quotes. */
export function pictureAlt(fileName: string): string {
  return fileName.replace(/\.[^.]*$/, '').replace(/[<>&"]/g, '').trim();
}

/** The img element for a picture file; rejects with the German error for another type or an unreadable file. */
export async function signaturePicture(file: File, decode?: PictureDecoder): Promise<SignaturePicture> {
  if (!(PICTURE_TYPES as readonly string[]).includes(file.type)) throw new Error(t(TEXT_PICTURE_UNREADABLE));
  const image = await imageFromFile(file, decode);
  const html = `<img src="${escapeHtml(image.dataUrl)}" width="${image.width}" height="${image.height}" alt="${escapeHtml(pictureAlt(file.name))}">`;
  return image.bytes > LARGE_PICTURE_BYTES
    ? { html, note: t('Das Bild ist mit {size} KB recht groß – jede Mail wird dadurch schwerer.', { size: Math.round(image.bytes / 1024) }) }
    : { html };
}
