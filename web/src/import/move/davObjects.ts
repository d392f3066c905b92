/**
 * The single calendar and address-book objects a mailbox move uploads: the
 * splitting of exported iCalendar and vCard files into one object per UID,
 * the file names the objects get on the server, and the files the user gets
 * where the new provider has no CalDAV or CardDAV (one merged calendar with
 * each time zone once, or the vCards one after another).
 *
 * Invitations are never sent from here: every ORGANIZER and ATTENDEE line
 * that passes through carries SCHEDULE-AGENT=CLIENT (RFC 6638), so the
 * target server schedules nothing, and RSVP=TRUE becomes RSVP=FALSE.
 *
 * Everything works on unfolded content lines and folds again on output;
 * line ends are always CR LF.
 */
import { foldLine, uidDomain, unescapeText } from '../../calendar/model/icsCodec.ts';
import { markText, t } from '../../core/i18n.ts';

/** One iCalendar or vCard object with the uid it is stored under. */
export interface DavObject {
  uid: string;
  /** One VCALENDAR or VCARD text, CR LF line ends. */
  data: string;
  /** Shown in error lists. */
  label: string;
}

export const MOVE_PRODID = 'PRODID:-//quorvel.app//Umzug//DE';
export const TEXT_UNTITLED = markText('(ohne Titel)');
const CRLF = '\r\n';
const COMPONENTS = new Set(['VEVENT', 'VTODO', 'VJOURNAL', 'VTIMEZONE']);

