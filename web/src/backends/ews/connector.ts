/**
 * `EwsConnector`: the mail back-end of an Exchange mailbox over Exchange Web
 * Services, for the user's own mailbox or, with a mailbox address in its
 * options, a shared mailbox whose distinguished folders then carry that
 * address. The class only holds the state (the folder list, the top
 * folder's id and whether the server wants the lean message shape); the
 * SOAP requests live in the modules beside it, one per concern, which all
 * go through the account's one `EwsService`.
 */
import type { BatchOp, BatchOpResult, FolderDelta, FolderJobOptions, FolderStates, MailConnector } from '../../store/connector.ts';
import type { AttachmentInfo, AutomaticRepliesSettings, ComposedMail, MailAccount, MailBody, MailFolder, MailMessage, MailVerb } from '../../store/types.ts';
import { categoriesUpdate, deleteItems, emptyWholeFolder, flagUpdate, markRead, moveAll, moveOne, readUpdate, runBatch, updateOne, verbUpdate } from './changes.ts';
import { createMailFolder, deleteMailFolder, listMailFolders, moveMailFolder, renameMailFolder, sortFolders } from './folders.ts';
import { getOneItem, readAttachment, readAttachments, readBody, readRawMessage, type EwsMailContext } from './items.ts';
import { readAutomaticReplies, saveDraftMail, sendMail, writeAutomaticReplies } from './send.ts';
import { fieldRef, type EwsService } from './service.ts';
import { folderDelta, searchMail } from './sync.ts';
import { xmlChild, xmlChildren } from './xml.ts';

export class EwsConnector implements MailConnector, EwsMailContext {
  readonly maxAttachmentBytes = 20 * 1024 * 1024;
  readonly mailbox: string | undefined;
  lean = false;
  folders: MailFolder[] = [];
  rootId = '';

  constructor(
    readonly account: MailAccount,
    readonly service: EwsService,
    options?: { mailbox?: string },
  ) {
    this.mailbox = options?.mailbox;
  }

  // --- folders ------------------------------------------------------------------------

  async folderStates(): Promise<FolderStates> {
    const listing = await listMailFolders(this);
    this.folders = listing.folders;
    this.rootId = listing.rootId;
    return { folders: listing.folders, states: listing.states };
  }

  async listFolders(): Promise<MailFolder[]> {
    return (await this.folderStates()).folders;
  }

  private keep(folders: MailFolder[]): void {
    this.folders = sortFolders(folders);
  }

  async createFolder(name: string, parent?: MailFolder): Promise<MailFolder> {
    const folder = await createMailFolder(this, name, parent);
    this.keep([...this.folders, folder]);
    return folder;
  }

  async deleteFolder(folder: MailFolder): Promise<void> {
    await deleteMailFolder(this, folder);
    this.keep(this.folders.filter((f) => f.id !== folder.id));
  }

  async renameFolder(folder: MailFolder, name: string): Promise<MailFolder> {
    const renamed = await renameMailFolder(this, folder, name);
    this.keep(this.folders.map((f) => (f.id === folder.id ? renamed : f)));
    return renamed;
  }

  async moveFolder(folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
    const moved = await moveMailFolder(this, folder, parent);
    this.keep(this.folders.map((f) => (f.id === folder.id ? moved : f)));
    return moved;
  }

  // --- sync and reading ---------------------------------------------------------------------

  delta(folder: MailFolder, token?: string): Promise<FolderDelta> {
    return folderDelta(this, folder, token);
  }

  getBody(message: MailMessage): Promise<MailBody> {
    return readBody(this, message);
  }

  listAttachments(message: MailMessage): Promise<AttachmentInfo[]> {
    return readAttachments(this, message);
  }

  getAttachment(_message: MailMessage, attachment: AttachmentInfo): Promise<Uint8Array> {
    return readAttachment(this, attachment);
  }

  getRawMessage(message: MailMessage): Promise<Uint8Array> {
    return readRawMessage(this, message);
  }

  async getCategories(message: MailMessage): Promise<string[]> {
    const shape = '<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>' + fieldRef('item:Categories') + '</t:AdditionalProperties></m:ItemShape>';
    const item = await getOneItem(this, message.remoteId, shape);
    return xmlChildren(xmlChild(item, 'Categories'), 'String')
      .map((s) => s.text)
      .filter((s) => s !== '');
  }

  async search(text: string, _options: { after?: string; before?: string }): Promise<MailMessage[]> {
    if (this.folders.length === 0) await this.listFolders();
    return searchMail(this, this.folders, text);
  }

  // --- changes ------------------------------------------------------------------------------

  setRead(message: MailMessage, isRead: boolean): Promise<void> {
    return updateOne(this, message, readUpdate(isRead));
  }

  setFlag(message: MailMessage, isFlagged: boolean): Promise<void> {
    return updateOne(this, message, flagUpdate(isFlagged));
  }

  setCategories(message: MailMessage, categories: string[]): Promise<void> {
    return updateOne(this, message, categoriesUpdate(categories));
  }

  setVerb(message: MailMessage, verb: MailVerb, at: string): Promise<void> {
    return updateOne(this, message, verbUpdate(verb, at));
  }

  move(message: MailMessage, destination: MailFolder): Promise<string> {
    return moveOne(this, message, destination);
  }

  executeBatch(ops: BatchOp[]): Promise<BatchOpResult[]> {
    return runBatch(this, ops);
  }

  deletePermanently(messages: MailMessage[]): Promise<void> {
    return deleteItems(this, messages.map((m) => m.remoteId), 'HardDelete');
  }

  emptyFolder(folder: MailFolder, options: FolderJobOptions): Promise<number> {
    return emptyWholeFolder(this, folder, options);
  }

  markFolderRead(folder: MailFolder, options: FolderJobOptions): Promise<number> {
    return markRead(this, folder, options);
  }

  moveFolderContents(folder: MailFolder, destination: MailFolder, options: FolderJobOptions): Promise<number> {
    return moveAll(this, folder, destination, options);
  }

  // --- sending ------------------------------------------------------------------------------

  send(mail: ComposedMail): Promise<void> {
    return sendMail(this, mail);
  }

  saveDraft(mail: ComposedMail, existingDraftId?: string): Promise<string> {
    return saveDraftMail(this, mail, existingDraftId);
  }

  deleteDraft(draftId: string): Promise<void> {
    return deleteItems(this, [draftId], 'HardDelete');
  }

  getAutomaticReplies(): Promise<AutomaticRepliesSettings> {
    return readAutomaticReplies(this);
  }

  setAutomaticReplies(settings: AutomaticRepliesSettings): Promise<void> {
    return writeAutomaticReplies(this, settings);
  }
}
