/**
 * The demo back-ends: `DemoConnector` (the mailbox "Demo-Postfach"),
 * `DemoTeamConnector` (a shared team mailbox) and `DemoMoveTarget` (a fake
 * target of a mailbox move). They keep everything in memory, seeded with
 * fixed example mails, and touch neither the network nor storage.
 *
 * Every change raises `version`; a delta whose token is the current version
 * answers nothing, any other token the folder's whole list, so after each
 * change the engine reads the touched folders anew.
 */
import { NotFoundError, markText, scopedId, stripReplyPrefixes, withText } from '../../core/errors.ts';
import type {
  CategoryDefinition,
  FolderDelta,
  FolderJobOptions,
  MailConnector,
} from '../../store/connector.ts';
import type {
  AttachmentInfo,
  ComposedMail,
  FolderRole,
  MailAccount,
  MailAddress,
  MailBody,
  MailFolder,
  MailMessage,
} from '../../store/types.ts';
import { base64ToBytes } from './attachments.ts';
import {
  DEMO_TEAM,
  DEMO_USER,
  TEAM_REPLY_COLLEAGUE,
  TEAM_REPLY_REMOTE_ID,
  mainMailSeeds,
  teamMailSeeds,
  type DemoAttachment,
  type DemoMail,
  type DemoMailSeed,
} from './demoMails.ts';
import { headerSignals, htmlToText, readTeamNotes, summarizeAuthResults, unsubscribeInfo, writeTeamNotes, type TeamNote, type TeamNotesRead } from './helpers.ts';

export const TEXT_ATTACHMENT_NOT_FOUND = markText('Anhang nicht gefunden');
export const TEXT_MESSAGE_NOT_FOUND = markText('Nachricht nicht gefunden');
export const TEXT_FOLDER_NOT_FOUND = markText('Ordner nicht gefunden');
export const TEXT_FIXED_FOLDER = markText('Dieser Ordner lässt sich nicht löschen.');
export const TEXT_NO_SUBJECT = markText('(kein Betreff)');

const MIB = 1024 * 1024;

const FIXED_FOLDERS: readonly { role: Exclude<FolderRole, 'other'>; name: string }[] = [
  { role: 'inbox', name: 'Posteingang' },
  { role: 'sent', name: 'Gesendete Elemente' },
  { role: 'drafts', name: 'Entwürfe' },
  { role: 'archive', name: 'Archiv' },
  { role: 'junk', name: 'Junk-E-Mail' },
  { role: 'trash', name: 'Gelöschte Elemente' },
];

export interface ExtraFolder {
  remoteId: string;
  name: string;
  role: 'other';
  parent?: string;
}

export interface DemoConnectorOptions {
  account?: Partial<MailAccount>;
  mails?: DemoMailSeed[];
  now?: () => number;
  random?: () => number;
}

function notFound(text: string): Error {
  return withText(new NotFoundError(text), text);
}

function addresses(value: unknown): MailAddress[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((entry): entry is MailAddress => typeof entry === 'object' && entry !== null && typeof (entry as MailAddress).address === 'string')
    .map((entry) => ({ name: typeof entry.name === 'string' ? entry.name : '', address: entry.address }));
}

