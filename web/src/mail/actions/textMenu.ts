/**
 * The context menu of a mail's text: what was clicked (`collectMenuTarget`:
 * the selection, and what it also is — an address or a phone number —, the
 * nearest link and image) and the entries for it (`textMenuEntries`). The
 * actions come from the caller, so the reader, the composer's preview and
 * tests share one table; an entry without its action is left out by the
 * shared menu.
 */
import { copyText, MENU_SEPARATOR, type MenuItem } from '../../ui/contextMenu.tsx';
import { cleanLink, linkTextMismatch } from '../../core/linkCleaning.ts';
import { t } from '../../core/i18n.ts';
import { safeLinkTarget } from '../reader/tracking.ts';

export const MAX_SELECTION = 2000;

export interface MenuTarget {
  selection?: string;
  address?: { address: string; name?: string };
  phone?: string;
  link?: { address: string; text: string };
  image?: { source: string; alt: string };
}

const ADDRESS = /^[^\s<>()@]+@[^\s<>()@]+\.[\p{L}]{2,}$/u;
const PHONE = /^\+?[\d ()/.-]{6,24}$/;

function decodeSafe(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** Whether a text is a phone number of 6 to 24 characters with at least 6 digits. */
export function isPhoneText(text: string): boolean {
  return PHONE.test(text) && text.length >= 6 && text.length <= 24 && (text.match(/\d/g)?.length ?? 0) >= 6;
}

/** What a right click on `element` with `selection` offers. */
export function collectMenuTarget(element: Element | null, selection: string | null | undefined): MenuTarget {
  const target: MenuTarget = {};
  const selected = (selection ?? '').trim().slice(0, MAX_SELECTION);
  if (selected !== '') {
    target.selection = selected;
    if (ADDRESS.test(selected)) target.address = { address: selected };
    else if (isPhoneText(selected)) target.phone = selected;
  }
  const anchor = element?.closest?.('a[href]') as HTMLAnchorElement | null | undefined;
  const href = anchor?.getAttribute('href') ?? '';
  if (anchor && href !== '') {
    const text = (anchor.textContent ?? '').trim();
    if (/^mailto:/i.test(href)) {
      const address = decodeSafe(href.slice(7).split('?')[0] ?? '').trim();
      if (address !== '') target.address = text !== '' && text !== address ? { address, name: text } : { address };
    } else if (/^tel:/i.test(href)) {
      const number = decodeSafe(href.slice(4)).trim();
      if (number !== '') target.phone = number;
    } else if (/^https?:\/\//i.test(href)) {
      target.link = { address: href, text };
    }
  }
  const image = element?.closest?.('img') as HTMLImageElement | null | undefined;
  const source = image?.getAttribute('src') ?? '';
  // A blocked picture (its address moved aside until images are allowed) is no image to save or copy.
  const blocked = image && ['data-blocked', 'data-blocked-src', 'data-blocked-srcset', 'data-cid-src'].some((name) => image.hasAttribute(name));
  if (image && source !== '' && !blocked) target.image = { source, alt: image.getAttribute('alt') ?? '' };
  return target;
}

function cut(text: string, length: number): string {
  return text.length > length ? text.slice(0, length - 1) + '…' : text;
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

export interface TextMenuActions {
  search?(text: string): void;
  translate?(text: string): void;
  quote?(text: string): void;
  addTask?(title: string, notes?: string): void;
  newEvent?(subject: string, notes: string): void;
  openLink?(url: string): void;
  saveImage?(source: string, alt: string): void;
  copyImage?(source: string): void;
  mailTo?(address: string, name?: string): void;
  saveContact?(address: string | undefined, name: string | undefined, phone: string | undefined): void;
  call?(number: string): void;
}

/** The task title of a selection: blanks collapsed, 119 characters and "…" when longer than 120. */
export function taskFromSelection(text: string): { title: string; notes?: string } {
  const collapsed = text.replace(/\s+/g, ' ').trim();
  const title = collapsed.length > 120 ? collapsed.slice(0, 119) + '…' : collapsed;
  return title !== text ? { title, notes: text } : { title };
}

/** The entries for a target; `extra` stands alone when nothing was hit. */
export function textMenuEntries(target: MenuTarget, actions: TextMenuActions, extra: readonly MenuItem[] = []): MenuItem[] {
  const { selection, link, image, address, phone } = target;
  if (!selection && !link && !image && !address && !phone) return [...extra];
  const items: MenuItem[] = [];
  if (selection) {
    const task = taskFromSelection(selection);
    items.push(
      { id: 'copy', label: t('Kopieren'), shortcut: t('Strg+C'), run: () => void copyText(selection) },
      actions.search && { id: 'search', label: t('Suchen nach „{text}“', { text: cut(selection, 29) }), run: () => actions.search!(selection.slice(0, 80)) },
      actions.translate && { id: 'translate', label: t('Übersetzen'), detail: t('auf dem Gerät, sonst DeepL ↗'), run: () => actions.translate!(selection) },
      actions.quote && { id: 'quote', label: t('Zitierend antworten'), run: () => actions.quote!(selection) },
      actions.addTask && { id: 'task', label: t('Als Aufgabe anlegen'), run: () => actions.addTask!(task.title, task.notes) },
      actions.newEvent && {
        id: 'event',
        label: t('Termin daraus erstellen'),
        run: () => actions.newEvent!(selection.length > 80 ? selection.slice(0, 79) + '…' : selection, selection),
      },
      MENU_SEPARATOR,
    );
  }
  if (link) {
    const real = safeLinkTarget(link.address) ?? link.address;
    const clean = cleanLink(link.address);
    const differs = clean !== link.address;
    const mismatch = linkTextMismatch(link.text, real);
    items.push(
      actions.openLink && { id: 'open-link', label: t('Link öffnen'), detail: hostOf(real).slice(0, 32), run: () => actions.openLink!(link.address) },
      actions.openLink && differs && { id: 'open-clean', label: t('Ohne Umleitung und Verfolgung öffnen'), run: () => actions.openLink!(clean) },
      { id: 'copy-link', label: t('Link kopieren'), run: () => void copyText(link.address, t('Link kopiert')) },
      differs && { id: 'copy-clean', label: t('Bereinigten Link kopieren'), run: () => void copyText(clean, t('Link kopiert')) },
      {
        id: 'real-target',
        label: t('Echtes Ziel anzeigen'),
        submenu: [
          { id: 'real-copy', label: cut(clean, 60), detail: t('kopieren'), run: () => void copyText(clean, t('Link kopiert')) },
          mismatch && {
            id: 'real-warning',
            label: t('Achtung: Linktext zeigt {shown}, Ziel ist {target}', mismatch),
            disabled: t('Möglicher Betrugsversuch – nicht öffnen, wenn Sie unsicher sind'),
            run: () => undefined,
          },
        ],
      },
      MENU_SEPARATOR,
    );
  }
  if (image) {
    items.push(
      actions.saveImage && { id: 'save-image', label: t('Bild speichern'), run: () => actions.saveImage!(image.source, image.alt) },
      actions.copyImage && { id: 'copy-image', label: t('Bild kopieren'), run: () => actions.copyImage!(image.source) },
      /^https?:/i.test(image.source) && { id: 'copy-image-url', label: t('Bildadresse kopieren'), run: () => void copyText(image.source, t('Adresse kopiert')) },
      MENU_SEPARATOR,
    );
  }
  if (address) {
    items.push(
      actions.mailTo && { id: 'mail-to', label: cut(t('Mail schreiben an {address}', { address: address.address }), 34), run: () => actions.mailTo!(address.address, address.name) },
      actions.saveContact && { id: 'contact', label: t('Als Kontakt speichern'), run: () => actions.saveContact!(address.address, address.name, undefined) },
      { id: 'copy-address', label: t('Adresse kopieren'), run: () => void copyText(address.address, t('Adresse kopiert')) },
    );
  } else if (phone) {
    items.push(
      actions.call && { id: 'call', label: t('Anrufen: {number}', { number: phone }), run: () => actions.call!(phone) },
      actions.saveContact && { id: 'contact-phone', label: t('Nummer als Kontakt speichern'), run: () => actions.saveContact!(undefined, undefined, phone) },
      { id: 'copy-phone', label: t('Nummer kopieren'), run: () => void copyText(phone, t('Nummer kopiert')) },
    );
  }
  return items;
}
