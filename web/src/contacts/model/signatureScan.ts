/**
 * `contactFromSignature`: reads the signature block at the end of a mail's
 * own text (quotes, forwarded parts and disclaimers cut off) and returns the
 * contact fields it names. Pure text analysis of one body; nothing leaves
 * the device. The body and every line are capped before the analysis and
 * every pattern is anchored or bounded, so that a huge body without line
 * breaks costs linear time. The user's own signature inside a quote is
 * recognised by the user's domains and names and skipped.
 */
import { htmlToText } from '../../core/htmlText.ts';
import { splitPersonName, type ContactFields } from './contact.ts';
import type { SignatureField } from './signature.ts';

const MAX_BODY = 200_000;
const MAX_LINE = 500;
const END = '(?![\\p{L}\\d])';

const QUOTE_SELECTOR = [
  'blockquote', '.gmail_quote', '#gmail_quote', '#divRplyFwdMsg', '.divRplyFwdMsg', '.moz-cite-prefix', '#moz-cite-prefix', '#appendonsend', '.appendonsend',
  '.mail-quote', '#mail-quote', 'hr#stopSpelling',
].join(',');

/** The text of the body above its first quote marker. */
function ownText(body: { contentType: 'html' | 'text'; content: string } | string): string {
  if (typeof body === 'string' || body.contentType === 'text') return (typeof body === 'string' ? body : body.content).slice(0, MAX_BODY);
  const doc = new DOMParser().parseFromString(body.content.slice(0, MAX_BODY * 5), 'text/html');
  const marker = doc.body.querySelector(QUOTE_SELECTOR);
  if (marker && doc.body.lastChild) {
    const range = doc.createRange();
    range.setStartBefore(marker);
    range.setEndAfter(doc.body.lastChild);
    range.deleteContents();
  }
  return htmlToText(doc.body.innerHTML).slice(0, MAX_BODY);
}

const clean = (line: string) => line.replace(/[\u200b-\u200d\u2060\ufeff]/g, '').replace(/\u00a0/g, ' ').replace(/\s+/g, ' ').trim();

const HEADER_LINE = /^(gesendet|sent|datum|date|an|to|cc|betreff|subject|envoyé|à|objet)\s*:/iu;

/** Index of the first line of quoted or forwarded history, or the number of lines. */
function quoteStart(lines: readonly string[]): number {
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    const lower = line.toLowerCase();
    if (line.startsWith('>')) return i;
    if (/^-{2,}\s*(original|ursprüngliche|forwarded|weitergeleitete)/iu.test(line)) return i;
    if (/^_{8,}/.test(line)) return i;
    if (/^(von|from|de|da|van)\s*:/i.test(line)) {
      if (line.includes('@')) return i;
      if (lines.slice(i + 1, i + 5).some((next) => HEADER_LINE.test(next))) return i;
    }
    if (/^am\s/.test(lower) && lower.includes('schrieb')) return i;
    if (/^on\s/.test(lower) && /wrote ?:?$/.test(lower)) return i;
    if (/^le\s/.test(lower) && lower.includes('a écrit')) return i;
    if (/^(on|am|le) /.test(lower) && /(wrote|schrieb|a écrit) ?:?$/.test((lower + ' ' + (lines[i + 1] ?? '').toLowerCase()).trim())) return i;
  }
  return lines.length;
}

const CLOSING = new RegExp(
  [
    '^(mit )?(freundlichen|besten|herzlichen|lieben|liebe|viele|beste|schöne|sonnige|freundliche|kollegiale) (grüße|grüsse|gruß)' + END,
    '^(mfg|vg|lg|bg)' + END,
    '^(gruß|grüße|grüsse|servus|ciao|tschüss)' + END,
    '^(best|kind|warm|many) (regards|wishes)' + END,
    '^(regards|cheers|thanks|thank you|best),?$',
    '^(cordialement|bien à vous|cordiali saluti|saluti|met vriendelijke groet)' + END,
  ].join('|'),
  'iu',
);

const DISCLAIMER = /^(diese e-?mail|diese nachricht|this e-?mail|this message|der inhalt dieser|confidential|vertraulich|disclaimer|hinweis\s*:|please consider|bitte denken sie|datenschutz|privacy)/iu;