function outgoingAttachments(value: unknown): DemoAttachment[] {
  if (!Array.isArray(value)) return [];
  const found: DemoAttachment[] = [];
  for (const entry of value) {
    if (typeof entry !== 'object' || entry === null) continue;
    const { name, contentType, contentBase64 } = entry as Record<string, unknown>;
    if (typeof name === 'string' && typeof contentBase64 === 'string') {
      found.push({ name, contentType: typeof contentType === 'string' ? contentType : 'application/octet-stream', contentBase64 });
    }
  }
  return found;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export class DemoConnector implements MailConnector {
  readonly account: MailAccount;
  readonly maxAttachmentBytes = 25 * MIB;
  mails: DemoMail[];
  version = 1;
  readonly now: () => number;
  extraFolders: ExtraFolder[] = [];
  private readonly random: () => number;

  constructor(options: DemoConnectorOptions = {}) {
    this.account = {
      id: options.account?.id ?? 'demo',
      kind: 'mock',
      displayName: options.account?.displayName ?? 'Demo-Postfach',
      address: options.account?.address ?? DEMO_USER.address,
    };
    this.now = options.now ?? (() => Date.now());
    this.random = options.random ?? Math.random;
    const start = this.now();
    this.mails = (options.mails ?? mainMailSeeds()).map((seed) => ({ ...seed, at: start - seed.minutesAgo * 60_000 }));
  }

  // --- lookups -------------------------------------------------------------------

  find(remoteId: string): DemoMail | undefined {
    return this.mails.find((mail) => mail.remoteId === remoteId);
  }

  /** Changes a mail in place; counts as a change. */
  update(remoteId: string, change: Partial<DemoMail>): void {
    const mail = this.find(remoteId);
    if (!mail) throw notFound(TEXT_MESSAGE_NOT_FOUND);
    Object.assign(mail, change);
    this.version++;
  }

  private mailOf(message: MailMessage): DemoMail {
    const mail = this.find(message.remoteId);
    if (!mail) throw notFound(TEXT_MESSAGE_NOT_FOUND);
    return mail;
  }

  /** A remote id "<prefix><n><suffix>" not in use, starting at n = mail count + 1. */
  private freshId(prefix: string, suffix = ''): string {
    let n = this.mails.length + 1;
    while (this.find(prefix + n + suffix)) n++;
    return prefix + n + suffix;
  }

  private headerLookup(mail: DemoMail): (name: string) => string | undefined {
    return (name) => {
      const key = name.toLowerCase();
      if (key === 'list-unsubscribe') return mail.listUnsubscribe;
      if (key === 'authentication-results') return mail.authResults;
      if (key === 'reply-to') return mail.replyTo;
      return mail.headers?.[key];
    };
  }

  toMessage(mail: DemoMail): MailMessage {
    const plain = mail.html ? htmlToText(mail.body) : mail.body;
    const message: MailMessage = {
      id: scopedId(this.account.id, mail.remoteId),
      accountId: this.account.id,
      remoteId: mail.remoteId,
      folderId: scopedId(this.account.id, mail.folder),
      conversationId: stripReplyPrefixes(mail.subject),
      subject: mail.subject,
      from: { ...mail.from },
      to: (mail.to ?? [DEMO_USER]).map((entry) => ({ ...entry })),
      cc: (mail.cc ?? []).map((entry) => ({ ...entry })),
      receivedAt: new Date(mail.at).toISOString(),
      preview: plain.replace(/\s+/g, ' ').trim().slice(0, 120),
      isRead: mail.isRead,
      isFlagged: mail.isFlagged ?? false,
      hasAttachments: mail.hasAttachments ?? (mail.attachments?.length ?? 0) > 0,
    };
    if (mail.categories && mail.categories.length > 0) message.categories = [...mail.categories];
    if (mail.headers || mail.listUnsubscribe) {
      const signals = headerSignals(this.headerLookup(mail));
      if (Object.keys(signals).length > 0) message.classSignals = signals;
    }
    return message;
  }

  // --- folders -------------------------------------------------------------------

  private folderRecord(remoteId: string, name: string, role: FolderRole, parent?: string): MailFolder {
    const inFolder = this.mails.filter((mail) => mail.folder === remoteId);
    const folder: MailFolder = {
      id: scopedId(this.account.id, remoteId),
      accountId: this.account.id,
      remoteId,
      name,
      role,
      unreadCount: inFolder.filter((mail) => !mail.isRead).length,
      totalCount: inFolder.length,
    };
    if (parent) folder.parentId = scopedId(this.account.id, parent);
    return folder;
  }

  async listFolders(): Promise<MailFolder[]> {
    return [
      ...FIXED_FOLDERS.map((entry) => this.folderRecord(entry.role, entry.name, entry.role)),
      ...this.extraFolders.map((entry) => this.folderRecord(entry.remoteId, entry.name, 'other', entry.parent)),
    ];
  }

  async delta(folder: MailFolder, token?: string): Promise<FolderDelta> {
    const current = String(this.version);
    if (token === current) return { upserted: [], removedRemoteIds: [], nextToken: current };
    return {
      upserted: this.mails.filter((mail) => mail.folder === folder.remoteId).map((mail) => this.toMessage(mail)),
      removedRemoteIds: [],
      nextToken: current,
    };
  }

  async createFolder(name: string, parent?: MailFolder): Promise<MailFolder> {
    const taken = (id: string) => FIXED_FOLDERS.some((entry) => entry.role === id) || this.extraFolders.some((entry) => entry.remoteId === id);
    let remoteId = '';
    for (let attempt = 0; attempt < 5 && (remoteId === '' || taken(remoteId)); attempt++) {
      let suffix = '';
      for (let i = 0; i < 6; i++) suffix += Math.floor(this.random() * 36).toString(36);
      remoteId = 'folder-' + this.now().toString(36) + '-' + suffix;
    }
    // Two folders made in the same millisecond with the same random part must still differ.
    const base = remoteId;
    for (let n = 2; taken(remoteId); n++) remoteId = base + '-' + n;
    const entry: ExtraFolder = { remoteId, name, role: 'other' };
    if (parent) entry.parent = parent.remoteId;
    this.extraFolders.push(entry);
    this.version++;
    return this.folderRecord(entry.remoteId, entry.name, 'other', entry.parent);
  }

  async deleteFolder(folder: MailFolder): Promise<void> {
    if (!this.extraFolders.some((entry) => entry.remoteId === folder.remoteId)) {
      if (FIXED_FOLDERS.some((entry) => entry.role === folder.remoteId)) throw withText(new Error(TEXT_FIXED_FOLDER), TEXT_FIXED_FOLDER);
      throw notFound(TEXT_FOLDER_NOT_FOUND);
    }
    const doomed = new Set([folder.remoteId]);
    let grew = true;
    while (grew) {
      grew = false;
      for (const entry of this.extraFolders) {
        if (entry.parent && doomed.has(entry.parent) && !doomed.has(entry.remoteId)) {
          doomed.add(entry.remoteId);
          grew = true;
        }
      }
    }
    this.extraFolders = this.extraFolders.filter((entry) => !doomed.has(entry.remoteId));
    this.mails = this.mails.filter((mail) => !doomed.has(mail.folder));
    this.version++;
  }

  async moveFolder(folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
    const entry = this.extraFolders.find((candidate) => candidate.remoteId === folder.remoteId);
    if (entry) {
      if (parent) entry.parent = parent.remoteId;
      else delete entry.parent;
      this.version++;
      return this.folderRecord(entry.remoteId, entry.name, 'other', entry.parent);
    }
    return this.folderRecord(folder.remoteId, folder.name, folder.role, parent?.remoteId);
  }

  async renameFolder(folder: MailFolder, name: string): Promise<MailFolder> {
    const entry = this.extraFolders.find((candidate) => candidate.remoteId === folder.remoteId);
    if (entry) {
      entry.name = name;
      this.version++;
      return this.folderRecord(entry.remoteId, entry.name, 'other', entry.parent);
    }
    const parent = folder.parentId ? folder.parentId.slice(this.account.id.length + 1) : undefined;
    return this.folderRecord(folder.remoteId, name, folder.role, parent);
  }

  // --- messages ------------------------------------------------------------------

  async getBody(message: MailMessage): Promise<MailBody> {
    const mail = this.mailOf(message);
    const body: MailBody = { messageId: message.id, contentType: mail.html ? 'html' : 'text', content: mail.body };
    const unsubscribe = unsubscribeInfo(mail.listUnsubscribe, mail.headers?.['list-unsubscribe-post']);
    if (unsubscribe) body.unsubscribe = unsubscribe;
    const { auth, replyTo } = summarizeAuthResults((name) => {
      const key = name.toLowerCase();
      return key === 'authentication-results' ? mail.authResults : key === 'reply-to' ? mail.replyTo : undefined;
    });
    if (auth) body.auth = auth;
    if (replyTo) body.replyTo = replyTo;
    return body;
  }

  async listAttachments(message: MailMessage): Promise<AttachmentInfo[]> {
    const mail = this.mailOf(message);
    return (mail.attachments ?? []).map((attachment, index) => {
      const info: AttachmentInfo = {
        id: String(index),
        name: attachment.name,
        contentType: attachment.contentType,
        size: Math.floor((attachment.contentBase64.length * 3) / 4),
        isInline: attachment.contentId !== undefined,
      };
      if (attachment.contentId !== undefined) info.contentId = attachment.contentId;
      return info;
    });
  }

  async getAttachment(message: MailMessage, info: AttachmentInfo): Promise<Uint8Array> {
    const mail = this.mailOf(message);
    const attachment = /^\d+$/.test(info.id) ? mail.attachments?.[Number(info.id)] : undefined;
    if (!attachment) throw notFound(TEXT_ATTACHMENT_NOT_FOUND);
    return base64ToBytes(attachment.contentBase64);
  }

  async getRawMessage(message: MailMessage): Promise<Uint8Array> {
    const mail = this.mailOf(message);
    const raw = `From: ${mail.from.name} <${mail.from.address}>\r\nSubject: ${mail.subject}\r\n\r\n${mail.body}\r\n`;
    return new TextEncoder().encode(raw);
  }

  async setRead(message: MailMessage, isRead: boolean): Promise<void> {
    this.update(message.remoteId, { isRead });
  }

  async setFlag(message: MailMessage, isFlagged: boolean): Promise<void> {
    this.update(message.remoteId, { isFlagged });
  }

  async move(message: MailMessage, destination: MailFolder): Promise<string> {
    this.update(message.remoteId, { folder: destination.remoteId });
    return message.remoteId;
  }

  async deletePermanently(messages: MailMessage[]): Promise<void> {
    const ids = new Set(messages.map((message) => message.remoteId));
    this.mails = this.mails.filter((mail) => !ids.has(mail.remoteId));
  }

  private folderJob(folder: MailFolder, options: FolderJobOptions, change: (mails: DemoMail[]) => void): number {
    const inFolder = this.mails.filter((mail) => mail.folder === folder.remoteId);
    change(inFolder);
    this.version++;
    options.onProgress?.(inFolder.length, inFolder.length);
    return inFolder.length;
  }

  async emptyFolder(folder: MailFolder, options: FolderJobOptions): Promise<number> {
    return this.folderJob(folder, options, (mails) => {
      const gone = new Set(mails);
      this.mails = this.mails.filter((mail) => !gone.has(mail));
    });
  }

  async markFolderRead(folder: MailFolder, options: FolderJobOptions): Promise<number> {
    return this.folderJob(folder, options, (mails) => mails.forEach((mail) => (mail.isRead = true)));
  }

  async moveFolderContents(folder: MailFolder, destination: MailFolder, options: FolderJobOptions): Promise<number> {
    return this.folderJob(folder, options, (mails) => mails.forEach((mail) => (mail.folder = destination.remoteId)));
  }

  async search(query: string, _options: { after?: string; before?: string } = {}): Promise<MailMessage[]> {
    const wanted = query.toLowerCase();
    return this.mails
      .filter((mail) =>
        [mail.subject, mail.body, mail.from.name, mail.from.address].some((field) => field.toLowerCase().includes(wanted)),
      )
      .map((mail) => this.toMessage(mail));
  }

  // --- sending and drafts ---------------------------------------------------------------

  async send(mail: ComposedMail): Promise<void> {
    const sent: DemoMail = {
      remoteId: this.freshId('s'),
      folder: 'sent',
      from: { ...DEMO_USER },
      to: addresses(mail.to),
      cc: addresses(mail.cc),
      subject: mail.subject || TEXT_NO_SUBJECT,
      body: text(mail.body),
      minutesAgo: 0,
      at: this.now(),
      isRead: true,
    };
    const attachments = outgoingAttachments(mail.attachments);
    if (attachments.length > 0) sent.attachments = attachments;
    this.mails.push(sent);
    this.version++;
  }

  async saveDraft(mail: ComposedMail, existingDraftId?: string): Promise<string> {
    const html = text(mail.bodyHtml);
    const fields = {
      to: addresses(mail.to),
      cc: addresses(mail.cc),
      subject: mail.subject,
      body: html !== '' ? html : text(mail.body),
      html: html !== '',
      at: this.now(),
    };
    const existing = existingDraftId ? this.find(existingDraftId) : undefined;
    if (existing && existing.folder === 'drafts') {
      Object.assign(existing, fields);
      this.version++;
      return existing.remoteId;
    }
    const remoteId = this.freshId('d', '-' + this.version);
    this.mails.push({ remoteId, folder: 'drafts', from: { ...DEMO_USER }, minutesAgo: 0, isRead: true, ...fields });
    this.version++;
    return remoteId;
  }

  async deleteDraft(draftId: string): Promise<void> {
    const before = this.mails.length;
    this.mails = this.mails.filter((mail) => !(mail.remoteId === draftId && mail.folder === 'drafts'));
    if (this.mails.length !== before) this.version++;
  }

  /** A new unread inbox mail; answers its remote id. */
  deliver(mail: { from: MailAddress; subject: string; body?: string; to?: MailAddress[]; cc?: MailAddress[] }): string {
    const remoteId = this.freshId('in');
    const delivered: DemoMail = {
      remoteId,
      folder: 'inbox',
      from: { ...mail.from },
      subject: mail.subject,
      body: mail.body ?? '',
      minutesAgo: 0,
      at: this.now(),
      isRead: false,
    };
    if (mail.to) delivered.to = mail.to;
    if (mail.cc) delivered.cc = mail.cc;
    this.mails.push(delivered);
    this.version++;
    return remoteId;
  }
}

const CATEGORY_COLOURS: Record<string, string> = { Erledigt: 'green' };

/** What the team mailbox keeps per mail where every page of the demo sees it. */
interface TeamShared {
  categories?: string[];
  teamNotes?: string;
  presence?: unknown;
}

export const DEMO_TEAM_STORE_KEY = 'quorvel.demo-team';

/**
 * The team mailbox: assignments as categories, team notes and reply
 * presence. A shared mailbox is what colleagues see alike, so with a store
 * (the page's localStorage in the demo program) these live there and two
 * windows of the demo act as two colleagues; without one they stay in memory.
 */
export class DemoTeamConnector extends DemoConnector {
  private readonly presence = new Map<string, unknown>();
  private readonly store: Pick<Storage, 'getItem' | 'setItem'> | undefined;

  constructor(options: DemoConnectorOptions & { store?: Pick<Storage, 'getItem' | 'setItem'> } = {}) {
    const now = options.now ?? (() => Date.now());
    super({
      ...options,
      now,
      account: { id: 'demo-team', displayName: DEMO_TEAM.name, address: DEMO_TEAM.address, ...options.account },
      mails: options.mails ?? teamMailSeeds(now()),
    });
    this.store = options.store;
  }

  private sharedAll(): Record<string, TeamShared> {
    try {
      const value: unknown = JSON.parse(this.store?.getItem(DEMO_TEAM_STORE_KEY) ?? '{}');
      return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, TeamShared>) : {};
    } catch {
      return {};
    }
  }

  private shared(remoteId: string): TeamShared {
    return this.sharedAll()[remoteId] ?? {};
  }

  private share(remoteId: string, change: TeamShared): void {
    if (!this.store) return;
    const all = this.sharedAll();
    all[remoteId] = { ...all[remoteId], ...change };
    try {
      this.store.setItem(DEMO_TEAM_STORE_KEY, JSON.stringify(all));
    } catch {
      // a full or blocked storage leaves the change in this page only
    }
  }

  async setCategories(message: MailMessage, categories: string[]): Promise<void> {
    this.update(message.remoteId, { categories: [...categories] });
    this.share(message.remoteId, { categories: [...categories] });
  }

  async getCategories(message: MailMessage): Promise<string[]> {
    return [...(this.shared(message.remoteId).categories ?? this.find(message.remoteId)?.categories ?? [])];
  }

  async listCategories(): Promise<CategoryDefinition[]> {
    const names = new Set(this.mails.flatMap((mail) => this.shared(mail.remoteId).categories ?? mail.categories ?? []));
    return [...names].map((name) => ({ name, color: CATEGORY_COLOURS[name] ?? 'blue' }));
  }

  async getTeamNotes(message: MailMessage): Promise<TeamNotesRead> {
    return readTeamNotes(this.shared(message.remoteId).teamNotes ?? this.find(message.remoteId)?.teamNotes);
  }

  async setTeamNotes(message: MailMessage, notes: TeamNote[], read: TeamNotesRead): Promise<void> {
    const teamNotes = writeTeamNotes(notes, read);
    this.update(message.remoteId, { teamNotes });
    this.share(message.remoteId, { teamNotes });
  }

  async getReplyPresence(message: MailMessage): Promise<{ raw: unknown }> {
    const shared = this.shared(message.remoteId);
    if ('presence' in shared) return { raw: shared.presence };
    if (this.presence.has(message.remoteId)) return { raw: this.presence.get(message.remoteId) };
    if (message.remoteId === TEAM_REPLY_REMOTE_ID) {
      return {
        raw: JSON.stringify({
          v: 1,
          entries: [
            { name: TEAM_REPLY_COLLEAGUE.name, address: TEAM_REPLY_COLLEAGUE.address, at: new Date(this.now() - 20_000).toISOString() },
          ],
        }),
      };
    }
    return { raw: null };
  }

  async setReplyPresence(message: MailMessage, raw: unknown): Promise<void> {
    this.presence.set(message.remoteId, raw);
    this.share(message.remoteId, { presence: raw });
  }
}

