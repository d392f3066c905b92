/**
 * View queries: the filters of inbox sections and saved views. A query is
 * the search language plus a few "ist:" words (VIP, team, calendar,
 * invoices, newsletters, contacts, direct mail, assigned) and "domain:".
 * Alternatives are joined by " oder ", " or " or " | "; a leading "-"
 * negates a token. Domains are compared as plain text (the domain itself
 * and its subdomains), never compiled into a pattern.
 *
 * The assignment test of shared mailboxes is not known here: the caller
 * passes `isAssignedToMe` in the context (absent: no mail is assigned).
 */
import { BARE_KEYWORD, isEmptyQuery, messageMatchesQuery, parseSearchQuery, tokenize, type SearchContext } from '../store/searchQuery.ts';
import type { MailMessage } from '../store/types.ts';
import { AD_LIKE, isAdClass, isBulkSenderAddress, type MailClass, type MailClassName } from './classify.ts';

export interface ViewQueryContext {
  /** Own and shared addresses, lower case. */
  me: ReadonlySet<string>;
  contacts: ReadonlySet<string>;
  isVip(address: string): boolean;
  classify(message: MailMessage): MailClass;
  /** The user's own class for a sender, when decided. */
  userClass?(address: string): MailClassName | 'ok' | undefined;
  /** Shared mailboxes: assigned to the user and not done. */
  isAssignedToMe?(message: MailMessage): boolean;
  search?: SearchContext;
}

export type ViewPredicate = (message: MailMessage, context: ViewQueryContext) => boolean;

function lower(text: string | undefined | null): string {
  return typeof text === 'string' ? text.trim().toLowerCase() : '';
}

function domainOf(address: string): string {
  const at = address.indexOf('@');
  return at < 0 ? '' : address.slice(at + 1);
}

const NEWSLETTER_NAME = /newsletter|news|angebot|aktion|update|wochenrückblick|digest|magazin|webinar|sale/i;

export function isNewsletterLike(message: MailMessage, context: ViewQueryContext): boolean {
  const sender = lower(message.from?.address);
  const own = context.userClass?.(sender);
  if (own !== undefined) return own !== 'ok' && AD_LIKE.has(own);
  if (AD_LIKE.has(context.classify(message).cls)) return true;
  return isBulkSenderAddress(sender) || NEWSLETTER_NAME.test(message.from?.name ?? '');
}

const INVITE_WORDS = [
  'einladung', 'aktualisierte einladung', 'geänderte einladung', 'invitation', 'updated invitation', 'angenommen', 'zugesagt',
  'abgelehnt', 'abgesagt', 'mit vorbehalt', 'vorläufig', 'accepted', 'declined', 'tentative', 'tentatively accepted', 'canceled',
  'cancelled', 'absage', 'terminabsage',
];

function isCalendarMail(message: MailMessage): boolean {
  const subject = lower(message.subject);
  const invite = INVITE_WORDS.some((word) => {
    if (!subject.startsWith(word)) return false;
    const rest = subject.slice(word.length);
    return /^ ?[:–-]/.test(rest) || rest.startsWith(' (');
  });
  if (invite) return true;
  const sender = lower(message.from?.address);
  const at = sender.indexOf('@');
  if (sender === 'calendar-notification@google.com' || sender === 'no-reply@calendly.com') return true;
  return at >= 0 && (domainOf(sender).startsWith('calendar.') || sender.slice(0, at).includes('calendar'));
}

const INVOICE_WORDS = ['rechnung', 'invoice', 'faktura', 'quittung', 'receipt', 'beleg', 'zahlungserinnerung', 'gutschrift', 'abrechnung'];

