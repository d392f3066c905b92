/**
 * Where attachments land in a cloud storage: "/Mail-Anhänge/<YYYY-MM>/" (the
 * UTC month), with the characters that a storage or an address would read
 * as structure replaced, so a received name can never reach another folder.
 */

export const ATTACHMENT_FOLDER = '/Mail-Anhänge';

/** The name with backslash, slash, colon, *, ?, ", <, >, |, # and % replaced by "_"; never empty or a dot name. */
export function cleanCloudName(name: string): string {
  const cleaned = name.replace(/[\\/:*?"<>|#%]/g, '_').replace(/[\u0000-\u001f\u007f]/g, '_').trim();
  return cleaned === '' || cleaned === '.' || cleaned === '..' ? 'Datei' : cleaned;
}

export function monthFolder(now: Date): string {
  return ATTACHMENT_FOLDER + '/' + now.toISOString().slice(0, 7);
}

export interface AttachmentCloudPath {
  folder: string;
  monthFolder: string;
  /** The month folder, "/", now in base 36, "-" and the cleaned name. */
  path: string;
}

export function attachmentCloudPath(name: string, now: Date = new Date()): AttachmentCloudPath {
  const month = monthFolder(now);
  return { folder: ATTACHMENT_FOLDER, monthFolder: month, path: month + '/' + now.getTime().toString(36) + '-' + cleanCloudName(name) };
}
