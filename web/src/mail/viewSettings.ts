/**
 * How lists and the reader are laid out (`MailViewSettings`): one JSON value
 * in local storage merged over the defaults, announced with
 * "quorvel:mail-view" after each change.
 */
import { useEffect, useState } from 'react';

export interface MailViewSettings {
  reading: 'right' | 'bottom' | 'off';
  density: 'compact' | 'comfortable' | 'large';
  preview: boolean;
  avatars: boolean;
  conversations: boolean;
}

export const MAIL_VIEW_KEY = 'tarvik-mail.mail-view';
export const MAIL_VIEW_EVENT = 'quorvel:mail-view';
export const MAIL_VIEW_DEFAULTS: Readonly<MailViewSettings> = Object.freeze({
  reading: 'right',
  density: 'comfortable',
  preview: true,
  avatars: true,
  conversations: false,
});

const CHOICES = {
  reading: ['right', 'bottom', 'off'],
  density: ['compact', 'comfortable', 'large'],
} as const;

/** The stored settings over the defaults; values of the wrong kind are ignored. */
export function readMailViewSettings(): MailViewSettings {
  const out: MailViewSettings = { ...MAIL_VIEW_DEFAULTS };
  try {
    const stored = JSON.parse(localStorage.getItem(MAIL_VIEW_KEY) ?? 'null') as Record<string, unknown> | null;
    if (!stored || typeof stored !== 'object') return out;
    if ((CHOICES.reading as readonly unknown[]).includes(stored.reading)) out.reading = stored.reading as MailViewSettings['reading'];
    if ((CHOICES.density as readonly unknown[]).includes(stored.density)) out.density = stored.density as MailViewSettings['density'];
    for (const key of ['preview', 'avatars', 'conversations'] as const) {
      if (typeof stored[key] === 'boolean') out[key] = stored[key];
    }
  } catch {
    // defaults
  }
  return out;
}

export function writeMailViewSettings(change: Partial<MailViewSettings>): void {
  try {
    localStorage.setItem(MAIL_VIEW_KEY, JSON.stringify({ ...readMailViewSettings(), ...change }));
  } catch {
    // the change lives until the next reload only
  }
  window.dispatchEvent(new Event(MAIL_VIEW_EVENT));
}

export function useMailViewSettings(): MailViewSettings {
  const [settings, setSettings] = useState(readMailViewSettings);
  useEffect(() => {
    const update = () => setSettings(readMailViewSettings());
    window.addEventListener(MAIL_VIEW_EVENT, update);
    window.addEventListener('storage', update);
    return () => {
      window.removeEventListener(MAIL_VIEW_EVENT, update);
      window.removeEventListener('storage', update);
    };
  }, []);
  return settings;
}