const isProse = (line: string) => /\p{Ll}{3,}.*[.!?]$/u.test(line) || /[.!?]\s\p{Ll}/u.test(line);

/** The signature lines and whether a separator or closing formula opened them. */
function signatureLines(lines: readonly string[]): { lines: string[]; marked: boolean } {
  let start = -1;
  lines.forEach((line, i) => {
    if (line === '--' || CLOSING.test(line)) start = i;
  });
  let taken: string[];
  if (start >= 0) taken = lines.slice(start + 1);
  else {
    const tail = lines.slice(-14);
    const firstFilled = tail.findIndex((line) => line !== '');
    taken = tail.slice(Math.max(firstFilled, 0)).filter((line) => line.length <= 70 && line.split(' ').length <= 9 && !isProse(line));
  }
  const out: string[] = [];
  for (const line of taken.slice(0, 25)) {
    if (DISCLAIMER.test(line)) break;
    out.push(line);
  }
  return { lines: out, marked: start >= 0 };
}

const FREE_MAIL = new Set(['gmail', 'googlemail', 'outlook', 'hotmail', 'live', 'yahoo', 'gmx', 'web', 't-online', 'icloud', 'me', 'aol', 'freenet', 'posteo', 'mailbox', 'proton', 'protonmail']);

const LEGAL_FORM = new RegExp(
  '(?<![\\p{L}])(gmbh & co\\. kg|ggmbh|gmbh|mbh|ag|kgaa|kg|ohg|ug \\(haftungsbeschränkt\\)|gbr|e\\.k\\.|e\\.v\\.|se|partg mbb|ltd\\.|limited|inc\\.|llc|corp\\.|s\\.a\\.r\\.l\\.|s\\.a\\.|b\\.v\\.|n\\.v\\.|s\\.p\\.a\\.|sp\\. z o\\.o\\.|aps|oy|sas|sarl|srl)(?![\\p{L}])',
  'iu',
);
const REGISTER = /(amtsgericht|registergericht|handelsregister|(?<![\p{L}])hrb(?![\p{L}])|ust-?id|steuer-nr\.|steuernummer|geschäftsführer:|vorstand:|aufsichtsrat|sitz der gesellschaft|sitz:|(?<![\p{L}])vat(?![\p{L}])|registered office|company number|(?<![\p{L}])iban(?![\p{L}])|(?<![\p{L}])bic(?![\p{L}]))/iu;

const COUNTRIES: [RegExp, string][] = [
  [/^(deutschland|germany)$/i, 'Deutschland'], [/^(österreich|austria)$/i, 'Österreich'], [/^(schweiz|switzerland|suisse)$/i, 'Schweiz'],
  [/^(niederlande|nederland|netherlands)$/i, 'Niederlande'], [/^(belgien|belgium)$/i, 'Belgien'], [/^(luxemburg|luxembourg)$/i, 'Luxemburg'],
  [/^(frankreich|france)$/i, 'Frankreich'], [/^(italien|italy|italia)$/i, 'Italien'], [/^(spanien|spain)$/i, 'Spanien'], [/^(polen|poland)$/i, 'Polen'],
  [/^(dänemark|denmark)$/i, 'Dänemark'], [/^liechtenstein$/i, 'Liechtenstein'], [/^(united kingdom|uk|großbritannien)$/i, 'Großbritannien'],
  [/^(usa|united states)$/i, 'USA'],
];
const CODE_COUNTRY: Record<string, string> = { D: 'Deutschland', DE: 'Deutschland', A: 'Österreich', AT: 'Österreich', CH: 'Schweiz', FL: 'Liechtenstein', L: 'Luxemburg', LU: 'Luxemburg', NL: 'Niederlande', B: 'Belgien' };

function countryWord(text: string): string | undefined {
  const word = text.trim().replace(/[.,]+$/, '');
  return COUNTRIES.find(([pattern]) => pattern.test(word))?.[1];
}

