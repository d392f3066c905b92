/**
 * The two vCard 3.0 codecs: the file codec of the contacts view's import
 * and export (`contactsToVCard`, `parseVCards`: unfolded lines, one vCard
 * after the other, the photo read but never written) and the codec of a
 * CardDAV address book (`buildVCard`, `parseVCard`: one vCard per resource,
 * folded lines, read through the iCalendar line reader). Every written value
 * is cleared of control characters, so that no value can start a property
 * of its own; folding keeps characters whole.
 */
import { escapeText, foldLine, readContentLines, unescapeText, type ContentLine } from '../../calendar/model/icsCodec.ts';
import { contactDisplayName, contactFromAddress, emptyContact, MAX_PHOTO_CHARS, normalizeContact, type Contact, type ContactFields } from './contact.ts';

// --- writing ----------------------------------------------------------------------

/** A value written as is (addresses, numbers, dates, links): control characters dropped. */
function plain(value: string): string {
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]+/g, ' ').trim();
}

function nameLine(contact: ContactFields): string {
  return 'N:' + [contact.lastName, contact.firstName, '', contact.salutation ?? ''].map(escapeText).join(';') + ';';
}

function emailLines(contact: ContactFields): string[] {
  return contact.emails.map((address, i) => 'EMAIL;TYPE=INTERNET' + (i === 0 ? ',PREF' : '') + ':' + plain(address)).filter((line) => !line.endsWith(':'));
}

function addressLine(contact: ContactFields, value: (text: string) => string): string | undefined {
  const { street, city, postalCode, country } = contact;
  if (!street && !city && !postalCode && !country) return undefined;
  return 'ADR;TYPE=WORK:' + ['', '', street ?? '', city ?? '', '', postalCode ?? '', country ?? ''].map(value).join(';');
}

/** One text of vCard file lines (CR LF after each line), photo left out. */
export function contactsToVCard(contacts: readonly Contact[]): string {
  const lines: string[] = [];
  for (const contact of contacts) {
    const add = (prefix: string, value: string | undefined, encode: (text: string) => string = escapeText) => {
      if (value) lines.push(prefix + encode(value));
    };
    lines.push('BEGIN:VCARD', 'VERSION:3.0', nameLine(contact));
    add('FN:', contactDisplayName(contact));
    add('ORG:', contact.company);
    add('TITLE:', contact.jobTitle);
    lines.push(...emailLines(contact));
    // Numbers and links are one line each: a line break in them is a space.
    const oneLine = (text: string) => escapeText(plain(text));
    add('TEL;TYPE=WORK,VOICE:', contact.phone, oneLine);
    add('TEL;TYPE=CELL:', contact.mobile, oneLine);
    const adr = addressLine(contact, escapeText);
    if (adr) lines.push(adr);
    add('URL:', contact.website, oneLine);
    add('X-SOCIALPROFILE;TYPE=linkedin:', contact.linkedinUrl, oneLine);
    add('BDAY:', contact.birthday, plain);
    add('NOTE:', contact.notes);
    add('UID:', contact.id);
    lines.push('END:VCARD');
  }
  return lines.length ? lines.join('\r\n') + '\r\n' : '';
}

function revStamp(now: Date): string {
  return now.toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
}

/** One CardDAV resource: folded lines (75 octets at most), CR LF after each. */
export function buildVCard(uid: string, contact: ContactFields, now = new Date()): string {
  const lines = ['BEGIN:VCARD', 'VERSION:3.0', 'PRODID:-//quorvel.app//DE', 'UID:' + plain(uid)];
  const fn = [contact.firstName, contact.lastName].filter((p) => p).join(' ') || contact.company || contact.emails[0] || '';
  lines.push('FN:' + escapeText(fn), nameLine(contact));
  const add = (prefix: string, value: string | undefined, encode: (text: string) => string = escapeText) => {
    if (value) lines.push(prefix + encode(value));
  };
  add('ORG:', contact.company);
  add('TITLE:', contact.jobTitle);
  lines.push(...emailLines(contact));
  add('TEL;TYPE=WORK,VOICE:', contact.phone, plain);
  add('TEL;TYPE=CELL:', contact.mobile, plain);
  const adr = addressLine(contact, escapeText);
  if (adr) lines.push(adr);
  // A comma in a link is percent-encoded: unescaped, some readers take it for a list separator.
  add('URL:', contact.website, (text) => plain(text).replace(/,/g, '%2C'));
  add('BDAY:', contact.birthday, plain);
  add('NOTE:', contact.notes);
  lines.push('REV:' + revStamp(now), 'END:VCARD');
  return lines.map(foldLine).join('\r\n') + '\r\n';
}

