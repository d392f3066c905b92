/**
 * Which signature a mail gets, and the signature block in the editor.
 *
 * The choice for a sender address: an enforced company signature first,
 * then the address's own defaults, then those for all addresses, then the
 * company signature, then the first signature of the library. The company's
 * entries ("firma", "firma-antwort") are locked: they come from the policy
 * and are never stored in the library.
 *
 * The block is a div marked with the signature id, holding "-- ", a line
 * break and the filled signature. Every HTML that enters it is cleaned by
 * the signature rules before and after filling.
 */
import { companySignatureFor, type CompanySignature } from '../../core/companyPolicy.ts';
import { t } from '../../core/i18n.ts';
import { sanitizeSignatureHtml } from '../../core/signatureHtml.ts';
import { QUOTE_ATTR, SIGNATURE_ATTR } from '../mailHtml.ts';
import { escapeHtml } from '../text.ts';
import { fillSignature, type SignatureValues } from './fill.ts';
import {
  ALL_ADDRESSES,
  COMPANY_ID,
  COMPANY_REPLY_ID,
  DIRECTORY_FIELDS,
  type DirectoryDetails,
  type SignatureKind,
  type SignatureLibrary,
  type SignatureProfile,
} from './library.ts';
import { loadDirectoryProfile, loadSignatureLibrary, loadSignatureProfile } from './store.ts';

export interface SignatureEntry {
  id: string;
  name: string;
  html: string;
  locked?: true;
  vcard?: true;
}

/** The company signature that applies to the sender address, if any. */
export function companySignature(address: string): CompanySignature | undefined {
  return companySignatureFor(address) ?? undefined;
}

/** The company's locked entries. */
export function companyEntries(company: CompanySignature | undefined): SignatureEntry[] {
  if (!company) return [];
  const entries: SignatureEntry[] = [{ id: COMPANY_ID, name: company.name ?? t('Firmensignatur'), html: company.html, locked: true }];
  if (company.replyHtml) {
    const name = company.name ? `${company.name} – ${t('Firmensignatur (Antwort)')}` : t('Firmensignatur (Antwort)');
    entries.push({ id: COMPANY_REPLY_ID, name, html: company.replyHtml, locked: true });
  }
  return entries;
}

/** The company entries, then the library's signatures unless the company enforces its own. */
export function entriesOf(library: SignatureLibrary, company: CompanySignature | undefined): SignatureEntry[] {
  const own = company?.enforced ? [] : library.signatures.map((s) => ({ ...s }));
  return [...companyEntries(company), ...own];
}

function companyDefault(company: CompanySignature, kind: SignatureKind): string {
  return kind === 'reply' && company.replyHtml ? COMPANY_REPLY_ID : COMPANY_ID;
}

/** The signature id for a mail of this kind from this address; undefined for none. */
export function chooseSignatureId(
  library: SignatureLibrary,
  company: CompanySignature | undefined,
  address: string,
  kind: SignatureKind,
): string | undefined {
  if (company?.enforced) return companyDefault(company, kind);
  const valid = (id: string) =>
    library.signatures.some((s) => s.id === id) || (id === COMPANY_ID && !!company) || (id === COMPANY_REPLY_ID && !!company?.replyHtml);
  const levels = [library.defaults[address.trim().toLowerCase()], library.defaults[ALL_ADDRESSES]];
  const kinds: SignatureKind[] = kind === 'reply' ? ['reply', 'new'] : ['new'];
  for (const k of kinds) {
    for (const level of levels) {
      const value = level?.[k];
      if (value === null) return undefined;
      if (typeof value === 'string' && valid(value)) return value;
    }
  }
  if (company) return companyDefault(company, kind);
  return library.signatures[0]?.id;
}

/** The placeholder values for a sender: the address, "Meine Angaben", the directory, the sender's name. */
export function valuesFor(
  address: string,
  senderName: string,
  profile: SignatureProfile,
  directory: DirectoryDetails,
): SignatureValues {
  const values: SignatureValues = {};
  for (const field of DIRECTORY_FIELDS) {
    const sources = [
      field === 'email' ? address : undefined,
      (profile as DirectoryDetails)[field],
      directory[field],
      field === 'displayName' ? senderName : undefined,
    ];
    const found = sources.find((value) => typeof value === 'string' && value.trim() !== '');
    if (found !== undefined) values[field] = found.trim();
  }
  if (!values.displayName) {
    const joined = [values.firstName, values.lastName].filter(Boolean).join(' ');
    if (joined !== '') values.displayName = joined;
  }
  return values;
}

/** The values of the stored details for a sender. */
export function senderValues(address: string, senderName: string): SignatureValues {
  return valuesFor(address, senderName, loadSignatureProfile(), loadDirectoryProfile()?.profile ?? {});
}

/** The signature block around rendered HTML. */
export function signatureBlock(id: string, rendered: string): string {
  return `<div ${SIGNATURE_ATTR}="${escapeHtml(id)}">-- <br>${rendered}</div>`;
}

