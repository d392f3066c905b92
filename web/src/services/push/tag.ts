/**
 * The tag of a push notification: kind + "-" + a djb2 hash of the id
 * (signed 32-bit steps, written unsigned in base 36). The page and the
 * service worker both compute it, so it lives in a module of its own.
 */
export function pushTag(kind: string, id: string): string {
  let h = 5381;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 33) + id.charCodeAt(i)) | 0;
  return `${kind}-${(h >>> 0).toString(36)}`;
}
