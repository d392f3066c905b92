/**
 * An in-memory mailbox behind the `MailConnector` contract, for tests of the
 * store and of every feature built on it.
 *
 * The server side is a set of folders holding messages; every change gets a
 * new version number, and a delta token is the version the reader has seen
 * ("v<n>"). Tests change the server with `addMessage`, `updateMessage`,
 * `removeMessage`, `renumberFolder` (a folder whose ids were reissued, as
 * after an IMAP UIDVALIDITY change) and read it back with `serverMessages`.
 * Optional abilities are switched on per instance, so that a method is
 * really absent when its ability is off. Every call is logged in `calls`;
 * `failNext` makes the next calls of a method throw, `hold` makes the next
 * call wait until the test releases it.
 */
import { scopedId } from '../../core/errors.ts';
import type {
  BatchOp,
  BatchOpResult,
  CategoryDefinition,
  FolderDelta,
  FolderStates,
  MailConnector,
  MessageVerb,
} from '../connector.ts';
import type {
  AttachmentInfo,
  AutomaticRepliesSettings,
  ComposedMail,
  FolderRole,
  MailAccount,
  MailBody,
  MailFolder,
  MailMessage,
  MailVerb,
} from '../types.ts';

export interface FakeAbilities {
  /** true: states with fingerprints; "none": the method exists but gives nothing. */
  folderStates?: boolean | 'none';
  /** Fingerprints that also cover flag changes. */
  exactStates?: boolean;
  executeBatch?: boolean;
  setCategories?: boolean;
  getCategories?: boolean;
  listCategories?: boolean;
  listVerbs?: boolean;
  setVerb?: boolean;
  deletePermanently?: boolean;
  listMessageIds?: boolean;
  /** `wasSent` from the back-end's own send records (`records`), as the native routes keep them. */
  sendRecords?: boolean;
  getRawMessage?: boolean;
  automaticReplies?: boolean;
  sendsDrafts?: boolean;
  localOnly?: boolean;
  /** Ids survive moves (folders as labels); pair it with `moveIds` "same". */
  idsSurviveMoves?: boolean;
}

export interface FakeFolderInput {
  remoteId: string;
  role?: FolderRole;
  name?: string;
  parentRemoteId?: string;
}

/** A message as a test writes it: anything left out gets a plain default. */
export type FakeMessageInput = Partial<Omit<MailMessage, 'id' | 'accountId' | 'folderId'>> & { body?: string };

export interface FakeConnectorOptions {
  account?: Partial<MailAccount>;
  /** Default: INBOX, Sent, Drafts, Archive, Trash. */
  folders?: FakeFolderInput[];
  abilities?: FakeAbilities;
  /** What a move answers: the same remote id, a new one, or "" (a new one the back-end cannot tell). */
  moveIds?: 'same' | 'new' | 'unknown';
  /** At most this many changes per delta (all by default). */
  pageSize?: number;
}

export interface FakeCall {
  method: string;
  args: unknown[];
}

interface ServerMessage {
  message: MailMessage;
  body: string;
  version: number;
}

interface ServerFolder {
  input: Required<Pick<FakeFolderInput, 'remoteId' | 'role' | 'name'>> & { parentRemoteId?: string };
  messages: Map<string, ServerMessage>;
  /** Removed remote id -> version of the removal. */
  tombstones: Map<string, number>;
  version: number;
  /** Bumped by arrivals and removals, not by flag changes. */
  arrivals: number;
}

const DEFAULT_FOLDERS: FakeFolderInput[] = [
  { remoteId: 'INBOX', role: 'inbox', name: 'Posteingang' },
  { remoteId: 'Sent', role: 'sent', name: 'Gesendet' },
  { remoteId: 'Drafts', role: 'drafts', name: 'Entwürfe' },
  { remoteId: 'Archive', role: 'archive', name: 'Archiv' },
  { remoteId: 'Trash', role: 'trash', name: 'Papierkorb' },
];

const BASE_TIME = Date.parse('2024-05-01T00:00:00.000Z');