// --- reading ----------------------------------------------------------------------

/** Splits a value at semicolons that are not escaped and unescapes each component. */
function components(value: string): string[] {
  const parts: string[] = [];
  let current = '';
  for (let i = 0; i < value.length; i++) {
    const c = value[i]!;
    if (c === '\\' && i + 1 < value.length) {
      current += c + value[i + 1];
      i++;
    } else if (c === ';') {
      parts.push(current);
      current = '';
    } else current += c;
  }
  parts.push(current);
  return parts.map(unescapeText);
}

function birthday(value: string): string | undefined {
  const match = /^(\d{4})-?(\d{2})-?(\d{2})/.exec(value.trim());
  return match ? `${match[1]}-${match[2]}-${match[3]}` : undefined;
}

const DATA_URL = /^data:image\/(jpeg|jpg|png|gif|webp);base64,/i;

function photo(params: string, value: string): string | undefined {
  const compact = value.replace(/\s+/g, '');
  if (DATA_URL.test(compact)) {
    const data = compact.slice(compact.indexOf(',') + 1);
    return compact.length <= MAX_PHOTO_CHARS && data.length > 20 && /^[A-Za-z0-9+/]+=*$/.test(data) ? compact : undefined;
  }
  if (!/ENCODING=B\b|ENCODING=BASE64|BASE64/.test(params)) return undefined;
  if (compact.length < 20 || compact.length > MAX_PHOTO_CHARS || !/^[A-Za-z0-9+/]+=*$/.test(compact)) return undefined;
  const type = /PNG/.test(params) ? 'image/png' : /GIF/.test(params) ? 'image/gif' : /WEBP/.test(params) ? 'image/webp' : 'image/jpeg';
  return 'data:' + type + ';base64,' + compact;
}

/** The contacts of a vCard file, normalised; unreadable lines are skipped. */
export function parseVCards(text: string): Contact[] {
  const lines = text.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n').replace(/\n[ \t]/g, '').split('\n');
  const out: Contact[] = [];
  let current: (ContactFields & { photo?: string }) | null = null;
  let formatted = '';
  for (const line of lines) {
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const head = line.slice(0, colon);
    const value = line.slice(colon + 1);
    const semi = head.indexOf(';');
    const name = (semi < 0 ? head : head.slice(0, semi)).replace(/^item\d*\./i, '').trim().toUpperCase();
    const params = semi < 0 ? '' : head.slice(semi + 1).toUpperCase();
    if (name === 'BEGIN') {
      if (value.trim().toUpperCase() === 'VCARD') {
        current = emptyContact();
        formatted = '';
      }
      continue;
    }
    if (!current) continue;
    const c: ContactFields & { photo?: string } = current;
    const parts = components(value);
    const first = (parts[0] ?? '').trim();
    switch (name) {
      case 'N':
        c.lastName = (parts[0] ?? '').trim();
        c.firstName = (parts[1] ?? '').trim();
        if (parts[3]?.trim()) c.salutation = parts[3].trim();
        break;
      case 'FN':
        formatted = unescapeText(value).trim();
        break;
      case 'ORG': {
        const org = parts.map((p) => p.trim()).filter((p) => p).join(', ');
        if (org) c.company = org;
        break;
      }
      case 'TITLE':
        if (unescapeText(value).trim()) c.jobTitle = unescapeText(value).trim();
        break;
      case 'EMAIL':
        if (value.trim()) c.emails.push(value.trim().toLowerCase());
        break;
      case 'TEL':
        if (!first) break;
        if (/CELL|MOBILE/.test(params)) c.mobile ??= first;
        else c.phone ??= first;
        break;
      case 'ADR':
        if (parts[2]?.trim()) c.street = parts[2].trim();
        if (parts[3]?.trim()) c.city = parts[3].trim();
        if (parts[5]?.trim()) c.postalCode = parts[5].trim();
        if (parts[6]?.trim()) c.country = parts[6].trim();
        break;
      case 'URL':
        if (value.trim()) c.website ??= unescapeText(value).trim();
        break;
      case 'X-SOCIALPROFILE':
        if (value.trim() && (/LINKEDIN/.test(params) || /linkedin\.com/i.test(value))) c.linkedinUrl ??= unescapeText(value).trim();
        break;
      case 'BDAY': {
        const day = birthday(value);
        if (day) c.birthday = day;
        break;
      }
      case 'NOTE':
        if (unescapeText(value).trim()) c.notes = unescapeText(value).trim();
        break;
      case 'PHOTO': {
        const found = photo(params, value);
        if (found) c.photo = found;
        break;
      }
      case 'END': {
        if (!c.firstName && !c.lastName && formatted) Object.assign(c, contactFromAddress({ name: formatted, address: '' }), { emails: c.emails });
        const contact: Contact = { ...normalizeContact(c), id: '', createdAt: '', updatedAt: '' };
        if (c.photo) contact.photo = c.photo;
        out.push(contact);
        current = null;
        break;
      }
    }
  }
  return out;
}

