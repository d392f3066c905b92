/**
 * Changes of a stored iCalendar resource in place. An edit of a CalDAV
 * event rewrites only the properties the edit touched, taken from the
 * program's own writer, and keeps every other line of the stored resource:
 * the organizer, alarms it did not change, URLs, attachments, X-properties,
 * and the parameters (PARTSTAT, CN, ROLE …) of attendees who stay. SEQUENCE
 * goes up by one, as a changed event must tell the other participants.
 *
 * It works on unfolded content lines of the master VEVENT (the one without
 * RECURRENCE-ID) and folds the result again.
 */
import { buildIcsEvent, foldLine, readContentLines, type ContentLine } from '../../calendar/model/icsCodec.ts';
import type { EventDraft, Person } from '../../calendar/model/types.ts';

/** Properties each field of a draft writes. */
const FIELD_PROPS: Record<string, readonly string[]> = {
  subject: ['SUMMARY'],
  start: ['DTSTART', 'DURATION'],
  end: ['DTEND', 'DURATION'],
  isAllDay: ['DTSTART', 'DTEND', 'DURATION'],
  location: ['LOCATION'],
  body: ['DESCRIPTION'],
  showAs: ['TRANSP'],
  isPrivate: ['CLASS'],
  categories: ['CATEGORIES'],
};

function unfold(text: string): string[] {
  return text
    .replace(/\r?\n[ \t]/g, '')
    .split(/\r?\n|\r/)
    .filter((line) => line.trim() !== '');
}

function nameOf(line: string): string {
  return (readContentLines(line)[0]?.name ?? '').toUpperCase();
}

function addressOf(line: ContentLine | undefined): string {
  return (line?.value ?? '').replace(/^mailto:/i, '').trim().toLowerCase();
}

/** The [start, end) line range of the master VEVENT's own properties and the end of the VEVENT. */
function masterRange(lines: string[]): { from: number; to: number } | null {
  for (let i = 0; i < lines.length; i++) {
    if (lines[i]!.trim().toUpperCase() !== 'BEGIN:VEVENT') continue;
    let end = i + 1;
    let depth = 0;
    let recurrence = false;
    for (; end < lines.length; end++) {
      const upper = lines[end]!.trim().toUpperCase();
      if (upper.startsWith('BEGIN:')) depth++;
      else if (upper.startsWith('END:')) {
        if (depth === 0) break;
        depth--;
      } else if (depth === 0 && nameOf(lines[end]!) === 'RECURRENCE-ID') recurrence = true;
    }
    if (!recurrence) return { from: i + 1, to: end };
    i = end;
  }
  return null;
}

/** The stored resource with the patched fields of `data` rewritten, SEQUENCE raised. */
export function patchIcsEvent(stored: string, uid: string, data: EventDraft, patch: Partial<EventDraft>, organizer: Person): string | null {
  const lines = unfold(stored);
  const range = masterRange(lines);
  if (!range) return null;
  const fresh = unfold(buildIcsEvent(uid, data, organizer));
  const freshRange = masterRange(fresh);
  if (!freshRange) return null;
  const freshLines = fresh.slice(freshRange.from, freshRange.to);

  const replaced = new Set<string>(['DTSTAMP', 'SEQUENCE']);
  for (const [field, props] of Object.entries(FIELD_PROPS)) if (field in patch) for (const prop of props) replaced.add(prop);
  const attendeesChanged = 'attendees' in patch || 'optionalAttendees' in patch || 'rooms' in patch;
  const alarmChanged = 'reminderMinutes' in patch;

  // The own properties and nested components (alarms) of the stored master.
  const own: string[] = [];
  const nested: string[][] = [];
  let depth = 0;
  for (const line of lines.slice(range.from, range.to)) {
    const upper = line.trim().toUpperCase();
    if (upper.startsWith('BEGIN:')) {
      if (depth === 0) nested.push([]);
      depth++;
    }
    if (depth > 0) nested[nested.length - 1]!.push(line);
    else own.push(line);
    if (upper.startsWith('END:') && depth > 0) depth--;
  }

  const sequence = Number(readContentLines(own.find((line) => nameOf(line) === 'SEQUENCE') ?? '')[0]?.value ?? '0');
  const storedAttendees = new Map<string, string>();
  for (const line of own) if (nameOf(line) === 'ATTENDEE') storedAttendees.set(addressOf(readContentLines(line)[0]), line);

  const kept = own.filter((line) => {
    const name = nameOf(line);
    if (replaced.has(name)) return false;
    if (attendeesChanged && name === 'ATTENDEE') return false;
    return true;
  });
  const added: string[] = [];
  for (const line of freshLines) {
    const name = nameOf(line);
    if (name === 'DTSTAMP' || (replaced.has(name) && name !== 'SEQUENCE')) added.push(line);
    else if (attendeesChanged && name === 'ATTENDEE') {
      // An attendee who stays keeps the stored line with its answer and parameters.
      added.push(storedAttendees.get(addressOf(readContentLines(line)[0])) ?? line);
    } else if (attendeesChanged && name === 'ORGANIZER' && !own.some((item) => nameOf(item) === 'ORGANIZER')) added.push(line);
  }
  added.push('SEQUENCE:' + ((Number.isFinite(sequence) ? sequence : 0) + 1));

  let components = nested;
  if (alarmChanged) {
    components = nested.filter((block) => block[0]!.trim().toUpperCase() !== 'BEGIN:VALARM');
    const freshAlarm: string[] = [];
    let inAlarm = false;
    for (const line of freshLines) {
      const upper = line.trim().toUpperCase();
      if (upper === 'BEGIN:VALARM') inAlarm = true;
      if (inAlarm) freshAlarm.push(line);
      if (upper === 'END:VALARM') inAlarm = false;
    }
    if (freshAlarm.length > 0) components.push(freshAlarm);
  }

  const out = [...lines.slice(0, range.from), ...kept, ...added, ...components.flat(), ...lines.slice(range.to)];
  return out.map(foldLine).join('\r\n') + '\r\n';
}