export class FakeConnector implements MailConnector {
  readonly account: MailAccount;
  readonly maxAttachmentBytes = 20 * 1024 * 1024;
  readonly calls: FakeCall[] = [];
  /** Mails handed to `send`, in order. */
  readonly sent: ComposedMail[] = [];
  /** With `sendRecords`: the record of a send by Message-ID: it went out, or it may have. */
  readonly records = new Map<string, 'accepted' | 'pending'>();
  private readonly expiredTokens = new Set<string>();
  moveIds: 'same' | 'new' | 'unknown';
  pageSize: number | undefined;

  private readonly folders = new Map<string, ServerFolder>();
  private version = 0;
  private nextRemote = 1;
  private readonly failures = new Map<string, unknown[]>();
  private readonly opFailures = new Map<string, unknown>();
  private readonly holds = new Map<string, { wait: Promise<void>; release: () => void; entered: () => void; reached: Promise<void> }>();
  private verbs: MessageVerb[] = [];
  private categoryList: CategoryDefinition[] = [];
  private automaticReplies: AutomaticRepliesSettings = { status: 'disabled', message: '' };

  // Optional abilities: assigned in the constructor when switched on.
  folderStates?: () => Promise<FolderStates | undefined>;
  executeBatch?: (ops: BatchOp[]) => Promise<BatchOpResult[]>;
  setCategories?: (message: MailMessage, categories: string[]) => Promise<void>;
  getCategories?: (message: MailMessage) => Promise<string[]>;
  listCategories?: () => Promise<CategoryDefinition[]>;
  listVerbs?: (inbox: MailFolder) => Promise<MessageVerb[]>;
  setVerb?: (message: MailMessage, verb: MailVerb, at: string) => Promise<void>;
  deletePermanently?: (messages: MailMessage[]) => Promise<void>;
  listMessageIds?: (folder: MailFolder) => Promise<string[]>;
  wasSent?: (mail: ComposedMail) => Promise<boolean | 'unclear'>;
  getRawMessage?: (message: MailMessage) => Promise<Uint8Array | undefined>;
  getAutomaticReplies?: () => Promise<AutomaticRepliesSettings>;
  setAutomaticReplies?: (settings: AutomaticRepliesSettings) => Promise<void>;
  readonly sendsDrafts?: boolean;
  readonly localOnly?: boolean;
  readonly idsSurviveMoves?: boolean;