/**
 * An entry's HTML cleaned, filled and cleaned again; the empty text when
 * nothing is left. The first cleaning keeps link targets that are a lone
 * placeholder ("{Website}"), which are no safe address until filled; the
 * filling escapes every value and lets only http(s) websites and tel:
 * digits into link targets, and the second cleaning, with the full rules,
 * still removes a filled target that is not safe.
 */
export function renderSignature(html: string, values: SignatureValues): string {
  const clean = sanitizeSignatureHtml(html, { placeholderTargets: true });
  if (clean === '') return '';
  return sanitizeSignatureHtml(fillSignature(clean, values));
}

// --- what the views ask -------------------------------------------------------------

export function signatureEntries(address: string): SignatureEntry[] {
  return entriesOf(loadSignatureLibrary(), companySignature(address));
}

export function defaultSignatureId(address: string, kind: SignatureKind): string | undefined {
  return chooseSignatureId(loadSignatureLibrary(), companySignature(address), address, kind);
}

export function signatureById(id: string, address: string): SignatureEntry | undefined {
  const company = companySignature(address);
  if (id === COMPANY_ID || id === COMPANY_REPLY_ID) return companyEntries(company).find((entry) => entry.id === id);
  const found = loadSignatureLibrary().signatures.find((s) => s.id === id);
  return found ? { ...found } : undefined;
}

/** The signature block for a sender, or nothing when the signature is unknown or renders empty. */
export function signatureHtmlFor(id: string | undefined, address: string, senderName: string): string | undefined {
  if (!id) return undefined;
  const entry = signatureById(id, address);
  if (!entry) return undefined;
  const rendered = renderSignature(entry.html, senderValues(address, senderName));
  return rendered === '' ? undefined : signatureBlock(id, rendered);
}

// --- the block in the editor -----------------------------------------------------------

function parse(html: string): HTMLDivElement {
  const box = document.createElement('div');
  box.innerHTML = html;
  return box;
}

const BLOCK_SELECTOR = `div[${SIGNATURE_ATTR}]`;

/** The id in the first signature block; an empty text for a block without one; nothing without a block. */
export function signatureIdInHtml(html: string): string | undefined {
  return parse(html).querySelector(BLOCK_SELECTOR)?.getAttribute(SIGNATURE_ATTR) ?? undefined;
}

function isEmptyTail(node: ChildNode): boolean {
  if (node.nodeType === Node.TEXT_NODE) return (node.nodeValue ?? '').replace(/[\s\u00a0]/g, '') === '';
  if (!(node instanceof HTMLElement)) return false;
  if (node.tagName === 'BR') return true;
  if (node.tagName !== 'P' && node.tagName !== 'DIV') return false;
  return [...node.childNodes].every(
    (child) => (child instanceof HTMLElement && child.tagName === 'BR') || (child.nodeType === Node.TEXT_NODE && (child.nodeValue ?? '').replace(/[\s\u00a0]/g, '') === ''),
  ) && node.querySelectorAll('br').length <= 1;
}

/**
 * The HTML with its signature blocks replaced by this block (or removed
 * without one). Without a block in the HTML the new one goes before the
 * quote, else after the text, past its trailing empty lines.
 */
export function replaceSignatureBlock(html: string, block: string | undefined): string {
  const box = parse(html);
  const blocks = [...box.querySelectorAll(BLOCK_SELECTOR)].filter((node) => !node.parentElement?.closest(BLOCK_SELECTOR));
  const fresh = block ? parse(block).firstElementChild : null;
  if (blocks.length > 0) {
    if (fresh) blocks[0]!.replaceWith(fresh);
    else blocks[0]!.remove();
    for (const extra of blocks.slice(1)) extra.remove();
    return box.innerHTML;
  }
  if (!fresh) return html;
  const quote = box.querySelector(`div[${QUOTE_ATTR}]`);
  if (quote) {
    quote.parentNode!.insertBefore(fresh, quote);
    return box.innerHTML;
  }
  while (box.lastChild && isEmptyTail(box.lastChild)) box.lastChild.remove();
  const lines = box.childNodes.length === 0 ? '<div><br></div><div><br></div>' : '<div><br></div>';
  return box.innerHTML + lines + fresh.outerHTML;
}

/**
 * A stored draft's HTML cleaned for the editor with its signature block
 * kept: the block by the signature rules with its marker, the rest by the
 * given cleaning. So a reopened draft still knows its signature.
 */
export function cleanDraftHtml(html: string, cleanRest: (html: string) => string): string {
  const box = parse(html);
  const block = box.querySelector(BLOCK_SELECTOR);
  if (!block) return cleanRest(html);
  const id = block.getAttribute(SIGNATURE_ATTR) ?? '';
  const inner = sanitizeSignatureHtml(block.innerHTML);
  const token = 'qvlsig' + Math.random().toString(36).slice(2, 12);
  block.replaceWith(document.createTextNode(token));
  return cleanRest(box.innerHTML).replace(token, `<div ${SIGNATURE_ATTR}="${escapeHtml(id)}">${inner}</div>`);
}
