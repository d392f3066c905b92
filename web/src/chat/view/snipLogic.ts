/**
 * The rules of the screenshot tool that need no screen: where it starts on
 * this device, the desktop's cut-out with its "busy" retries and the meaning
 * of each failure, the picture format by its first bytes, the name of the
 * finished picture, and the geometry of the drawn strokes.
 */

export type SnipStart = 'system' | 'choose' | 'pick';
export type CaptureOs = 'ios' | 'android' | 'mac' | 'windows' | 'linux' | 'other';

export const SNIP_BUSY_RETRIES = 10;
export const SNIP_BUSY_WAIT_MS = 200;
export const SNIP_PICK_MAX = 2560;
export const SNIP_MIN_REGION = 8;
export const SNIP_COLOURS = ['#e53935', '#fdd835', '#1e88e5', '#43a047'] as const;

export const TEXT_SNIP_PERMISSION =
  'Bitte erlauben Sie die Bildschirmaufnahme: Systemeinstellungen › Datenschutz & Sicherheit › Bildschirmaufnahme › Quorvel.app einschalten und die App neu starten.';
export const TEXT_SNIP_TIMEOUT = 'Das Ausschneiden hat zu lange gedauert und wurde beendet.';
export const TEXT_SNIP_UNAVAILABLE = 'Das Ausschneiden-Werkzeug des Systems ist nicht verfügbar – wählen Sie hier aus.';
export const TEXT_PICTURE_UNREADABLE = 'Das Bild konnte nicht geöffnet werden.';

/** The system the page runs on, from the user agent and platform; a Mac with touch counts as an iPad. */
export function captureOs(userAgent: string, platform: string, touchPoints: number): CaptureOs {
  if (/android/i.test(userAgent)) return 'android';
  if (/iphone|ipad|ipod/i.test(userAgent)) return 'ios';
  if (/mac/i.test(platform) || /macintosh/i.test(userAgent)) return touchPoints > 1 ? 'ios' : 'mac';
  if (/win/i.test(platform) || /windows/i.test(userAgent)) return 'windows';
  if (/linux|x11/i.test(platform) || /linux/i.test(userAgent)) return 'linux';
  return 'other';
}

/** Where the tool starts: the desktop's own cut-out, the browser's capture, or choosing a picture. */
export function snipStart(env: { desktop: boolean; os: CaptureOs; displayMedia: boolean }): SnipStart {
  if (env.os === 'ios' || env.os === 'android') return 'pick';
  if (env.desktop && (env.os === 'windows' || env.os === 'mac' || env.os === 'linux')) return 'system';
  return env.displayMedia ? 'choose' : 'pick';
}

export type SystemSnip =
  | { kind: 'image'; bytes: Uint8Array; type: 'image/png' | 'image/bmp' | 'image/jpeg' }
  | { kind: 'cancelled'; text?: string }
  | { kind: 'fallback' };

const codeOf = (err: unknown) => (typeof err === 'string' ? err : err instanceof Error ? err.message : String(err));

/** The picture type by its first bytes; PNG when none matches. */
export function sniffPicture(bytes: Uint8Array): 'image/png' | 'image/bmp' | 'image/jpeg' {
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length >= 8 && png.every((b, i) => bytes[i] === b)) return 'image/png';
  if (bytes.length >= 2 && bytes[0] === 0x42 && bytes[1] === 0x4d) return 'image/bmp';
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'image/jpeg';
  return 'image/png';
}

/** Runs the desktop's cut-out: "busy" is retried every 200 ms up to 10 times more; each failure has its outcome. */
export async function runSystemSnip(call: () => Promise<ArrayBuffer | Uint8Array>, wait: (ms: number) => Promise<void>): Promise<SystemSnip> {
  for (let attempt = 0; ; attempt += 1) {
    try {
      const answer = await call();
      const bytes = answer instanceof Uint8Array ? answer : new Uint8Array(answer);
      if (bytes.length === 0) return { kind: 'cancelled' };
      return { kind: 'image', bytes, type: sniffPicture(bytes) };
    } catch (err) {
      const code = codeOf(err);
      if (code === 'busy') {
        if (attempt < SNIP_BUSY_RETRIES) {
          await wait(SNIP_BUSY_WAIT_MS);
          continue;
        }
        return { kind: 'cancelled' };
      }
      if (code === 'permission') return { kind: 'cancelled', text: TEXT_SNIP_PERMISSION };
      if (code === 'timeout') return { kind: 'cancelled', text: TEXT_SNIP_TIMEOUT };
      return { kind: 'fallback' };
    }
  }
}

const two = (n: number) => String(n).padStart(2, '0');

/** "Ausschnitt YYYY-MM-DD HH.MM.SS.png" in local time. */
export function snipFileName(now: Date): string {
  return `Ausschnitt ${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())} ${two(now.getHours())}.${two(now.getMinutes())}.${two(now.getSeconds())}.png`;
}

/** The stroke width for an image: max(3, round(width / 300)). */
export const lineWidth = (imageWidth: number) => Math.max(3, Math.round(imageWidth / 300));

/** The two back corners of an arrow head at `to`: length 5 × line width, 0.45 rad off the line. */
export function arrowHead(from: { x: number; y: number }, to: { x: number; y: number }, width: number): [{ x: number; y: number }, { x: number; y: number }] {
  const angle = Math.atan2(to.y - from.y, to.x - from.x);
  const length = 5 * width;
  const corner = (off: number) => ({ x: to.x - length * Math.cos(angle + off), y: to.y - length * Math.sin(angle + off) });
  return [corner(0.45), corner(-0.45)];
}

/** A dragged region in image pixels, or null when it is smaller than 8 pixels either way. */
export function dragRegion(a: { x: number; y: number }, b: { x: number; y: number }): { x: number; y: number; w: number; h: number } | null {
  const region = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) };
  return region.w < SNIP_MIN_REGION || region.h < SNIP_MIN_REGION ? null : region;
}

/** The size a chosen picture is scaled to: the longer side at most 2,560 pixels. */
export function pickScale(width: number, height: number): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (longer <= SNIP_PICK_MAX) return { width, height };
  const factor = SNIP_PICK_MAX / longer;
  return { width: Math.round(width * factor), height: Math.round(height * factor) };
}