  constructor(options: FakeConnectorOptions = {}) {
    this.account = {
      id: 'konto1',
      kind: 'imap',
      displayName: 'Test',
      address: 'test@example.org',
      ...options.account,
    };
    this.moveIds = options.moveIds ?? 'same';
    this.pageSize = options.pageSize;
    for (const folder of options.folders ?? DEFAULT_FOLDERS) this.addFolder(folder);

    const can = options.abilities ?? {};
    if (can.idsSurviveMoves) this.idsSurviveMoves = true;
    if (can.folderStates) {
      const none = can.folderStates === 'none';
      const exact = can.exactStates === true;
      this.folderStates = async () => {
        await this.enter('folderStates', []);
        if (none) return undefined;
        const folders = this.folderRows();
        const states: FolderStates['states'] = {};
        for (const row of folders) {
          const server = this.folders.get(row.remoteId)!;
          states[row.id] = {
            fingerprint: exact
              ? `${server.version}/${row.totalCount}/${row.unreadCount}`
              : `${this.arrivalVersion(server)}/${row.totalCount}/${row.unreadCount}`,
            exact,
          };
        }
        return { folders, states };
      };
    }
    if (can.executeBatch) {
      this.executeBatch = async (ops) => {
        await this.enter('executeBatch', [ops]);
        return ops.map((op) => {
          const failure = this.opFailures.get(op.message.remoteId);
          if (failure !== undefined) {
            this.opFailures.delete(op.message.remoteId);
            return { ok: false, error: failure };
          }
          try {
            switch (op.kind) {
              case 'setRead':
                this.change(op.message.remoteId, { isRead: op.isRead });
                return { ok: true };
              case 'setFlag':
                this.change(op.message.remoteId, { isFlagged: op.isFlagged });
                return { ok: true };
              case 'setCategories':
                this.change(op.message.remoteId, { categories: [...op.categories] });
                return { ok: true };
              case 'move':
                return { ok: true, newRemoteId: this.moveOnServer(op.message.remoteId, op.destination.remoteId) ?? '' };
            }
          } catch (error) {
            return { ok: false, error };
          }
          return { ok: false, error: new Error('unknown op') };
        });
      };
    }
    if (can.setCategories) {
      this.setCategories = async (message, categories) => {
        await this.enter('setCategories', [message, categories]);
        this.change(message.remoteId, { categories: [...categories] });
      };
    }
    if (can.getCategories) {
      this.getCategories = async (message) => {
        await this.enter('getCategories', [message]);
        return [...(this.locate(message.remoteId).message.categories ?? [])];
      };
    }
    if (can.listCategories) {
      this.listCategories = async () => {
        await this.enter('listCategories', []);
        return [...this.categoryList];
      };
    }
    if (can.listVerbs) {
      this.listVerbs = async (inbox) => {
        await this.enter('listVerbs', [inbox]);
        return [...this.verbs];
      };
    }
    if (can.setVerb) {
      this.setVerb = async (message, verb, at) => {
        await this.enter('setVerb', [message, verb, at]);
      };
    }
    if (can.deletePermanently) {
      this.deletePermanently = async (messages) => {
        await this.enter('deletePermanently', [messages]);
        for (const message of messages) this.removeByRemoteId(message.remoteId);
      };
    }
    if (can.listMessageIds) {
      this.listMessageIds = async (folder) => {
        await this.enter('listMessageIds', [folder]);
        return [...this.serverFolder(folder.remoteId).messages.values()]
          .map((entry) => entry.message.internetMessageId)
          .filter((id): id is string => typeof id === 'string');
      };
    }
    if (can.sendRecords) {
      this.wasSent = async (mail) => {
        await this.enter('wasSent', [mail]);
        const record = this.records.get(mail.messageId ?? '');
        return record === 'accepted' ? true : record === 'pending' ? 'unclear' : false;
      };
    }
    if (can.getRawMessage) {
      this.getRawMessage = async (message) => {
        await this.enter('getRawMessage', [message]);
        const entry = this.locate(message.remoteId);
        return new TextEncoder().encode(`Subject: ${entry.message.subject}\r\n\r\n${entry.body}`);
      };
    }
    if (can.automaticReplies) {
      this.getAutomaticReplies = async () => {
        await this.enter('getAutomaticReplies', []);
        return { ...this.automaticReplies };
      };
      this.setAutomaticReplies = async (settings) => {
        await this.enter('setAutomaticReplies', [settings]);
        this.automaticReplies = { ...settings };
      };
    }
    if (can.sendsDrafts) this.sendsDrafts = true;
    if (can.localOnly) this.localOnly = true;
  }

  // --- test control ------------------------------------------------------------------

  /** The local id of a server folder. */
  folderId(remoteId: string): string {
    return scopedId(this.account.id, remoteId);
  }

  /** The local id of a server message. */
  messageId(remoteId: string): string {
    return scopedId(this.account.id, remoteId);
  }

  addFolder(input: FakeFolderInput): void {
    this.folders.set(input.remoteId, {
      input: {
        remoteId: input.remoteId,
        role: input.role ?? 'other',
        name: input.name ?? input.remoteId,
        ...(input.parentRemoteId !== undefined ? { parentRemoteId: input.parentRemoteId } : {}),
      },
      messages: new Map(),
      tombstones: new Map(),
      version: ++this.version,
      arrivals: 0,
    });
  }

  removeFolder(remoteId: string): void {
    this.folders.delete(remoteId);
  }

  private bump(folder: ServerFolder): number {
    folder.version = ++this.version;
    return folder.version;
  }

  private serverFolder(remoteId: string): ServerFolder {
    const folder = this.folders.get(remoteId);
    if (!folder) throw new Error(`fake: no folder ${remoteId}`);
    return folder;
  }

