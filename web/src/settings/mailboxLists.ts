/**
 * The logic behind the shared-mailbox block and the mailbox access request:
 * merging the list edited in the dialog with the one stored now, the checks
 * of a typed address, and the request text with its PowerShell commands.
 * Addresses typed into the request end up in commands an administrator runs,
 * so they pass a strict check first and are written as single-quoted
 * PowerShell literals, in which nothing is expanded.
 */
import { t } from '../core/i18n.ts';

const key = (address: string) => address.trim().toLowerCase();

/**
 * The list to store: the stored one (another window may have changed it)
 * without the addresses removed in the dialog, then the ones added in it; no
 * address twice.
 */
export function mergeEditedList(initial: readonly string[], edited: readonly string[], stored: readonly string[]): string[] {
  const before = new Set(initial.map(key));
  const after = new Set(edited.map(key));
  const removed = new Set([...before].filter((address) => !after.has(address)));
  const out: string[] = [];
  const seen = new Set<string>();
  const push = (address: string) => {
    const k = key(address);
    if (k === '' || seen.has(k) || removed.has(k)) return;
    seen.add(k);
    out.push(address.trim());
  };
  stored.forEach(push);
  edited.filter((address) => !before.has(key(address))).forEach(push);
  return out;
}

const PLAIN_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** Whether "Hinzufügen" takes the address: valid, not the own one, not listed yet. */
export function canAddMailbox(address: string, own: string, listed: readonly string[]): boolean {
  const k = key(address);
  if (!PLAIN_ADDRESS.test(k)) return false;
  if (k === key(own)) return false;
  return !listed.some((entry) => key(entry) === k);
}

// Quotes of every kind PowerShell reads as quotes, "$", backtick, ";" and blanks.
const UNSAFE = /[\s"'\u2018\u2019\u201a\u201b\u201c\u201d\u201e`$;]/u;

/** A typed address fit for the access request. */
export function requestAddressValid(address: string): boolean {
  return PLAIN_ADDRESS.test(address) && !UNSAFE.test(address) && !/[<>()[\]\\,]/.test(address);
}

/** The comma-separated addresses, or null when any of them is not fit. */
export function parseRequestAddresses(text: string): string[] | null {
  const parts = text
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');
  if (parts.length === 0 || !parts.every(requestAddressValid)) return null;
  const seen = new Set<string>();
  return parts.filter((part) => !seen.has(key(part)) && (seen.add(key(part)), true));
}

export interface AccessRights {
  full: boolean;
  sendAs: boolean;
  onBehalf: boolean;
}

/** A PowerShell single-quoted literal: nothing inside is expanded; "'" is doubled. */
export function psLiteral(text: string): string {
  return "'" + text.replace(/'/g, "''") + "'";
}

/** The Exchange Online PowerShell commands, one per address and chosen right. */
export function accessCommands(mailbox: string, users: readonly string[], rights: AccessRights): string[] {
  const box = psLiteral(mailbox);
  const out: string[] = [];
  for (const user of users) {
    const who = psLiteral(user);
    if (rights.full) out.push(`Add-MailboxPermission -Identity ${box} -User ${who} -AccessRights FullAccess -InheritanceType All -AutoMapping $true`);
    if (rights.sendAs) out.push(`Add-RecipientPermission -Identity ${box} -Trustee ${who} -AccessRights SendAs -Confirm:$false`);
    if (rights.onBehalf) out.push(`Set-Mailbox -Identity ${box} -GrantSendOnBehalfTo @{Add=${who}}`);
  }
  return out;
}

/** The request text for the IT department. */
export function accessRequestText(mailbox: string, users: readonly string[], rights: AccessRights): string {
  const names: string[] = [];
  if (rights.full) names.push(t('Vollzugriff (Mails lesen, beantworten, verschieben)'));
  if (rights.sendAs) names.push(t('Senden als {mailbox}', { mailbox }));
  if (rights.onBehalf) names.push(t('Senden im Auftrag von {mailbox}', { mailbox }));
  return [
    t('Hallo,'),
    '',
    t('bitte richten Sie für mein Postfach {mailbox} folgenden Zugriff ein:', { mailbox }),
    '',
    ...users.map((user) => `• ${user}: ${names.join(', ')}`),
    '',
    t('Im Exchange Admin Center: Empfänger › Postfächer › {mailbox} › Postfachdelegierung.', { mailbox }),
    t('Oder per Exchange Online PowerShell:'),
    '',
    ...accessCommands(mailbox, users, rights),
    '',
    t('Vielen Dank!'),
  ].join('\n');
}
