/**
 * The ways the main screen starts a reply, a forward or an opened draft.
 * Building one quotes and sanitises the original mail, which takes the
 * composer's HTML code and its sanitiser; that code loads with the first
 * start (or earlier with the composer's own chunk), not with the main
 * screen. Each start is already a promise, so waiting for the chunk changes
 * nothing for the caller.
 */
import type { ComposeRequest, OutAttachment, StartDeps } from '../compose/replyContext.ts';
import type { MailMessage } from '../store/types.ts';

const starts = () => import('../compose/replyContext.ts');

export async function startReply(deps: StartDeps, message: MailMessage, toAll: boolean, prefixText?: string): Promise<ComposeRequest> {
  return (await starts()).startReply(deps, message, toAll, prefixText);
}

export async function startForward(deps: StartDeps, message: MailMessage): Promise<ComposeRequest> {
  return (await starts()).startForward(deps, message);
}

export async function openDraftForEditing(deps: StartDeps, message: MailMessage): Promise<ComposeRequest> {
  return (await starts()).openDraftForEditing(deps, message);
}

export async function replyWithAttachment(deps: StartDeps, message: MailMessage, file: OutAttachment | File): Promise<ComposeRequest> {
  return (await starts()).replyWithAttachment(deps, message, file);
}