  private build(folderRemoteId: string, input: FakeMessageInput): { message: MailMessage; body: string } {
    const remoteId = input.remoteId ?? String(this.nextRemote++);
    const n = this.nextRemote;
    const { body, ...fields } = input;
    const message: MailMessage = {
      id: this.messageId(remoteId),
      accountId: this.account.id,
      remoteId,
      folderId: this.folderId(folderRemoteId),
      conversationId: input.conversationId ?? input.internetMessageId ?? remoteId,
      subject: `Nachricht ${remoteId}`,
      from: { name: 'Absender', address: 'absender@example.org' },
      to: [{ name: 'Test', address: this.account.address }],
      cc: [],
      receivedAt: new Date(BASE_TIME + n * 60_000).toISOString(),
      preview: '',
      isRead: false,
      isFlagged: false,
      hasAttachments: false,
      ...fields,
    };
    message.id = this.messageId(remoteId);
    message.folderId = this.folderId(folderRemoteId);
    return { message, body: body ?? `Inhalt von ${remoteId}` };
  }

  /** Puts a message into a server folder (replacing one with the same remote id); answers the server row. */
  addMessage(folderRemoteId: string, input: FakeMessageInput = {}): MailMessage {
    const folder = this.serverFolder(folderRemoteId);
    const { message, body } = this.build(folderRemoteId, input);
    folder.tombstones.delete(message.remoteId);
    folder.messages.set(message.remoteId, { message, body, version: this.bump(folder) });
    folder.arrivals++;
    return { ...message };
  }

  /** Many plain messages at once (benchmarks, paging). */
  addMessages(folderRemoteId: string, count: number, make?: (index: number) => FakeMessageInput): MailMessage[] {
    const out: MailMessage[] = [];
    for (let i = 0; i < count; i++) out.push(this.addMessage(folderRemoteId, make ? make(i) : {}));
    return out;
  }

  private locate(remoteId: string): ServerMessage & { folder: ServerFolder } {
    for (const folder of this.folders.values()) {
      const entry = folder.messages.get(remoteId);
      if (entry) return { ...entry, folder };
    }
    throw new Error(`fake: no message ${remoteId}`);
  }

  /** Changes fields of a server message (a new version: the next delta lists it). */
  updateMessage(remoteId: string, changes: Partial<MailMessage>): void {
    this.change(remoteId, changes);
  }

  private change(remoteId: string, changes: Partial<MailMessage>): void {
    const found = this.locate(remoteId);
    const entry = found.folder.messages.get(remoteId)!;
    entry.message = { ...entry.message, ...changes, id: entry.message.id, folderId: entry.message.folderId };
    entry.version = this.bump(found.folder);
  }

  removeMessage(remoteId: string): void {
    this.removeByRemoteId(remoteId);
  }

  private removeByRemoteId(remoteId: string): void {
    const found = this.locate(remoteId);
    found.folder.messages.delete(remoteId);
    found.folder.tombstones.set(remoteId, this.bump(found.folder));
    found.folder.arrivals++;
  }

  /**
   * The folder's ids are reissued: every old message leaves, and the given
   * messages arrive with ids that may repeat old ones (as IMAP UIDs do after
   * a UIDVALIDITY change).
   */
  renumberFolder(folderRemoteId: string, inputs: FakeMessageInput[]): MailMessage[] {
    const folder = this.serverFolder(folderRemoteId);
    for (const remoteId of folder.messages.keys()) folder.tombstones.set(remoteId, this.bump(folder));
    folder.messages.clear();
    folder.arrivals++;
    return inputs.map((input) => {
      const { message, body } = this.build(folderRemoteId, input);
      folder.messages.set(message.remoteId, { message, body, version: this.bump(folder) });
      return { ...message };
    });
  }

  /** The messages of a server folder, in arrival order. */
  serverMessages(folderRemoteId: string): MailMessage[] {
    return [...this.serverFolder(folderRemoteId).messages.values()]
      .sort((a, b) => a.version - b.version)
      .map((entry) => ({ ...entry.message }));
  }