function param(line: ContentLine, key: string): string {
  return (line.params[key] ?? '').toLowerCase();
}

/** A CardDAV resource's contact fields and UID; LinkedIn address and photo are not read. */
export function parseVCard(text: string): ContactFields & { uid: string } {
  const lines = readContentLines(text);
  const first = (name: string) => lines.find((line) => line.name === name);
  const n = first('N') ? components(first('N')!.value) : [];
  const family = (n[0] ?? '').trim();
  const given = (n[1] ?? '').trim();
  const fn = first('FN') ? unescapeText(first('FN')!.value).trim() : '';
  const words = fn.split(/\s+/).filter((w) => w);
  const out: ContactFields & { uid: string } = {
    uid: first('UID')?.value.trim() ?? '',
    firstName: given || (!family && words.length ? words.slice(0, -1).join(' ') : ''),
    lastName: family || (!given && words.length ? words[words.length - 1]! : ''),
    emails: lines.filter((l) => l.name === 'EMAIL').map((l) => l.value.trim().toLowerCase()).filter((v) => v),
  };
  if (n[3]?.trim()) out.salutation = n[3].trim();
  const tels = lines.filter((l) => l.name === 'TEL').map((l) => ({ type: param(l, 'TYPE'), value: l.value.trim().replace(/^tel:/i, '') }));
  const mobile = tels.find((tel) => /cell|mobile/.test(tel.type));
  const phone = tels.find((tel) => tel !== mobile);
  if (mobile?.value) out.mobile = mobile.value;
  if (phone?.value) out.phone = phone.value;
  const adr = first('ADR') ? components(first('ADR')!.value).map((p) => p.trim()) : [];
  if (adr[2]) out.street = adr[2];
  if (adr[3]) out.city = adr[3];
  if (adr[5]) out.postalCode = adr[5];
  if (adr[6]) out.country = adr[6];
  const org = first('ORG') ? (components(first('ORG')!.value)[0] ?? '').trim() : '';
  if (org) out.company = org;
  const day = first('BDAY') && birthday(first('BDAY')!.value);
  if (day) out.birthday = day;
  const url = first('URL')?.value.trim();
  if (url) out.website = url;
  const title = first('TITLE') && unescapeText(first('TITLE')!.value).trim();
  if (title) out.jobTitle = title;
  const note = first('NOTE') && unescapeText(first('NOTE')!.value).trim();
  if (note) out.notes = note;
  return out;
}