/** 32-bit FNV-1a over UTF-16 code units, as 8 hex digits. */
export function fnv1a(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

/** The file name of an object on the server: safe characters only, long uids cut and made unique by their hash. */
export function objectFileName(uid: string, extension: 'ics' | 'vcf'): string {
  let name = uid.replace(/[^A-Za-z0-9._@-]/g, '_');
  if (name.length > 80) name = name.slice(0, 60) + '-' + fnv1a(uid);
  return name + '.' + extension;
}

/** The name of a collection's file for the user: letters, digits, "_" and "-", blanks as "-". */
export function collectionFileName(name: string, extension: 'ics' | 'vcf'): string {
  const clean = name
    .replace(/[^\p{L}\p{N} _-]/gu, '')
    .trim()
    .replace(/ +/g, '-');
  return (clean || 'umzug') + '.' + extension;
}

function unfoldedLines(text: string): string[] {
  return text
    .replace(/\r?\n[ \t]/g, '')
    .split(/\r?\n|\r/)
    .filter((line) => line.trim() !== '');
}

/** The property name of a content line, upper-case, without a group prefix. */
function propertyName(line: string): string {
  const head = /^[^;:]*/.exec(line)![0];
  return head.slice(head.indexOf('.') + 1).trim().toUpperCase();
}

/** Where a content line's value begins: the first ":" outside double quotes (-1 for none). */
function valueStart(line: string): number {
  let quoted = false;
  for (let i = 0; i < line.length; i++) {
    const char = line[i];
    if (char === '"') quoted = !quoted;
    else if (char === ':' && !quoted) return i;
  }
  return -1;
}

function valueOf(line: string): string {
  const at = valueStart(line);
  return at < 0 ? '' : line.slice(at + 1);
}

/** An ORGANIZER or ATTENDEE line that tells the server to schedule nothing. */
export function clientScheduled(line: string): string {
  const at = valueStart(line);
  if (at < 0) return line;
  const params = line
    .slice(0, at)
    .split(/;(?=(?:[^"]*"[^"]*")*[^"]*$)/)
    .filter((part, i) => i === 0 || !/^SCHEDULE-AGENT=/i.test(part))
    .map((part) => part.replace(/^RSVP=TRUE$/i, 'RSVP=FALSE'));
  return params.join(';') + ';SCHEDULE-AGENT=CLIENT' + line.slice(at);
}

function calendarText(lines: readonly string[]): string {
  return lines.map(foldLine).join(CRLF) + CRLF;
}

interface Block {
  name: string;
  lines: string[];
}

/** The VEVENT, VTODO, VJOURNAL and VTIMEZONE blocks of a text, nested blocks kept inside their parent. */
function componentBlocks(lines: readonly string[]): Block[] {
  const blocks: Block[] = [];
  let current: Block | undefined;
  let depth = 0;
  for (const line of lines) {
    const name = propertyName(line);
    const value = valueOf(line).trim().toUpperCase();
    if (!current) {
      if (name === 'BEGIN' && COMPONENTS.has(value)) {
        current = { name: value, lines: [line] };
        depth = 1;
      }
      continue;
    }
    current.lines.push(line);
    if (name === 'BEGIN') depth++;
    else if (name === 'END' && --depth === 0) {
      blocks.push(current);
      current = undefined;
    }
  }
  return blocks;
}

/** The value of a property at the block's own level (not inside a nested block). */
function ownProperty(block: Block, property: string): string | undefined {
  let depth = 0;
  for (const line of block.lines) {
    const name = propertyName(line);
    if (name === 'BEGIN') depth++;
    else if (name === 'END') depth--;
    else if (depth === 1 && name === property) return valueOf(line);
  }
  return undefined;
}

function referencesZone(lines: readonly string[], tzid: string): boolean {
  return lines.some((line) => line.includes('TZID=' + tzid + ';') || line.includes('TZID=' + tzid + ':') || line.includes('TZID="' + tzid + '"'));
}

function labelOf(summary: string | undefined): string {
  const text = summary === undefined ? '' : unescapeText(summary).replace(/\s*\n\s*/g, ' ').trim();
  return text || t(TEXT_UNTITLED);
}

/** An exported calendar as one object per UID, each with the time zones it names. */
export function splitIcs(text: string): DavObject[] {
  const blocks = componentBlocks(unfoldedLines(text));
  const zones = new Map<string, string[]>();
  const groups = new Map<string, string[][]>();
  for (const block of blocks) {
    if (block.name === 'VTIMEZONE') {
      const tzid = ownProperty(block, 'TZID')?.trim();
      if (tzid && !zones.has(tzid)) zones.set(tzid, block.lines);
      continue;
    }
    let lines = block.lines.map((line) => (/^(ORGANIZER|ATTENDEE)$/.test(propertyName(line)) ? clientScheduled(line) : line));
    let uid = ownProperty(block, 'UID')?.trim();
    if (!uid) {
      uid = 'import-' + (groups.size + 1) + '@' + uidDomain;
      lines = [lines[0]!, 'UID:' + uid, ...lines.slice(1)];
    }
    const group = groups.get(uid) ?? [];
    group.push(lines);
    groups.set(uid, group);
  }
  return [...groups].map(([uid, components]) => {
    const body = components.flat();
    const usedZones = [...zones].filter(([tzid]) => referencesZone(body, tzid)).flatMap(([, lines]) => lines);
    const summary = body.find((line) => propertyName(line) === 'SUMMARY');
    return {
      uid,
      data: calendarText(['BEGIN:VCALENDAR', 'VERSION:2.0', MOVE_PRODID, ...usedZones, ...body, 'END:VCALENDAR']),
      label: labelOf(summary === undefined ? undefined : valueOf(summary)),
    };
  });
}

/** An exported address book as one object per vCard; a card without UID gets one made from its content. */
export function splitVCards(text: string): DavObject[] {
  const cards = text.match(/BEGIN:VCARD\b[\s\S]*?END:VCARD[^\S\r\n]*/gi) ?? [];
  return cards.map((card, index) => {
    let lines = card.split(/\r?\n|\r/).filter((line) => line.trim() !== '');
    const unfolded = unfoldedLines(card);
    const uidLine = unfolded.find((line) => propertyName(line) === 'UID');
    let uid = uidLine ? valueOf(uidLine).trim() : '';
    if (!uid) {
      uid = 'import-' + (index + 1) + '-' + fnv1a(unfolded.join(CRLF)) + '@' + uidDomain;
      lines = [...lines.slice(0, -1), 'UID:' + uid, lines[lines.length - 1]!];
    }
    const fn = unfolded.find((line) => propertyName(line) === 'FN');
    const label = fn ? unescapeText(valueOf(fn)).trim() : '';
    return { uid, data: lines.join(CRLF) + CRLF, label: label || uid };
  });
}

/**
 * One calendar file of many objects, for importing in a webmail: each
 * object's components, and every time zone once (the first of each TZID).
 */
export function mergeCalendarFile(objects: readonly DavObject[]): string {
  const zones = new Map<string, string[]>();
  const components: string[] = [];
  for (const object of objects) {
    const lines = unfoldedLines(object.data).filter((line) => {
      const name = propertyName(line);
      const value = valueOf(line).trim().toUpperCase();
      return !((name === 'BEGIN' || name === 'END') && value === 'VCALENDAR');
    });
    // the calendar's own header lines, up to its first component
    while (lines.length > 0 && ['VERSION', 'PRODID', 'CALSCALE', 'METHOD'].includes(propertyName(lines[0]!))) lines.shift();
    for (const block of componentBlocks(lines)) {
      if (block.name === 'VTIMEZONE') {
        const tzid = ownProperty(block, 'TZID')?.trim() ?? '';
        if (!zones.has(tzid)) zones.set(tzid, block.lines);
      } else {
        components.push(...block.lines);
      }
    }
  }
  return calendarText(['BEGIN:VCALENDAR', 'VERSION:2.0', MOVE_PRODID, 'CALSCALE:GREGORIAN', ...[...zones.values()].flat(), ...components, 'END:VCALENDAR']);
}

/** The vCards of an address book one after another, for importing in a webmail. */
export function mergeVCardFile(objects: readonly DavObject[]): string {
  return objects.map((object) => (object.data.endsWith(CRLF) ? object.data : object.data + CRLF)).join('');
}
