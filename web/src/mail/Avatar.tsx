/**
 * A round picture of a person: the contact's photo when there is one (from
 * the contact row, or the photo cache that the contacts view fills from the
 * server address book and after an upload), else up to two initials on a
 * colour derived from the name, dark enough for white text. A photo is only
 * ever shown from an image data URL, so it loads nothing from outside.
 */
import { useSyncExternalStore } from 'react';

const photos = new Map<string, string>();
const listeners = new Set<() => void>();
const IMAGE_DATA_URL = /^data:image\/(jpeg|png|gif|webp);base64,/;

/** Puts a contact's photo into the cache (or takes it out without one); shown avatars follow. */
export function setContactPhoto(contactId: string, dataUrl: string | undefined): void {
  if (dataUrl && IMAGE_DATA_URL.test(dataUrl)) photos.set(contactId, dataUrl);
  else photos.delete(contactId);
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** First letters of the first two parts of the name (split at spaces, dots and "@"), "?" when none. */
export function initials(name: string): string {
  const parts = name.split(/[\s.@]+/).filter((part) => part !== '');
  const letters = parts
    .slice(0, 2)
    .map((part) => [...part][0] ?? '')
    .join('')
    .toUpperCase();
  return letters === '' ? '?' : letters;
}

function channel(value: number): number {
  const c = value / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

function whiteContrast(rgb: [number, number, number]): number {
  const lum = 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2]);
  return 1.05 / (lum + 0.05);
}

/** hue = (h × 31 + code) mod 360 over the characters; 45 % saturation; lightness from 42 % down until white reads well. */
export function avatarColour(name: string): string {
  let hue = 0;
  for (const ch of name) hue = (hue * 31 + ch.codePointAt(0)!) % 360;
  let lightness = 42;
  while (lightness > 10 && whiteContrast(hslToRgb(hue, 0.45, lightness / 100)) < 4.6) lightness -= 1;
  return `hsl(${hue}, 45%, ${lightness}%)`;
}

export function Avatar({ name, email, contact, large }: { name: string; email?: string; contact?: { id: string; photo?: string }; large?: boolean }) {
  const cached = useSyncExternalStore(subscribe, () => (contact ? photos.get(contact.id) : undefined));
  const photo = contact?.photo && IMAGE_DATA_URL.test(contact.photo) ? contact.photo : cached;
  if (photo) return <img className={'avatar avatar-photo' + (large ? ' avatar-large' : '')} src={photo} alt="" decoding="async" />;
  const label = name || email || '';
  return (
    <span className="avatar" style={{ background: avatarColour(label) }} aria-hidden="true">
      {initials(label)}
    </span>
  );
}
