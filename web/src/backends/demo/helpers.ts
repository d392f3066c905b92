/**
 * Small header and text helpers the demo back-end needs to fill its rows and
 * bodies like a real back-end: the bulk-mail header signals, HTML to plain
 * text and the team-notes text (the mailing-service table here knows only
 * the demo's own service), plus the IMAP back-end's authentication summary
 * and unsubscribe links.
 */
import type { ClassSignals } from '../../store/types.ts';

export type HeaderLookup = (name: string) => string | undefined;

// The authentication summary and the unsubscribe ways are the IMAP back-end's own.
export { summarizeAuthResults, unsubscribeInfo } from '../imap/helpers.ts';

const MAILING_SERVICES: readonly { name: string; domains: readonly string[] }[] = [
  { name: 'CleverReach', domains: ['cleverreach.com', 'crsend.com'] },
];

function domainOf(text: string): string {
  const at = text.lastIndexOf('@');
  const rest = (at >= 0 ? text.slice(at + 1) : text).replace(/[<>\s]/g, '');
  try {
    return rest.includes('/') ? new URL(rest).hostname.toLowerCase() : rest.toLowerCase();
  } catch {
    return rest.toLowerCase();
  }
}

function serviceOf(domain: string): string | undefined {
  return MAILING_SERVICES.find((service) =>
    service.domains.some((known) => domain === known || domain.endsWith('.' + known)),
  )?.name;
}

/** The bulk-mail evidence in a mail's headers. */
export function headerSignals(lookup: HeaderLookup): ClassSignals {
  const signals: ClassSignals = {};
  const unsubscribe = lookup('List-Unsubscribe');
  const links = unsubscribe ? [...unsubscribe.matchAll(/<([^>]*)>/g)].map((match) => (match[1] ?? '').trim()) : [];
  if (links.length > 0) {
    signals.unsub = true;
    if (/List-Unsubscribe=One-Click/i.test(lookup('List-Unsubscribe-Post') ?? '') && links.some((link) => /^https:/i.test(link))) {
      signals.oneClick = true;
    }
  }
  const listId = lookup('List-Id');
  if (listId) signals.listId = listId;
  const precedence = lookup('Precedence')?.trim().toLowerCase();
  if (precedence === 'bulk' || precedence === 'list' || precedence === 'junk') signals.precedence = precedence;
  const auto = lookup('Auto-Submitted')?.trim().toLowerCase();
  if (auto && auto !== 'no') signals.auto = true;
  const feedback = lookup('Feedback-ID');
  if (feedback) signals.feedbackId = feedback;
  const returnPath = lookup('Return-Path');
  const web = links.find((link) => /^https?:/i.test(link));
  const esp = (returnPath && serviceOf(domainOf(returnPath))) || (web && serviceOf(domainOf(web)));
  if (esp) signals.esp = esp;
  return signals;
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };

/** The readable text of an HTML body (no scripts, styles or tags; entities decoded). */
export function htmlToText(html: string): string {
  return html
    .replace(/<(script|style|head)\b[\s\S]*?<\/\1\s*>/gi, ' ')
    .replace(/<br\s*\/?>|<\/(p|div|tr|li|h[1-6])\s*>/gi, '\n')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name: string) => {
      if (name.startsWith('#x') || name.startsWith('#X')) return String.fromCodePoint(parseInt(name.slice(2), 16));
      if (name.startsWith('#')) return String.fromCodePoint(parseInt(name.slice(1), 10));
      return ENTITIES[name.toLowerCase()] ?? whole;
    });
}

// --- team notes -----------------------------------------------------------------------

export { readTeamNotes, serializeTeamNotes as writeTeamNotes, type TeamNote, type TeamNotesRead } from '../../store/teamNotes.ts';
