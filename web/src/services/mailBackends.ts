/**
 * Stand-ins for the mail back-ends of Exchange and Microsoft 365 (Gmail's
 * real back-end, the Exchange SOAP service and the local archive are
 * re-exported here). They keep what the wiring hands them
 * (so the wiring can be checked) and answer every mail operation with a
 * German "not yet" error until the real back-ends replace them. They never
 * touch the network.
 */
import { UnsupportedError, markText, withText } from '../core/errors.ts';
import type { FolderDelta, MailConnector } from '../store/connector.ts';
import type {
  AttachmentInfo,
  ComposedMail,
  MailAccount,
  MailBody,
  MailFolder,
  MailMessage,
} from '../store/types.ts';

export const TEXT_BACKEND_PENDING = markText('Postfächer vom Typ {kind} lassen sich in dieser Version noch nicht abgleichen.');

export type TokenFn = () => Promise<string>;
export type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;

function pending(kind: string): Error {
  return withText(new UnsupportedError(kind), TEXT_BACKEND_PENDING, { kind });
}

/** Every required member of the contract, failing with the "not yet" text. */
abstract class PendingConnector implements MailConnector {
  readonly maxAttachmentBytes: number = 0;
  constructor(
    readonly account: MailAccount,
    private readonly label: string,
  ) {}
  private fail(): Promise<never> {
    return Promise.reject(pending(this.label));
  }
  listFolders(): Promise<MailFolder[]> {
    return this.fail();
  }
  delta(_folder: MailFolder, _token?: string): Promise<FolderDelta> {
    return this.fail();
  }
  getBody(_message: MailMessage): Promise<MailBody> {
    return this.fail();
  }
  listAttachments(_message: MailMessage): Promise<AttachmentInfo[]> {
    return this.fail();
  }
  getAttachment(_message: MailMessage, _attachment: AttachmentInfo): Promise<Uint8Array> {
    return this.fail();
  }
  setRead(_message: MailMessage, _isRead: boolean): Promise<void> {
    return this.fail();
  }
  setFlag(_message: MailMessage, _isFlagged: boolean): Promise<void> {
    return this.fail();
  }
  move(_message: MailMessage, _destination: MailFolder): Promise<string | undefined> {
    return this.fail();
  }
  createFolder(_name: string, _parent?: MailFolder): Promise<MailFolder> {
    return this.fail();
  }
  send(_mail: ComposedMail): Promise<void> {
    return this.fail();
  }
  search(_text: string, _options: { after?: string; before?: string }): Promise<MailMessage[]> {
    return this.fail();
  }
}

export { GraphConnector } from '../backends/graph/connector.ts';
export { GmailConnector } from '../backends/gmail/connector.ts';

export { EwsService, ewsServiceFor } from '../backends/ews/service.ts';
import type { EwsService } from '../backends/ews/service.ts';

/** Stand-in of the Exchange back-end; with a mailbox it serves that shared mailbox. */
export class EwsConnector extends PendingConnector {
  readonly mailbox: string | undefined;
  constructor(
    account: MailAccount,
    readonly service: EwsService,
    options?: { mailbox?: string },
  ) {
    super(account, 'Exchange');
    this.mailbox = options?.mailbox;
  }
}

export { ArchiveConnector, ARCHIVE_ACCOUNT_ID, TEXT_ARCHIVE_LABEL } from '../backends/archive/archive.ts';
export { importArchiveFile, importArchiveMessages, archiveMessageIds } from '../backends/archive/import.ts';
