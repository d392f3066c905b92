/**
 * The context menu of a mail body shown in the reader (the sandboxed frame
 * or a text body): the body reports what was right-clicked and the selected
 * text, this module turns that into the text menu's target and entries and
 * opens the shared menu. A click that hits nothing shows the caller's own
 * entries under the label "Mailtext"; nothing to offer at all leaves the
 * browser's own menu alone. The reader gives its own actions; saving and
 * copying an image are done here so the frame, the preview and tests share
 * the file-name rule and the error texts.
 *
 * Images are fetched without credentials and without a referrer: a copy or
 * a save tells the image's server nothing a blocked load would not.
 */
import { openContextMenu, type ContextMenuOptions, type MenuAnchor, type MenuItem } from '../../ui/contextMenu.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import { saveFile } from '../../files/files.ts';
import { imageFileName } from './presets.ts';
import { collectMenuTarget, textMenuEntries, type TextMenuActions } from './textMenu.ts';

const TEXT_BODY_MENU = 'Mailtext';

type OpenMenu = (entries: ReturnType<typeof textMenuEntries>, anchor: MenuAnchor, options?: ContextMenuOptions) => boolean;

/** Opens the text menu for a right click in a body; false when it has nothing to offer. */
export function openBodyMenu(
  element: Element,
  selectedText: string,
  point: { x: number; y: number },
  actions: TextMenuActions,
  open: OpenMenu = openContextMenu,
  extra: readonly MenuItem[] = [],
): boolean {
  const target = collectMenuTarget(element, selectedText);
  const hit = Object.keys(target).length > 0;
  return open(textMenuEntries(target, actions, extra), point, hit ? {} : { label: t(TEXT_BODY_MENU) });
}

const loadImage = (url: string) => fetch(url, { credentials: 'omit', referrerPolicy: 'no-referrer' });

/** Saves an image of a mail body (data, blob or web address) under the image name rule. */
export async function saveBodyImage(
  source: string,
  alt: string,
  notify: (text: string) => void,
  load: (url: string) => Promise<Response> = loadImage,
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

/** Whether the clipboard takes images here. */
export function clipboardTakesImages(): boolean {
  return typeof ClipboardItem === 'function' && typeof navigator.clipboard?.write === 'function';
}

async function imageBlob(source: string, load: (url: string) => Promise<Response>): Promise<Blob> {
  const response = await load(source);
  if (!response.ok) throw new Error(t('HTTP-Fehler {status}', { status: response.status }));
  const blob = await response.blob();
  const type = (response.headers.get('content-type') ?? blob.type).split(';')[0]!.trim();
  if (type !== '' && !type.startsWith('image/')) throw new Error(t('Die Adresse liefert kein Bild.'));
  return type === 'image/png' ? blob : toPng(blob);
}

/** The image drawn once onto a canvas and written out as PNG, the one type every clipboard takes. */
async function toPng(blob: Blob): Promise<Blob> {
  const bitmap = await createImageBitmap(blob);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d')!.drawImage(bitmap, 0, 0);
  bitmap.close();
  return new Promise((resolve, reject) => canvas.toBlob((png) => (png ? resolve(png) : reject(new Error(t('Die Adresse liefert kein Bild.')))), 'image/png'));
}

/**
 * Puts an image of a mail body on the clipboard as PNG. The clipboard is
 * asked at once, with the picture still on its way, so the user's click
 * still counts as the reason for the write.
 */
export async function copyBodyImage(
  source: string,
  notify: (text: string) => void,
  load: (url: string) => Promise<Response> = loadImage,
  clipboard: Pick<Clipboard, 'write'> = navigator.clipboard,
): Promise<void> {
  let failure: unknown;
  const png = imageBlob(source, load);
  const settled = png.then(
    () => undefined,
    (err: unknown) => void (failure = err),
  );
  try {
    await clipboard.write([new ClipboardItem({ 'image/png': png })]);
    notify(t('Bild kopiert'));
  } catch (err) {
    // The picture's own failure says more than the clipboard's refusal of it.
    await settled;
    notify(t('Bild konnte nicht kopiert werden: {error}', { error: errorMessage(failure ?? err) }));
  }
}