  /** The server copy of a message wherever it is, or undefined. */
  serverMessage(remoteId: string): MailMessage | undefined {
    try {
      return { ...this.locate(remoteId).message };
    } catch {
      return undefined;
    }
  }

  setVerbs(verbs: MessageVerb[]): void {
    this.verbs = [...verbs];
  }

  setCategoryList(list: CategoryDefinition[]): void {
    this.categoryList = [...list];
  }

  /** The next `times` calls of `method` throw `error`. */
  failNext(method: string, error: unknown, times = 1): void {
    const queue = this.failures.get(method) ?? [];
    for (let i = 0; i < times; i++) queue.push(error);
    this.failures.set(method, queue);
  }

  /** The next batch op on this message answers not ok with `error`. */
  failOp(remoteId: string, error: unknown): void {
    this.opFailures.set(remoteId, error);
  }

  /**
   * The next call of `method` waits until `release` is called; `reached`
   * settles once that call has started.
   */
  hold(method: string): { release: () => void; reached: Promise<void> } {
    let release!: () => void;
    let entered!: () => void;
    const wait = new Promise<void>((resolve) => (release = resolve));
    const reached = new Promise<void>((resolve) => (entered = resolve));
    this.holds.set(method, { wait, release, entered, reached });
    return { release, reached };
  }

  /** The logged calls of one method. */
  callsOf(method: string): unknown[][] {
    return this.calls.filter((call) => call.method === method).map((call) => call.args);
  }

  private async enter(method: string, args: unknown[]): Promise<void> {
    this.calls.push({ method, args });
    const hold = this.holds.get(method);
    if (hold) {
      this.holds.delete(method);
      hold.entered();
      await hold.wait;
    }
    const queue = this.failures.get(method);
    if (queue && queue.length > 0) throw queue.shift();
  }

  // --- the contract --------------------------------------------------------------------

  /** Counts arrivals and removals only: what a fingerprint without flags sees. */
  private arrivalVersion(folder: ServerFolder): number {
    return folder.arrivals;
  }

  private folderRows(): MailFolder[] {
    return [...this.folders.values()].map((folder) => {
      const messages = [...folder.messages.values()];
      const row: MailFolder = {
        id: this.folderId(folder.input.remoteId),
        accountId: this.account.id,
        remoteId: folder.input.remoteId,
        name: folder.input.name,
        role: folder.input.role,
        unreadCount: messages.filter((entry) => !entry.message.isRead).length,
        totalCount: messages.length,
      };
      if (folder.input.parentRemoteId !== undefined) row.parentId = this.folderId(folder.input.parentRemoteId);
      return row;
    });
  }

  async listFolders(): Promise<MailFolder[]> {
    await this.enter('listFolders', []);
    return this.folderRows();
  }

  /** The folder's next delta cannot go on from its token and starts over (a complete listing). */
  expireToken(remoteId: string): void {
    this.expiredTokens.add(remoteId);
  }

  async delta(folder: MailFolder, token?: string): Promise<FolderDelta> {
    await this.enter('delta', [folder, token]);
    const server = this.serverFolder(folder.remoteId);
    if (token !== undefined && this.expiredTokens.delete(folder.remoteId)) {
      const upserted = [...server.messages.values()].map((entry) => ({ ...entry.message }));
      return { upserted, removedRemoteIds: [], nextToken: 'v' + this.version, restarted: true };
    }
    const match = token !== undefined ? /^v(\d+)$/.exec(token) : null;
    const since = match ? Number(match[1]) : 0;
    const full = !match;
    const changes: { version: number; remoteId: string; removed: boolean }[] = [];
    for (const [remoteId, entry] of server.messages) {
      if (entry.version > since) changes.push({ version: entry.version, remoteId, removed: false });
    }
    if (!full) {
      for (const [remoteId, version] of server.tombstones) {
        if (version > since) changes.push({ version, remoteId, removed: true });
      }
    }
    changes.sort((a, b) => a.version - b.version);
    const page = this.pageSize !== undefined ? changes.slice(0, this.pageSize) : changes;
    const upserted: MailMessage[] = [];
    const removedRemoteIds: string[] = [];
    for (const change of page) {
      if (change.removed) removedRemoteIds.push(change.remoteId);
      else upserted.push({ ...server.messages.get(change.remoteId)!.message });
    }
    const last = page.length < changes.length ? page[page.length - 1]!.version : Math.max(since, this.version);
    return { upserted, removedRemoteIds, nextToken: 'v' + last };
  }

