/**
 * The text work of the chat composer, kept free of React so that every rule
 * can be checked on its own: emoticons turned into emoji, the Markdown
 * guess, the names of pasted pictures, the quote prefix of services that
 * answer in text, the Webex mention markup, the mention query at the caret,
 * the links in a message text and the outbox item a send becomes.
 */
import type { ChatOutboxItem } from '../cache.ts';
import { newLocalId } from '../outbox.ts';
import type { ChatCapabilities, ChatMember, ChatMessage } from '../types.ts';

/** Typed -> emoji; longer forms first so that ":'-(" wins over ":-(". */
const EMOTICONS: readonly (readonly [string, string])[] = (
  [
    [":'-(", '😢'], [":'(", '😢'], [':-)', '🙂'], [':)', '🙂'], ['(:', '🙂'], [';-)', '😉'], [';)', '😉'],
    [':-D', '😃'], [':D', '😃'], ['xD', '😆'], ['XD', '😆'], [':-(', '🙁'], [':(', '🙁'], [':-P', '😛'],
    [':P', '😛'], [':-p', '😛'], [':p', '😛'], [':-O', '😮'], [':O', '😮'], [':-o', '😮'], [':-*', '😘'],
    [':*', '😘'], ['B-)', '😎'], ['8-)', '😎'], [':-|', '😐'], [':|', '😐'], [':-/', '😕'], ['<3', '❤️'],
    ['</3', '💔'], ['(y)', '👍'], ['(Y)', '👍'], ['(n)', '👎'], ['(N)', '👎'], ['^^', '😊'], ['o/', '👋'],
  ] as const
)
  .slice()
  .sort((a, b) => b[0].length - a[0].length);

const escapeRe = (text: string) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const EMOTICON_RE = new RegExp('(^|\\s)(' + EMOTICONS.map(([typed]) => escapeRe(typed)).join('|') + ')(?=$|[\\s.,!?;])', 'g');
const EMOJI_OF = new Map(EMOTICONS);

/** Every emoticon standing alone (at the start or after white space, before the end, white space or a mark) as its emoji. */
export function replaceEmoticons(text: string): string {
  return text.replace(EMOTICON_RE, (_all, before: string, typed: string) => before + (EMOJI_OF.get(typed) ?? typed));
}

/** After a blank or line break was typed: the emoticons before the caret replaced, the caret right after the replaced part. */
export function emoticonsWhileTyping(text: string, caret: number): { text: string; caret: number } {
  const head = text.slice(0, caret);
  if (!/\s$/.test(head)) return { text, caret };
  const replaced = replaceEmoticons(head);
  return { text: replaced + text.slice(caret), caret: replaced.length };
}

/** The picker's emoji, in their order. */
export const EMOJI_PICKER = ['👍', '😀', '😂', '😊', '😍', '🤔', '😅', '😮', '😢', '🙏', '👏', '💪', '🎉', '✅', '❌', '❤️', '🔥', '👀', '☕', '🚀', '📅', '📎', '⚠️', '👋'] as const;

/** The quick reactions where a service names none. */
export const DEFAULT_REACTIONS = ['👍', '❤️', '😆', '😮', '😢'] as const;

/** Whether a text reads as Markdown (bold, italic, code, a list line, a link or a Webex mention). */
export function looksLikeMarkdown(text: string): boolean {
  return (
    /\*\*[^*\n]+\*\*/.test(text) ||
    /(^|\s)_[^_\n]+_/.test(text) ||
    /`[^`\n]+`/.test(text) ||
    /^(- |\* |\d+\. )/m.test(text) ||
    /\[[^\]\n]+\]\([^)\s]+\)/.test(text) ||
    text.includes('<@personEmail:')
  );
}

const two = (n: number) => String(n).padStart(2, '0');
const IMAGE_EXTENSIONS = /^image\.(png|jpe?g|gif|webp)$/i;

/** A pasted picture's name: a nameless file or "image.<ext>" becomes "Bild <date> <time>.<ext>". */
export function attachmentName(file: { name: string; type: string }, now: Date): string {
  if (file.name !== '' && !IMAGE_EXTENSIONS.test(file.name)) return file.name;
  const subtype = /^image\/([a-z0-9.+-]+)$/i.exec(file.type)?.[1]?.toLowerCase();
  const extension = subtype === undefined ? 'png' : subtype === 'jpeg' ? 'jpg' : subtype;
  const date = `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
  const time = `${two(now.getHours())}-${two(now.getMinutes())}-${two(now.getSeconds())}`;
  return `Bild ${date} ${time}.${extension}`;
}