// --- mailbox move target ----------------------------------------------------------------

export interface MoveTargetFolder {
  path: string;
  name: string;
  role: FolderRole;
  parentPath?: string;
}

export interface StoredAppend {
  raw: Uint8Array;
  options: unknown;
  messageId?: string;
}

export const TEXT_FOLDER_MISSING = markText('Ordner fehlt: {path}');

/** The normalised Message-ID of a raw message, from its first 64 KiB. */
export function appendedMessageId(raw: Uint8Array): string | undefined {
  let head = '';
  const end = Math.min(raw.length, 64 * 1024);
  for (let i = 0; i < end; i++) head += String.fromCharCode(raw[i]!);
  const blank = head.search(/\r?\n\r?\n/);
  const headers = (blank >= 0 ? head.slice(0, blank) : head).replace(/\r?\n[ \t]+/g, ' ');
  for (const line of headers.split(/\r?\n/)) {
    const match = /^message-id:\s*(.*)$/i.exec(line);
    if (!match) continue;
    const value = /<[^>]*>/.exec(match[1] ?? '');
    if (!value) continue;
    return '<' + value[0].trim().slice(1, -1).trim().toLowerCase() + '>';
  }
  return undefined;
}

/** A pretend target mailbox for the mailbox move. */
export class DemoMoveTarget {
  readonly label = 'Muster-Anbieter (Demo)';
  readonly maxMessageBytes = 20 * MIB;
  readonly limitBytes = 2 * 1024 * MIB;
  appendCalls = 0;
  private readonly folders: MoveTargetFolder[] = [
    { path: 'INBOX', name: 'Posteingang', role: 'inbox' },
    { path: 'Sent', name: 'Gesendet', role: 'sent' },
    { path: 'Drafts', name: 'Entwürfe', role: 'drafts' },
    { path: 'Trash', name: 'Papierkorb', role: 'trash' },
    { path: 'Junk', name: 'Spam', role: 'junk' },
  ];
  private readonly stored = new Map<string, StoredAppend[]>();

