/**
 * Small helpers of the reading pane: the page's dark theme and its colours
 * for mail bodies, the tracker scan of a body (the last one cached, since a
 * re-render scans the same text again), and the reader's date texts.
 */
import { useEffect, useState } from 'react';
import { uiLocale } from '../../core/i18n.ts';
import { DEFAULT_DARK, type DarkColours } from './renderMail.ts';
import { findTrackingPixels, type TrackerHit } from './tracking.ts';
import DOMPurify from 'dompurify';

function readDark(): boolean {
  const theme = document.documentElement.getAttribute('data-theme');
  if (theme) return theme === 'dark';
  return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
}

export function useDarkTheme(): boolean {
  const [dark, setDark] = useState(readDark);
  useEffect(() => {
    const update = () => setDark(readDark());
    const observer = new MutationObserver(update);
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    const query = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
    query?.addEventListener?.('change', update);
    return () => {
      observer.disconnect();
      query?.removeEventListener?.('change', update);
    };
  }, []);
  return dark;
}

export function darkColours(): DarkColours {
  const style = getComputedStyle(document.documentElement);
  const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return { bg: read('--bg', DEFAULT_DARK.bg), text: read('--text', DEFAULT_DARK.text), link: read('--link', DEFAULT_DARK.link) };
}

let trackerCache: { content: string; hits: TrackerHit[] } | null = null;
export function bodyTrackers(content: string): TrackerHit[] {
  if (trackerCache?.content !== content) {
    const clean = DOMPurify.sanitize(content, { FORCE_BODY: true }) as string;
    trackerCache = { content, hits: findTrackingPixels(clean) };
  }
  return trackerCache.hits;
}

export function formatDate(iso: string, long = false): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  return long
    ? date.toLocaleString(uiLocale, { dateStyle: 'full', timeStyle: 'short' })
    : date.toLocaleString(uiLocale, { dateStyle: 'medium', timeStyle: 'short' });
}

export function shortDate(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return '';
  return new Date().toDateString() === date.toDateString()
    ? date.toLocaleTimeString(uiLocale, { hour: '2-digit', minute: '2-digit' })
    : date.toLocaleDateString(uiLocale, { day: '2-digit', month: '2-digit' });
}