const MOBILE_LABEL = /(?<![\p{L}])(mobiltelefon|mobilfunk|cellphone|mobile|mobil|handy|cell|mob|m)(?:\s*[.:]{1,2}\s*|\s+(?=[+(\d]))([+(]?\d[\d /().-]*\d)/iu;
const PHONE_LABEL = /(?<![\p{L}])(telefon|festnetz|direktwahl|durchwahl|zentrale|office|direct|direkt|phone|büro|tel|fon|t|p)(?:\s*[.:]{1,2}\s*|\s+(?=[+(\d]))([+(]?\d[\d /().-]*\d)/iu;
const FAX_LABEL = /(?<![\p{L}])(telefax|fax)(?![\p{L}])|(?<![\p{L}])f\s*[.:]/iu;
const BARE_NUMBER = /^(?:\+|\(0|0)[\d /().-]+$/;
const WEB = /(?:^|[\s:])((?:https?:\/\/|www\.)\S+)$/i;
const WEB_LABEL = /^(?:web|internet|homepage|website|url)\s*:\s*(\S+)$/i;
const SOCIAL = /(facebook|xing|twitter|(?<![\p{L}])x\.com|instagram|youtube|google\.|maps\.|tiktok)/iu;
const LINKEDIN = /(?:https?:\/\/)?(?:[a-z]{2,3}\.)?linkedin\.com\/in\/([A-Za-z0-9%_.-]+)/i;
const POSTAL = /^(?:([A-Z]{1,2})-)?(\d{4,5}) (\p{Lu}[\p{L}.-]*(?: [\p{L}.-]+){0,3})(?:, ?(\p{L}[\p{L} ]{1,30}))?$/u;
const STREET = /(straße|strasse|str\.|weg|allee|platz|gasse|ring|damm|ufer|chaussee|chaussée|markt|park|hof|steig|pfad|zeile|kai|graben|berg|feld|tor|wall|stieg|street|st\.|road|rd\.|avenue|ave\.|lane|rue|via|laan|straat|gracht|plein) ?\d/iu;
const HOUSE = /^\p{Lu}[\p{L}.-]*(?: [\p{L}.-]+){0,3} \d{1,4}[a-z]?(?: ?[-–] ?\d{1,4}[a-z]?)?$/u;
const TITLES = /^((?:(?:Herr|Frau|Mr\.|Mrs\.|Ms\.) )?(?:(?:Prof\.|Dr\.(?: ?(?:med|rer\. nat|phil|jur|ing)\.)?|Dipl\.-\S+|Mag\.) ?)+)/u;
const DEGREE = /, ?(M\.A\.|B\.A\.|MBA|M\.Sc\.|B\.Sc\.|LL\.M\.|PhD)$/;
const NAME_WORD = /^(?:\p{Lu}[\p{L}'-]*\.?|von|van|de|zu|der|den|ten|ter|di|da|del)$/u;
const JOB_STEMS = /(geschäftsführ|inhaber|leiter|leitung|manager|director|direktor|head of|(?<![\p{L}])(ceo|cto|cfo|coo)(?![\p{L}])|founder|gründer|berater|consultant|assistent|assistant|sachbearbeit|referent|engineer|ingenieur|entwickler|developer|partner|vorstand|prokurist|account|sales|marketing|einkauf|projekt|officer|specialist|spezialist|koordinat|teamlead|teamleiter|kundenbetreuung|kundenservice|support|steuerberater|rechtsanwalt|architekt|meister|techniker|kaufm|vertrieb|buchhalt)/iu;

const digitsOf = (text: string) => text.replace(/\D/g, '').length;
const cutNumber = (text: string) => text.replace(/[\s/().-]+$/, '').trim();

function isMobileNumber(number: string): boolean {
  const n = number.replace(/[^\d+]/g, '');
  return /^(\+49|0049|0)1[5-7]/.test(n) || /^(\+43|0043|0)6[5-9]/.test(n) || /^(\+41|0041|0)7[5-9]/.test(n) || /^(\+31|0031)6/.test(n) || /^(\+44|0044)7/.test(n);
}

function looksLikeName(piece: string): boolean {
  const text = piece.replace(TITLES, '').replace(DEGREE, '').trim();
  const words = text.split(' ');
  // Capitalised nouns of a job ("Leitung Einkauf") are no name.
  return text.length <= 50 && words.length >= 2 && words.every((w) => NAME_WORD.test(w)) && !LEGAL_FORM.test(text) && !JOB_STEMS.test(text);
}

export interface SignatureContext {
  addresses: readonly string[];
  names: readonly string[];
}

/** The contact fields a mail's signature names; an empty object when nothing reliable was found. */
export function contactFromSignature(
  body: { contentType: 'html' | 'text'; content: string } | string,
  sender: { name?: string; address: string },
  context: SignatureContext,
): Partial<ContactFields> {
  const raw = ownText(body).split(/\r\n|\r|\n/).map((line) => line.slice(0, MAX_LINE));
  const cleaned = raw.map(clean);
  const cut = quoteStart(cleaned);
  const { lines, marked } = signatureLines(cleaned.slice(0, cut));

  const senderDomain = (sender.address.split('@')[1] ?? '').toLowerCase();
  const senderName = (sender.name ?? '').trim();
  const nameSource = senderName.includes(',') ? (({ firstName, lastName }) => `${firstName} ${lastName}`)(splitPersonName(senderName)) : senderName;
  const nameWords = nameSource.toLowerCase().split(/[\s.]+/).filter((w) => w.length >= 2 && w !== 'dr' && w !== 'prof' && !w.includes('@'));
  const ownDomains = context.addresses
    .map((a) => (a.split('@')[1] ?? '').toLowerCase())
    .filter((d) => d && d !== senderDomain && !FREE_MAIL.has(d.split('.')[0]!));
  const ownLabels = ownDomains.map((d) => d.split('.')[0]!).filter((label) => /^[a-z]{4,}$/.test(label));
  const ownNames = context.names.map((n) => n.trim().toLowerCase()).filter((n) => n.length > 3 && n !== senderName.toLowerCase());

  const found: Partial<Record<SignatureField, string>> = {};
  const fill = (field: SignatureField, value: string | undefined) => {
    if (value && !found[field]) found[field] = value.trim();
  };
  const webs: string[] = [];
  let nameAt: { line: number; piece: number } | undefined;
  let postalAt: { line: number; piece: number } | undefined;
  const pieces: { line: number; text: string }[] = [];
  lines.forEach((line, lineIndex) => {
    line
      .split(/ ?[|·•▪◦●] ?|(?<=\S) [-–—] (?=\S)/u)
      .map((p) => p.trim())
      .filter((p) => p !== '')
      .forEach((text) => pieces.push({ line: lineIndex, text }));
  });

  for (const [i, { text, line }] of pieces.entries()) {
    const lower = text.toLowerCase();
    if (
      ownDomains.some((d) => lower.includes(d)) ||
      ownLabels.some((label) => new RegExp('(?<![\\p{L}])' + label + '(?![\\p{L}])', 'iu').test(text)) ||
      ownNames.some((n) => lower.includes(n))
    ) continue;
    if (/^(?:e-?mail\s*:\s*|mail\s*:\s*)?\S+@\S+\.\S+$/i.test(text) && !lower.includes('linkedin')) continue;
    if (REGISTER.test(text)) {
      const head = text.split(/[,;]/)[0]!.trim();
      if (LEGAL_FORM.test(head) && !REGISTER.test(head) && head.length <= 80) fill('company', head);
      continue;
    }
    const linkedin = LINKEDIN.exec(text);
    if (linkedin) {
      fill('linkedinUrl', 'https://www.linkedin.com/in/' + linkedin[1]!.replace(/[/.]+$/, ''));
      continue;
    }
    const mobile = MOBILE_LABEL.exec(text);
    const phoneMatch = PHONE_LABEL.exec(text);
    const phone = phoneMatch && mobile && phoneMatch.index === mobile.index ? null : phoneMatch;
    if (FAX_LABEL.test(text) && !phone) continue;
    if (mobile || phone) {
      if (mobile && digitsOf(mobile[2]!) >= 6) fill('mobile', cutNumber(mobile[2]!));
      if (phone && digitsOf(phone[2]!) >= 6) fill('phone', cutNumber(phone[2]!));
      continue;
    }
    if (BARE_NUMBER.test(text) && digitsOf(text) >= 7) {
      fill(isMobileNumber(text) ? 'mobile' : 'phone', cutNumber(text));
      continue;
    }
    const web = WEB_LABEL.exec(text)?.[1] ?? WEB.exec(text)?.[1];
    if (web) {
      if (!SOCIAL.test(web)) webs.push(web);
      continue;
    }
    const postal = text.length <= 80 ? POSTAL.exec(text) : null;
    if (postal) {
      if (!found.postalCode) {
        fill('postalCode', postal[2]);
        fill('city', postal[3]);
        fill('country', (postal[4] && countryWord(postal[4])) || (postal[1] ? CODE_COUNTRY[postal[1]] : undefined));
        postalAt = { line, piece: i };
      }
      continue;
    }
    const country = countryWord(text);
    if (country) {
      fill('country', country);
      continue;
    }
    if (text.length <= 60 && STREET.test(text) && !/postfach|p\.? ?o\.? box/i.test(text)) {
      const comma = text.indexOf(',');
      const rest = comma >= 0 ? POSTAL.exec(text.slice(comma + 1).trim()) : null;
      if (rest && !found.postalCode) {
        fill('street', text.slice(0, comma));
        fill('postalCode', rest[2]);
        fill('city', rest[3]);
        fill('country', (rest[4] && countryWord(rest[4])) || (rest[1] ? CODE_COUNTRY[rest[1]] : undefined));
        postalAt = { line, piece: i };
      } else fill('street', text);
      continue;
    }
    if (LEGAL_FORM.test(text) && text.length <= 80 && !text.includes(':')) {
      fill('company', text);
      continue;
    }
    if (!nameAt && !/[\d@:]/.test(text)) {
      const words = lower.split(/[\s,]+/);
      const isName = nameWords.length > 0 ? nameWords.every((w) => words.includes(w) || words.includes(w + ',')) : looksLikeName(text);
      if (isName) {
        nameAt = { line, piece: i };
        const titles = TITLES.exec(text)?.[1]?.trim();
        if (titles && /(Prof\.|Dr\.|Dipl\.-|Mag\.)/.test(titles)) fill('salutation', titles);
        if (nameWords.length === 0) {
          const rest = text.slice(titles && /(Prof\.|Dr\.|Dipl\.-|Mag\.)/.test(titles) ? titles.length : 0).replace(DEGREE, '').trim();
          const split = splitPersonName(rest.replace(/,/g, ' '));
          fill('firstName', split.firstName);
          fill('lastName', split.lastName);
        }
      }
    }
  }

  if (!found.street && postalAt && postalAt.piece > 0) {
    const before = pieces[postalAt.piece - 1]!.text;
    if (HOUSE.test(before)) fill('street', before);
  }

  const jobCandidate = (text: string) =>
    !/[\d@:]/.test(text) && !WEB.test(text) && !LEGAL_FORM.test(text) && !countryWord(text) && !CLOSING.test(text) && !REGISTER.test(text) &&
    text.length <= 60 && text.split(' ').length <= 8 && text !== found.company && !looksLikeName(text);
  const afterName = nameAt ? pieces[nameAt.piece + 1] : undefined;
  if (afterName && afterName.line - pieces[nameAt!.piece]!.line <= 1 && jobCandidate(afterName.text)) fill('jobTitle', afterName.text);
  else fill('jobTitle', pieces.find((p, i) => i !== nameAt?.piece && jobCandidate(p.text) && JOB_STEMS.test(p.text))?.text);

  if (!found.country && (found.postalCode || found.phone || found.mobile)) {
    const number = (found.phone ?? found.mobile ?? '').replace(/[^\d+]/g, '');
    if (/^(\+49|0049)/.test(number)) found.country = 'Deutschland';
    else if (/^(\+43|0043)/.test(number)) found.country = 'Österreich';
    else if (/^(\+41|0041)/.test(number) && found.postalCode) found.country = 'Schweiz';
    else if (found.postalCode) {
      const tld = senderDomain.split('.').pop();
      const size = found.postalCode.length;
      if (tld === 'de' && size === 5) found.country = 'Deutschland';
      else if (tld === 'at' && size === 4) found.country = 'Österreich';
      else if (tld === 'ch' && size === 4) found.country = 'Schweiz';
    }
  }

  const evidence = [found.phone || found.mobile, found.postalCode, found.company, webs[0], found.linkedinUrl].filter((v) => v).length;
  if (!marked && evidence < 2) return {};

  const domain = senderDomain.replace(/^mail\./, '');
  const website = (domain && webs.find((w) => w.toLowerCase().includes(domain))) || webs[0];
  if (website) found.website = website.replace(/^https?:\/\//i, '').replace(/\/+$/, '');
  return found as Partial<ContactFields>;
}