  constructor(private readonly failure?: (call: number) => void) {}

  async listFolders(): Promise<MoveTargetFolder[]> {
    return this.folders.map((folder) => ({ ...folder }));
  }

  async createFolder(name: string, parent?: MoveTargetFolder): Promise<MoveTargetFolder> {
    const path = parent ? parent.path + '/' + name : name;
    const existing = this.folders.find((folder) => folder.path === path);
    if (existing) return { ...existing };
    const folder: MoveTargetFolder = { path, name, role: 'other' };
    if (parent) folder.parentPath = parent.path;
    this.folders.push(folder);
    return { ...folder };
  }

  async messageIds(folder: MoveTargetFolder): Promise<Set<string>> {
    const ids = new Set<string>();
    for (const entry of this.stored.get(folder.path) ?? []) if (entry.messageId) ids.add(entry.messageId);
    return ids;
  }

  async append(folder: MoveTargetFolder, raw: Uint8Array, options: unknown): Promise<void> {
    this.appendCalls++;
    this.failure?.(this.appendCalls);
    if (!this.folders.some((candidate) => candidate.path === folder.path)) {
      throw withText(new Error(TEXT_FOLDER_MISSING), TEXT_FOLDER_MISSING, { path: folder.path });
    }
    const entry: StoredAppend = { raw, options };
    const messageId = appendedMessageId(raw);
    if (messageId) entry.messageId = messageId;
    const list = this.stored.get(folder.path) ?? [];
    list.push(entry);
    this.stored.set(folder.path, list);
  }

  async quota(): Promise<{ usedBytes: number; limitBytes: number }> {
    let used = 0;
    for (const list of this.stored.values()) for (const entry of list) used += entry.raw.length;
    return { usedBytes: used, limitBytes: this.limitBytes };
  }

  count(path: string): number {
    return this.stored.get(path)?.length ?? 0;
  }
}
