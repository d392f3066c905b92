/**
 * The context menu of a mail body shown in the reader's sandboxed frame:
 * the frame reports what was right-clicked and the selected text, this
 * module turns that into the text menu's target and entries and opens the
 * shared menu. Nothing to offer leaves the browser's own menu alone. The
 * reader gives its own actions; saving an image is done here so the frame,
 * the preview and tests share the file-name rule and the error text.
 */
import { openContextMenu, type MenuAnchor } from '../../ui/contextMenu.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import { saveFile } from '../../files/files.ts';
import { imageFileName } from './presets.ts';
import { collectMenuTarget, textMenuEntries, type TextMenuActions } from './textMenu.ts';

/** Opens the text menu for a right click in a body; false when it has nothing to offer. */
export function openBodyMenu(
  element: Element,
  selectedText: string,
  point: { x: number; y: number },
  actions: TextMenuActions,
  open: (entries: ReturnType<typeof textMenuEntries>, anchor: MenuAnchor) => boolean = openContextMenu,
): boolean {
  const target = collectMenuTarget(element, selectedText);
  return open(textMenuEntries(target, actions), point);
}

/** Saves an image of a mail body (data, blob or web address) under the image name rule. */
export async function saveBodyImage(
  source: string,
  alt: string,
  notify: (text: string) => void,
  load: (url: string) => Promise<Response> = (url) => fetch(url, { credentials: 'omit', referrerPolicy: 'no-referrer' }),
): Promise<void> {
  try {
    const response = await load(source);
    if (!response.ok) throw new Error(t('HTTP-Fehler {status}', { status: response.status }));
    const type = (response.headers.get('content-type') ?? '').split(';')[0]!.trim();
    if (type !== '' && !type.startsWith('image/')) throw new Error(t('Die Adresse liefert kein Bild.'));
    const bytes = new Uint8Array(await response.arrayBuffer());
    await saveFile(imageFileName(alt, source, type || 'image/png'), type || 'image/png', bytes);
  } catch (err) {
    notify(t('Bild konnte nicht gespeichert werden: {error}', { error: errorMessage(err) }));
  }
}
