/**
 * What a file's name and size say, for every view that lists or hands on a
 * file (attachments, the file viewer, folder sizes): the extension, the
 * content type by extension and the size text. Pure; here in files/ so
 * that the attachments use it and the file helpers need not import them.
 */

/** The lower-cased text after the last dot; the whole name without a dot. */
export function fileExtension(name: string): string {
  const parts = name.toLowerCase().split('.');
  return parts[parts.length - 1];
}

/** "1023 B", "2 KB", "1,5 MB" (the megabytes in the given or the page's locale). */
export function formatSize(n: number, locale?: string): string {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${Math.round(n / 1024)} KB`;
  const mb = new Intl.NumberFormat(locale, { maximumFractionDigits: 1 }).format(n / 1048576);
  return `${mb} MB`;
}

export const MIME_BY_EXTENSION: Readonly<Record<string, string>> = {
  pdf: 'application/pdf',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  wav: 'audio/wav',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  aac: 'audio/aac',
  ogg: 'audio/ogg',
  oga: 'audio/ogg',
  opus: 'audio/ogg',
  weba: 'audio/webm',
  webm: 'audio/webm',
  txt: 'text/plain',
  csv: 'text/csv',
  xml: 'application/xml',
  zip: 'application/zip',
  odt: 'application/vnd.oasis.opendocument.text',
  ods: 'application/vnd.oasis.opendocument.spreadsheet',
  odp: 'application/vnd.oasis.opendocument.presentation',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  doc: 'application/msword',
  xls: 'application/vnd.ms-excel',
};

/** The content type for a file name; "application/octet-stream" when unknown. */
export function mimeFromName(name: string): string {
  const e = fileExtension(name);
  return Object.prototype.hasOwnProperty.call(MIME_BY_EXTENSION, e) ? MIME_BY_EXTENSION[e] : 'application/octet-stream';
}
