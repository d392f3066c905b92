/**
 * Text in and out of Microsoft Teams: the small Markdown the composer
 * writes turned into Teams HTML, plain text escaped for an HTML body, Teams
 * HTML read back as plain text (attachment tags, emoji images and foreign
 * pictures handled the way the chat list shows them), reaction types as
 * emoji and Graph presences as the chat view's status words. Pure functions,
 * so the client and the channel functions share them without state.
 */
import { chatHtmlToPlain } from '../providers/common.ts';

const escapeHtml = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** Plain text for an HTML body: "&", "<" and ">" escaped, line breaks as "<br>". */
export function escapeChatText(text: string): string {
  return escapeHtml(text).replace(/\r?\n/g, '<br>');
}

/**
 * The composer's Markdown as Teams HTML: **bold**, _italic_ (at the start or
 * after white space), `code`, [text](https://…) links and line breaks. The
 * text is escaped first, so nothing the user typed becomes a tag of its own.
 */
export function chatMarkdownToHtml(markdown: string): string {
  return escapeHtml(markdown)
    .replace(/\[([^\]\n]+)\]\((https?:\/\/[^\s)"]+)\)/g, (_all, label: string, href: string) => `<a href="${href.replace(/"/g, '&quot;')}">${label}</a>`)
    .replace(/\*\*([^*\n]+)\*\*/g, '<b>$1</b>')
    .replace(/(^|\s)_([^_\n]+)_/g, '$1<i>$2</i>')
    .replace(/`([^`\n]+)`/g, '<code>$1</code>')
    .replace(/\r?\n/g, '<br>');
}

/** The HTML body of a message: Markdown converted, else the text escaped. */
export function chatBodyHtml(text: string, markdown: boolean): string {
  return markdown ? chatMarkdownToHtml(text) : escapeChatText(text);
}

const EMOJI_SCHEMA = /itemtype="http:\/\/schema\.skype\.com\/Emoji"/i;
const ALT = /\balt="([^"]*)"/i;
const SRC = /\bsrc="([^"]*)"/i;

/** Whether an img tag is a Teams emoji (they refer to the Skype emoji schema). */
export function isEmojiImage(tag: string): boolean {
  return EMOJI_SCHEMA.test(tag);
}

/** The src of an img tag with "&amp;" decoded; "" when there is none. */
export function imageSource(tag: string): string {
  return (SRC.exec(tag)?.[1] ?? '').replace(/&amp;/g, '&');
}

/** Every img tag of an HTML body. */
export function imageTags(html: string): string[] {
  return html.match(/<img\b[^>]*>/gi) ?? [];
}

const altOf = (tag: string) => ALT.exec(tag)?.[1] ?? '';

/**
 * A Teams HTML body cleaned for display: attachment tags removed, emoji
 * images and emoji tags replaced by their alt text, other images replaced
 * by `imageText` (removed by default).
 */
export function cleanTeamsHtml(html: string, imageText = ''): string {
  return html
    .replace(/<attachment\b[^>]*>(?:\s*<\/attachment>)?/gi, '')
    .replace(/<emoji\b[^>]*>(?:[^<]*<\/emoji>)?/gi, (tag) => altOf(tag))
    .replace(/<img\b[^>]*>/gi, (tag) => (isEmojiImage(tag) ? altOf(tag) : imageText));
}

/** The plain text of a Teams HTML body. */
export function teamsHtmlToPlain(html: string, imageText = ''): string {
  return chatHtmlToPlain(cleanTeamsHtml(html, imageText));
}

export const TEAMS_REACTIONS: Readonly<Record<string, string>> = {
  like: '👍',
  heart: '❤️',
  laugh: '😆',
  surprised: '😮',
  sad: '😢',
  angry: '😡',
};

const PICTOGRAPHIC = /^\p{Extended_Pictographic}/u;

/** The emoji a Graph reaction shows: its pictographic displayName, else its type's emoji, else the type. */
export function reactionEmoji(reaction: { reactionType?: string; displayName?: string }): string {
  const name = reaction.displayName?.trim() ?? '';
  if (name !== '' && PICTOGRAPHIC.test(name)) return name;
  const type = reaction.reactionType ?? '';
  return TEAMS_REACTIONS[type] ?? type;
}

const ACTIVITY_WORDS: readonly [string[], string][] = [
  [['OutOfOffice'], 'OutOfOffice'],
  [['Presenting'], 'presenting'],
  [['InACall', 'InAConferenceCall'], 'call'],
  [['InAMeeting'], 'meeting'],
];
const AVAILABILITY_WORDS: readonly [string[], string][] = [
  [['Available', 'AvailableIdle'], 'active'],
  [['Busy', 'BusyIdle'], 'busy'],
  [['DoNotDisturb'], 'DoNotDisturb'],
  [['BeRightBack', 'Away'], 'inactive'],
];

/** The chat view's status word of a Graph presence; the activity decides first. */
export function presenceWord(activity?: string, availability?: string): string | undefined {
  for (const [names, word] of ACTIVITY_WORDS) if (activity && names.includes(activity)) return word;
  for (const [names, word] of AVAILABILITY_WORDS) if (availability && names.includes(availability)) return word;
  return undefined;
}