/** The text of a reply in a service that answers in text: "> name: first 140 characters", a blank line, the text. */
export function quotePrefix(replied: Pick<ChatMessage, 'text' | 'personName' | 'personEmail'>, text: string): string {
  const name = replied.personName ?? replied.personEmail ?? '';
  const quoted = replied.text === '' ? 'Datei' : replied.text.slice(0, 140).replace(/\r?\n/g, ' ');
  return `> ${name}: ${quoted}\n\n${text}`;
}

/** Each chosen mention ("@name") written as Webex mention markup. */
export function mentionMarkup(text: string, mentions: ReadonlyMap<string, string>): string {
  let out = text;
  for (const [name, address] of mentions) out = out.split('@' + name).join(`<@personEmail:${address}|${name}>`);
  return out;
}

/** The characters typed after an at-sign right before the caret, or null when no mention is being typed. */
export function mentionQuery(beforeCaret: string): string | null {
  const match = /(^|[^\S\n]|\n)@([^\s@]{0,30})$/.exec(beforeCaret);
  return match ? match[2]! : null;
}

/** Up to six members (not the user) whose name and address contain the query. */
export function mentionCandidates(members: readonly ChatMember[], query: string, myIds: ReadonlySet<string>): ChatMember[] {
  const needle = query.toLowerCase();
  return members.filter((m) => !myIds.has(m.id) && (m.name + ' ' + m.email).toLowerCase().includes(needle)).slice(0, 6);
}

export interface SendInput {
  roomId: string;
  text: string;
  files: File[];
  mentions: ReadonlyMap<string, string>;
  replyTo?: ChatMessage;
  quote: ChatCapabilities['quote'];
  now?: number;
}

/** The outbox item a send becomes, or null when there is nothing to send. */
export function buildOutboxItem(input: SendInput): Omit<ChatOutboxItem, 'state' | 'attempts'> | null {
  let text = replaceEmoticons(input.text.trim());
  if (text === '' && input.files.length === 0) return null;
  if (input.quote === 'thread') text = mentionMarkup(text, input.mentions);
  const reply = input.replyTo;
  if (reply && input.quote === 'text') text = quotePrefix(reply, text);
  const now = input.now ?? Date.now();
  const parentId = reply === undefined || input.quote === 'text' ? undefined : input.quote === 'thread' ? (reply.parentId ?? reply.id) : reply.id;
  return {
    localId: newLocalId(now),
    roomId: input.roomId,
    text,
    created: new Date(now).toISOString(),
    ...(looksLikeMarkdown(text) ? { markdown: true as const } : {}),
    ...(parentId ? { parentId } : {}),
    ...(input.files.length > 0 ? { files: input.files } : {}),
  };
}

/** The links of a message text: web addresses and "www." hosts, trailing marks and unmatched ")" cut, "www." given https. */
export function findLinks(text: string): { start: number; end: number; url: string }[] {
  const out: { start: number; end: number; url: string }[] = [];
  const re = /\b(?:https?:\/\/|www\.)[^\s<>"']+/gi;
  for (let match = re.exec(text); match; match = re.exec(text)) {
    let link = match[0];
    for (;;) {
      const cut = link.replace(/[.,;:!?…]+$/, '');
      const opens = cut.split('(').length - 1;
      const closes = cut.split(')').length - 1;
      const next = cut.endsWith(')') && closes > opens ? cut.slice(0, -1) : cut;
      if (next === link) break;
      link = next;
    }
    if (/^www\.$/i.test(link) || /^https?:\/\/$/i.test(link)) continue;
    out.push({ start: match.index, end: match.index + link.length, url: /^www\./i.test(link) ? 'https://' + link : link });
  }
  return out;
}

/** A file size as the chat shows it: "512 B", "12 KB", "3,4 MB". */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1).replace('.', ',')} MB`;
}
