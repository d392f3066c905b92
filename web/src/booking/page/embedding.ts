/**
 * The booking page's side of embedding in an owner's website: the options
 * the embed script puts in the page's query ("einbettung", "fenster",
 * colours, mode), the three messages the page posts to the host window
 * (its height, a finished booking, a request to close the overlay) and
 * the snippets the editor offers. The page posts only these three and only
 * to a parent window; the host script checks origin and frame on its side.
 */
import { useEffect } from 'react';
import { bookedMessage } from '../model/links.ts';
import { cleanColor, type EmbedLook } from './bookingStyle.ts';

export interface EmbedOptions extends EmbedLook {
  embedded: boolean;
  /** Opened in the host's overlay dialog. */
  dialog: boolean;
}

const MODES: Record<string, EmbedLook['mode']> = { hell: 'light', light: 'light', dunkel: 'dark', dark: 'dark', auto: 'auto', automatisch: 'auto' };

export function readEmbedOptions(query: string): EmbedOptions {
  const params = new URLSearchParams(query.replace(/^\?/, ''));
  if (params.get('einbettung') !== '1') return { embedded: false, dialog: false };
  const accent = cleanColor(params.get('akzent'));
  const text = cleanColor(params.get('text'));
  const rawBackground = (params.get('hintergrund') ?? '').trim().toLowerCase();
  const background = rawBackground === 'transparent' || rawBackground === 'durchsichtig' ? 'transparent' : cleanColor(rawBackground);
  const mode = MODES[(params.get('darstellung') ?? '').trim().toLowerCase()];
  return {
    embedded: true,
    dialog: params.get('fenster') === '1',
    ...(accent ? { accent } : {}),
    ...(text ? { text } : {}),
    ...(background ? { background } : {}),
    ...(mode ? { mode } : {}),
  };
}

export function embedScriptUrl(origin: string): string {
  return `${origin.replace(/\/+$/, '')}/buchen/einbetten.js`;
}

const attribute = (value: string) => value.replaceAll('&', '&amp;').replaceAll('"', '&quot;').replaceAll('<', '&lt;');

/** The three snippets of the editor: inline frame, overlay button and overlay link. */
export function embedSnippet(origin: string, id: string, options: { type?: string; accent?: string; transparent?: boolean; label?: string; floating?: boolean } = {}): { inline: string; button: string; link: string } {
  const base = origin.replace(/\/+$/, '');
  const href = attribute(`${base}/buchen/${id}${options.type ? '/' + options.type : ''}`);
  const label = attribute(options.label || 'Termin buchen');
  const script = `<script src="${attribute(embedScriptUrl(base))}" async></script>`;
  const shared = `${options.type ? ` data-terminart="${attribute(options.type)}"` : ''}${options.accent ? ` data-akzent="${attribute(options.accent)}"` : ''}`;
  const inline = `<div data-qvl-buchung="${attribute(id)}"${shared}${options.transparent ? ' data-hintergrund="transparent"' : ''}><a href="${href}">${label}</a></div>\n${script}`;
  const link = `<a href="${href}" data-qvl-buchung-fenster="${attribute(id)}"${shared}>${label}</a>\n${script}`;
  const button = `<a href="${href}" data-qvl-buchung-fenster="${attribute(id)}"${shared} data-stil="${options.floating ? 'schwebend' : 'knopf'}">${label}</a>\n${script}`;
  return { inline, button, link };
}

/** Posts one of the page's messages to the host window, only when there is one. */
function postToHost(message: Record<string, unknown>): void {
  if (window.parent === window) return;
  window.parent.postMessage(message, '*');
}

/** Tells the host a booking is done; `next` is the address to go on to (already checked as https). */
export function postBooked(type: { id: string; slug: string; name: string }, start: string, minutes: number, next: string): void {
  postToHost(bookedMessage({ id: type.slug || type.id, name: type.name }, start, minutes, next || undefined));
}

/**
 * While embedded: marks the document, reports the page's height on load
 * and on every change of size, and in the overlay asks the host to close
 * on an Escape that nothing on the page handled.
 */
export function useEmbedding(options: EmbedOptions, scheme: 'light' | 'dark' | 'light dark'): void {
  useEffect(() => {
    if (!options.embedded) return;
    document.documentElement.classList.add('qb-embedded');
    const report = () => postToHost({ type: 'qvl-buchung:hoehe', hoehe: Math.ceil(document.body.getBoundingClientRect().height), schema: scheme });
    report();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(report) : null;
    observer?.observe(document.body);
    const onKey = (event: KeyboardEvent) => {
      if (options.dialog && event.key === 'Escape' && !event.defaultPrevented) postToHost({ type: 'qvl-buchung:schliessen' });
    };
    window.addEventListener('keydown', onKey);
    return () => {
      observer?.disconnect();
      window.removeEventListener('keydown', onKey);
      document.documentElement.classList.remove('qb-embedded');
    };
  }, [options.embedded, options.dialog, scheme]);
}
