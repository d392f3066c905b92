/**
 * What the main screen does with an attachment edited elsewhere: a PDF that
 * comes back from pellumo, or the file an office editor hands back ("save"
 * stores it for the user, "reply" starts a reply that carries it). Both end
 * in a reply through `replyWithAttachment`, so the edited file goes back to
 * the sender of the mail it came with.
 */
import { bytesToBase64 } from '../core/base64.ts';
import { errorMessage, t } from '../core/i18n.ts';
import type { Notify } from '../ui/toasts.tsx';
import { handOffToPellumo, pellumoAddress, type PellumoEnv } from '../attachments/pellumo.ts';
import type { ComposeRequest, StartDeps } from '../compose/replyContext.ts';
import { replyWithAttachment } from './composeStarts.ts';
import { saveFile } from '../files/files.ts';
import type { MailMessage } from '../store/types.ts';

export const TEXT_PELLUMO_TAKEN = '„{name}“ aus pellumo als Anhang übernommen';
export const TEXT_NOT_LOADED = 'Der Anhang konnte nicht geladen werden.';
export const TEXT_PELLUMO_FALLBACK = 'pellumo ist geöffnet – „{name}“ liegt in Ihrem Download-Ordner und lässt sich dort hineinziehen.';
export const TEXT_OFFICE_SAVED = '„{name}“ gespeichert';
export const TEXT_OFFICE_REPLY = '„{name}“ als Anhang der Antwort übernommen';

export interface EditedResult {
  name: string;
  contentType: string;
  bytes: Uint8Array;
}

export interface EditingDeps {
  startDeps: () => StartDeps;
  openComposer: (request: ComposeRequest) => void;
  notify: Notify;
  /** The file saving of the files module; tests give their own. */
  save?: (name: string, type: string, bytes: Uint8Array) => Promise<void>;
  pellumoEnv?: PellumoEnv;
}

async function replyWith(deps: EditingDeps, message: MailMessage, file: EditedResult, text: string): Promise<void> {
  try {
    const request = await replyWithAttachment(deps.startDeps(), message, {
      name: file.name,
      contentType: file.contentType,
      contentBase64: bytesToBase64(file.bytes),
    });
    deps.openComposer(request);
    deps.notify(t(text, { name: file.name }));
  } catch (err) {
    deps.notify(errorMessage(err), undefined, undefined, { tone: 'error' });
  }
}

/** The reader's "In pellumo bearbeiten", when the editor's address is set. */
export function pellumoHandler(deps: EditingDeps) {
  const address = pellumoAddress();
  if (!address) return undefined;
  return async (message: MailMessage, load: () => Promise<Uint8Array>, file: { name: string; contentType: string }): Promise<void> => {
    const outcome = await handOffToPellumo(address, file, load, deps.pellumoEnv);
    if (outcome.kind === 'result') await replyWith(deps, message, outcome.file, TEXT_PELLUMO_TAKEN);
    else if (outcome.kind === 'fallback') {
      if (!outcome.file) {
        deps.notify(t(TEXT_NOT_LOADED), undefined, undefined, { tone: 'error' });
        return;
      }
      await (deps.save ?? saveFile)(outcome.file.name, outcome.file.contentType, outcome.file.bytes);
      deps.notify(t(TEXT_PELLUMO_FALLBACK, { name: outcome.file.name }));
    }
  };
}

/** What an office editor hands back: "save" stores the file, "reply" answers the mail with it. */
export async function officeEditResult(deps: EditingDeps, message: MailMessage, action: 'save' | 'reply', file: EditedResult): Promise<void> {
  if (action === 'reply') {
    await replyWith(deps, message, file, TEXT_OFFICE_REPLY);
    return;
  }
  await (deps.save ?? saveFile)(file.name, file.contentType, file.bytes);
  deps.notify(t(TEXT_OFFICE_SAVED, { name: file.name }));
}