  async getBody(message: MailMessage): Promise<MailBody> {
    await this.enter('getBody', [message]);
    const entry = this.locate(message.remoteId);
    return { messageId: message.id, contentType: 'text', content: entry.body };
  }

  async listAttachments(message: MailMessage): Promise<AttachmentInfo[]> {
    await this.enter('listAttachments', [message]);
    return [];
  }

  async getAttachment(message: MailMessage, attachment: AttachmentInfo): Promise<Uint8Array> {
    await this.enter('getAttachment', [message, attachment]);
    return new Uint8Array();
  }

  async setRead(message: MailMessage, isRead: boolean): Promise<void> {
    await this.enter('setRead', [message, isRead]);
    this.change(message.remoteId, { isRead });
  }

  async setFlag(message: MailMessage, isFlagged: boolean): Promise<void> {
    await this.enter('setFlag', [message, isFlagged]);
    this.change(message.remoteId, { isFlagged });
  }

  /** Moves on the server; the remote id in the destination, or undefined when it cannot be told. */
  private moveOnServer(remoteId: string, destinationRemoteId: string): string | undefined {
    const found = this.locate(remoteId);
    const destination = this.serverFolder(destinationRemoteId);
    this.removeByRemoteId(remoteId);
    const newRemoteId = this.moveIds === 'same' ? remoteId : 'm' + this.nextRemote++;
    const message: MailMessage = {
      ...found.message,
      remoteId: newRemoteId,
      id: this.messageId(newRemoteId),
      folderId: this.folderId(destinationRemoteId),
    };
    destination.tombstones.delete(newRemoteId);
    destination.messages.set(newRemoteId, { message, body: found.body, version: this.bump(destination) });
    destination.arrivals++;
    return this.moveIds === 'unknown' ? undefined : newRemoteId;
  }

  async move(message: MailMessage, destination: MailFolder): Promise<string | undefined> {
    await this.enter('move', [message, destination]);
    return this.moveOnServer(message.remoteId, destination.remoteId) ?? '';
  }

  async createFolder(name: string, parent?: MailFolder): Promise<MailFolder> {
    await this.enter('createFolder', [name, parent]);
    const remoteId = parent ? parent.remoteId + '/' + name : name;
    this.addFolder({ remoteId, name, role: 'other', ...(parent ? { parentRemoteId: parent.remoteId } : {}) });
    return this.folderRows().find((row) => row.remoteId === remoteId)!;
  }

  async send(mail: ComposedMail, options?: { resend?: boolean }): Promise<void> {
    await this.enter('send', options ? [mail, options] : [mail]);
    this.sent.push(mail);
    const sentFolder = [...this.folders.values()].find((folder) => folder.input.role === 'sent');
    if (sentFolder) {
      const copy: FakeMessageInput = {
        subject: mail.subject,
        from: { name: this.account.displayName, address: this.account.address },
        to: mail.to,
        cc: mail.cc,
        isRead: true,
      };
      if (mail.messageId) copy.internetMessageId = mail.messageId;
      this.addMessage(sentFolder.input.remoteId, copy);
    }
  }

  async search(text: string, options: { after?: string; before?: string }): Promise<MailMessage[]> {
    await this.enter('search', [text, options]);
    const needle = text.toLowerCase();
    return [...this.folders.values()].flatMap((folder) =>
      [...folder.messages.values()]
        .map((entry) => entry.message)
        .filter((message) => message.subject.toLowerCase().includes(needle)),
    );
  }
}
