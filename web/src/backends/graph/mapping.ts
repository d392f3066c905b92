/**
 * Graph's mail resources as the store's rows: folders and messages, the
 * field selection every message request asks for, the extended properties
 * the back-end reads and writes, and the colour of a Graph category. Kept
 * apart from the connector so that its request logic stays readable.
 */
import { scopedId } from '../../core/errors.ts';
import { categoryPresetColor } from '../../store/categories.ts';
import type { FolderRole, MailAddress, MailFolder, MailMessage, MailVerb } from '../../store/types.ts';

export const MESSAGE_FIELDS = [
  'id', 'conversationId', 'internetMessageId', 'subject', 'from', 'toRecipients', 'ccRecipients', 'receivedDateTime',
  'bodyPreview', 'isRead', 'hasAttachments', 'flag', 'categories', 'importance', 'inferenceClassification',
].join(',');

const OWN_SET = 'String {6f1d2a4c-8b3e-4f7a-9c2d-5e8b1a7f3d90} Name ';
export const PROP = {
  lastVerb: 'Integer 0x1081',
  lastVerbTime: 'SystemTime 0x1082',
  iconIndex: 'Integer 0x1080',
  replying: OWN_SET + 'quorvel.replying',
  teamNotes: OWN_SET + 'quorvel.teamNotes',
  folderSize: 'Long 0x0E08',
  deferredSend: 'SystemTime 0x3FEF',
} as const;

export const VERB_CODES: Readonly<Record<MailVerb, string>> = { reply: '102', replyAll: '103', forward: '104' };

export interface GraphProperty {
  id?: string;
  value?: string;
}

/** The value of a property in an answer, recognised by the end of its id (any case). */
export function propertyValue(list: GraphProperty[] | undefined, id: string): string | undefined {
  const end = (id.startsWith(OWN_SET) ? id.slice(OWN_SET.length - 5) : id.split(' ')[1]!).toLowerCase();
  return list?.find((p) => typeof p.id === 'string' && p.id.toLowerCase().endsWith(end))?.value;
}

/** "$expand=singleValueExtendedProperties($filter=id eq '…' or …)", URI-encoded. */
export function expandProperties(ids: readonly string[]): string {
  const filter = ids.map((id) => "id eq '" + id + "'").join(' or ');
  return '$expand=' + encodeURIComponent('singleValueExtendedProperties($filter=' + filter + ')');
}

export function verbOf(code: string | undefined): MailVerb | undefined {
  return (Object.keys(VERB_CODES) as MailVerb[]).find((verb) => VERB_CODES[verb] === code);
}

export interface GraphFolder {
  id: string;
  displayName?: string;
  parentFolderId?: string;
  wellKnownName?: string;
  childFolderCount?: number;
  unreadItemCount?: number;
  totalItemCount?: number;
  folderClass?: string;
}

const ROLES: Readonly<Record<string, FolderRole>> = {
  inbox: 'inbox',
  sentitems: 'sent',
  drafts: 'drafts',
  deleteditems: 'trash',
  archive: 'archive',
  junkemail: 'junk',
};

export function mapGraphFolder(accountId: string, folder: GraphFolder, role?: FolderRole): MailFolder {
  const mapped: MailFolder = {
    id: scopedId(accountId, folder.id),
    accountId,
    remoteId: folder.id,
    name: folder.displayName ?? '',
    role: role ?? ROLES[(folder.wellKnownName ?? '').toLowerCase()] ?? 'other',
    unreadCount: folder.unreadItemCount ?? 0,
    totalCount: folder.totalItemCount ?? 0,
  };
  if (folder.parentFolderId) mapped.parentId = scopedId(accountId, folder.parentFolderId);
  return mapped;
}

export interface GraphRecipient {
  emailAddress?: { name?: string; address?: string };
}

export interface GraphMessage {
  id: string;
  conversationId?: string;
  internetMessageId?: string;
  subject?: string;
  from?: GraphRecipient;
  toRecipients?: GraphRecipient[];
  ccRecipients?: GraphRecipient[];
  receivedDateTime?: string;
  bodyPreview?: string;
  isRead?: boolean;
  isDraft?: boolean;
  hasAttachments?: boolean;
  flag?: { flagStatus?: string };
  categories?: string[];
  importance?: string;
  inferenceClassification?: string;
  parentFolderId?: string;
  '@removed'?: unknown;
  singleValueExtendedProperties?: GraphProperty[];
}

function address(recipient: GraphRecipient | undefined): MailAddress {
  const a = recipient?.emailAddress;
  return { name: a?.name || a?.address || '', address: a?.address ?? '' };
}

export function mapGraphMessage(accountId: string, folderId: string, m: GraphMessage): MailMessage {
  const subject = (m.subject ?? '').trim();
  const message: MailMessage = {
    id: scopedId(accountId, m.id),
    accountId,
    remoteId: m.id,
    folderId,
    conversationId: m.conversationId || m.id,
    subject: subject === '' ? '(kein Betreff)' : subject,
    from: address(m.from),
    to: (m.toRecipients ?? []).map(address),
    cc: (m.ccRecipients ?? []).map(address),
    receivedAt: m.receivedDateTime ?? '1970-01-01T00:00:00.000Z',
    preview: m.bodyPreview ?? '',
    isRead: m.isRead ?? true,
    isFlagged: m.flag?.flagStatus === 'flagged',
    hasAttachments: m.hasAttachments ?? false,
  };
  if (m.internetMessageId) message.internetMessageId = m.internetMessageId;
  if (m.categories && m.categories.length > 0) message.categories = m.categories;
  if (m.importance === 'high' || m.importance === 'low') message.importance = m.importance;
  const focus = (m.inferenceClassification ?? '').toLowerCase();
  if (focus === 'focused' || focus === 'other') message.classSignals = { focus };
  return message;
}

/** A Graph category colour ("preset0" … "preset24", "none") as a colour. */
export function graphCategoryColor(color: string | undefined): string {
  return categoryPresetColor(color ?? 'none');
}

/** HTML of an automatic reply as plain text. */
export function htmlToPlain(html: string): string {
  return html
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/p\s*>/gi, '\n')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .trim();
}
