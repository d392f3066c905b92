/**
 * Assignment and "done" in shared mailboxes, kept in the message's categories
 * ("Zuständig: " and a name, "Erledigt") so that every client of the mailbox
 * sees them; plus the team filters, the badge initials and the people offered
 * in the assignment menu. Pure functions over categories and identities.
 */
import { categoryColor } from '../store/categories.ts';
import type { MailMessage } from '../store/types.ts';
import { cleanTeamName, markerName, type TeamIdentity } from './presence.ts';

export const ASSIGNEE_PREFIX = 'Zuständig: ';
export const DONE_CATEGORY = 'Erledigt';

export type TeamFilter = 'all' | 'mine' | 'unassigned' | 'open';

function key(text: string): string {
  return cleanTeamName(text).toLowerCase();
}

function assigneeName(category: string): string | null {
  const text = cleanTeamName(category);
  if (!text.toLowerCase().startsWith('zuständig:')) return null;
  const rest = text.slice('zuständig:'.length).trim();
  return rest || null;
}

function isDoneCategory(category: string): boolean {
  return key(category) === 'erledigt';
}

export function isTeamCategory(category: string): boolean {
  return markerName(category) !== null || assigneeName(category) !== null || isDoneCategory(category);
}

export function assigneeOf(categories: readonly string[] | undefined): string | null {
  for (const category of categories ?? []) {
    const name = assigneeName(category);
    if (name) return name;
  }
  return null;
}

export function withAssignee(categories: readonly string[] | undefined, name: string | null): string[] {
  const rest = (categories ?? []).filter((category) => assigneeName(category) === null && !/^\s*zuständig:\s*$/i.test(category));
  const clean = name ? cleanTeamName(name) : '';
  return clean ? [...rest, ASSIGNEE_PREFIX + clean] : rest;
}

export function isDone(categories: readonly string[] | undefined): boolean {
  return (categories ?? []).some(isDoneCategory);
}

export function withDone(categories: readonly string[] | undefined, done: boolean): string[] {
  const rest = (categories ?? []).filter((category) => !isDoneCategory(category));
  return done ? [...rest, DONE_CATEGORY] : rest;
}

export function isMe(nameOrAddress: string | null | undefined, me: TeamIdentity): boolean {
  const wanted = key(nameOrAddress ?? '');
  if (!wanted) return false;
  return wanted === key(me.name) || me.addresses.some((own) => own.trim().toLowerCase() === wanted);
}

/** Assigned to me and not done yet: what "ist:zugewiesen" and the Today list show. */
export function assignedToMeOpen(categories: readonly string[] | undefined, me: TeamIdentity): boolean {
  return !isDone(categories) && isMe(assigneeOf(categories), me);
}

export function teamFilter(categories: readonly string[] | undefined, filter: TeamFilter, me: TeamIdentity): boolean {
  if (filter === 'all') return true;
  if (isDone(categories)) return false;
  if (filter === 'mine') return isMe(assigneeOf(categories), me);
  if (filter === 'unassigned') return assigneeOf(categories) === null;
  return true;
}

export function teamCounts(
  messages: readonly Pick<MailMessage, 'categories'>[],
  me: TeamIdentity,
): { mine: number; unassigned: number; open: number } {
  const counts = { mine: 0, unassigned: 0, open: 0 };
  for (const message of messages) {
    if (teamFilter(message.categories, 'mine', me)) counts.mine++;
    if (teamFilter(message.categories, 'unassigned', me)) counts.unassigned++;
    if (teamFilter(message.categories, 'open', me)) counts.open++;
  }
  return counts;
}

/** The assignee when it is someone else. */
export function othersAssignee(categories: readonly string[] | undefined, me: TeamIdentity): string | null {
  const name = assigneeOf(categories);
  return name && !isMe(name, me) ? name : null;
}

export function initials(nameOrAddress: string): string {
  let text = String(nameOrAddress ?? '').trim();
  if (text.includes('@') && !/\s/.test(text)) text = text.split('@')[0]!.replace(/[._-]/g, ' ');
  let words = text.split(/\s+/).filter((word) => /[\p{L}\p{N}]/u.test(word));
  if (words.length === 1 && words[0]!.includes('-')) words = words[0]!.split('-').filter((w) => /[\p{L}\p{N}]/u.test(w));
  const letters = (word: string) => [...word].filter((c) => /[\p{L}\p{N}]/u.test(c));
  if (words.length === 0) return '?';
  if (words.length === 1) return letters(words[0]!).slice(0, 2).join('').toUpperCase();
  return (letters(words[0]!)[0]! + letters(words[words.length - 1]!)[0]!).toUpperCase();
}

export function badgeColor(nameOrAddress: string): string {
  return categoryColor(nameOrAddress.toLowerCase(), []);
}

export interface TeamPerson {
  name: string;
  address: string;
}

function domainOf(address: string): string {
  const at = address.lastIndexOf('@');
  return at >= 0 ? address.slice(at + 1).trim().toLowerCase() : '';
}

export function assigneeCandidates({
  me,
  categories,
  contacts,
  limit = 50,
}: {
  me: TeamIdentity;
  categories: readonly (readonly string[] | undefined)[];
  contacts: readonly TeamPerson[];
  limit?: number;
}): TeamPerson[] {
  const domains = new Set(me.addresses.map(domainOf).filter(Boolean));
  const ours = contacts.filter((contact) => domains.has(domainOf(contact.address)));
  const found: TeamPerson[] = [];
  const names = new Set<string>();
  for (const list of categories) {
    const name = assigneeOf(list);
    if (name && !names.has(key(name))) {
      names.add(key(name));
      const wanted = key(name);
      const matches = (contact: TeamPerson) => key(contact.name) === wanted || contact.address.trim().toLowerCase() === wanted;
      found.push(ours.find(matches) ?? contacts.find(matches) ?? { name, address: '' });
    }
  }
  found.push(...ours);
  const seen = new Set<string>();
  const result: TeamPerson[] = [];
  for (const person of found) {
    const id = key(person.address || person.name);
    const nameId = key(person.name);
    if (!id || seen.has(id) || (nameId && seen.has(nameId))) continue;
    if (isMe(person.address, me) || isMe(person.name, me)) continue;
    seen.add(id);
    if (nameId) seen.add(nameId);
    result.push(person);
  }
  const collator = new Intl.Collator('de');
  return result.sort((a, b) => collator.compare(a.name || a.address, b.name || b.address)).slice(0, limit);
}