const WORD_PREDICATES: readonly [readonly string[], ViewPredicate][] = [
  [['ist:vip', 'is:vip', 'ist:wichtig', 'is:important'], (m, c) => c.isVip(lower(m.from?.address))],
  [
    ['ist:team', 'is:team', 'ist:kollege', 'ist:kollegen', 'is:colleague'],
    (m, c) => {
      const sender = lower(m.from?.address);
      const domain = domainOf(sender);
      if (sender === '' || c.me.has(sender) || domain === '' || isNewsletterLike(m, c)) return false;
      return [...c.me].some((own) => domainOf(own) === domain);
    },
  ],
  [['ist:zugewiesen', 'is:assigned', 'zugewiesen:mir', 'assigned:me'], (m, c) => c.isAssignedToMe?.(m) === true],
  [['ist:kalender', 'is:calendar', 'ist:einladung', 'is:invite'], (m) => isCalendarMail(m)],
  [['ist:rechnung', 'is:invoice'], (m) => INVOICE_WORDS.some((word) => lower(m.subject).includes(word))],
  [['ist:newsletter', 'is:newsletter', 'ist:automatisch', 'is:automated'], (m, c) => isNewsletterLike(m, c)],
  [['ist:werbung', 'is:werbung', 'is:promotion', 'is:promotions', 'ist:reklame'], (m, c) => isAdClass(c.classify(m))],
  [['ist:kontakt', 'is:contact'], (m, c) => c.contacts.has(lower(m.from?.address))],
  [
    ['nur:mich', 'to:me-only', 'ist:direkt', 'is:direct'],
    (m, c) => {
      const recipients = [...(m.to ?? []), ...(m.cc ?? [])];
      return recipients.length === 1 && c.me.has(lower(recipients[0]!.address)) && !isNewsletterLike(m, c);
    },
  ],
];

const BY_WORD = new Map<string, ViewPredicate>(WORD_PREDICATES.flatMap(([words, p]) => words.map((w) => [w, p] as const)));

function domainPredicate(token: string): ViewPredicate | undefined {
  const m = /^(?:domain|domäne|domaene):(.*)$/i.exec(token);
  if (!m) return undefined;
  let domain = m[1]!.replace(/"/g, '').trim().toLowerCase();
  if (domain.startsWith('@')) domain = domain.slice(1);
  if (domain === '') return undefined;
  return (message) => {
    const sender = domainOf(lower(message.from?.address));
    return sender === domain || sender.endsWith('.' + domain);
  };
}

function compileAlternative(text: string, now: Date): ViewPredicate[] {
  const predicates: ViewPredicate[] = [];
  const plain: string[] = [];
  for (const raw of tokenize(text)) {
    const negated = raw.length > 1 && raw.startsWith('-');
    const token = negated ? raw.slice(1) : raw;
    // A keyword without a value ("von:", "domain:") filters nothing.
    if (BARE_KEYWORD.test(token.toLowerCase())) continue;
    let predicate = BY_WORD.get(token.toLowerCase()) ?? domainPredicate(token);
    if (!predicate && negated) {
      const query = parseSearchQuery(token, now);
      if (!isEmptyQuery(query)) predicate = (m, c) => messageMatchesQuery(m, query, c.search);
    }
    if (!predicate) {
      plain.push(raw);
      continue;
    }
    const p = predicate;
    predicates.push(negated ? (m, c) => !p(m, c) : p);
  }
  if (plain.length > 0) {
    const query = parseSearchQuery(plain.join(' '), now);
    if (!isEmptyQuery(query)) predicates.push((m, c) => messageMatchesQuery(m, query, c.search));
  }
  return predicates;
}

/** The query as a test of a message, or undefined when the text yields no filter. */
export function compileViewQuery(query: string, now: Date = new Date()): ViewPredicate | undefined {
  const alternatives = (query ?? '')
    .split(/\s+(?:oder|or|\|)\s+/i)
    .map((text) => compileAlternative(text, now))
    .filter((predicates) => predicates.length > 0);
  if (alternatives.length === 0) return undefined;
  return (message, context) => alternatives.some((predicates) => predicates.every((p) => p(message, context)));
}
