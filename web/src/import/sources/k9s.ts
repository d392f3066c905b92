/**
 * A settings file of Thunderbird for Android (formerly K-9 Mail, ".k9s"):
 * XML with the accounts, their servers and identities. Passwords may be in
 * the file when the user exported them; they are never read: only host,
 * port, security, user and authentication type of a server are looked at.
 */
import { markText, withText } from '../../core/errors.ts';
import { parseXmlLoose, xmlChild, xmlChildText, xmlSettings, type XmlElement } from '../readers/xml.ts';
import { decodeText } from '../readers/text.ts';
import {
  TEXT_NO_PASSWORDS, emptyResult, isGoogleAddress, isGoogleHost, isMicrosoftHost, plainSignatureHtml,
  type ImportResult, type ImportedAccount, type ImportedIdentity, type ImportedKind, type ImportedSecurity, type ImportedServer,
} from './result.ts';

export const TEXT_NO_ACCOUNTS = markText('In dieser Datei wurden keine Konten gefunden.');
const TEXT_ANDROID_DATA = markText('Kontakte und Kalender liegen bei Thunderbird für Android im Konto bzw. auf dem Handy – sie erscheinen mit dem Konto bzw. per CalDAV/CardDAV.');

function server(element: XmlElement | undefined, outgoing: boolean): (ImportedServer & { type: string; oauth: boolean }) | undefined {
  const host = xmlChildText(element, 'host');
  if (!element || !host) return undefined;
  const type = (element.attrs.type ?? '').toUpperCase();
  const sec = xmlChildText(element, 'connection-security').toUpperCase();
  const security: ImportedSecurity = sec.startsWith('SSL') ? 'tls' : sec.startsWith('STARTTLS') ? 'starttls' : sec === 'NONE' ? 'none' : 'tls';
  const tls = security === 'tls';
  const fallback = outgoing ? (tls ? 465 : 587) : type === 'POP3' ? (tls ? 995 : 110) : tls ? 993 : 143;
  const port = Number(xmlChildText(element, 'port')) || fallback;
  const oauth = /XOAUTH2|OAUTH/i.test(xmlChildText(element, 'authentication-type'));
  return { host, port, security, secure: tls, user: xmlChildText(element, 'username'), type, oauth };
}

export function readK9s(bytes: Uint8Array, fileName: string): ImportResult {
  const root = parseXmlLoose(decodeText(bytes).replace(/^\uFEFF/, ''));
  const top = root.children.find((c) => c.name === 'k9settings' || c.name === 'thunderbirdsettings') ?? root.children[0];
  const result = emptyResult('thunderbird-android', fileName);
  const list = xmlChild(top, 'accounts')?.children.filter((c) => c.name === 'account') ?? [];
  list.forEach((account, index) => {
    const incoming = server(xmlChild(account, 'incoming-server'), false);
    const outgoing = server(xmlChild(account, 'outgoing-server'), true);
    const identities: ImportedIdentity[] = [];
    for (const element of xmlChild(account, 'identities')?.children.filter((c) => c.name === 'identity') ?? []) {
      const email = xmlChildText(element, 'email');
      if (!email) continue;
      const settings = xmlSettings(element);
      const identity: ImportedIdentity = { name: xmlChildText(element, 'name'), email };
      const signature = settings.get('signature') ?? '';
      if (signature.trim() && settings.get('signatureUse') !== 'false') identity.signatureHtml = plainSignatureHtml(signature);
      const replyTo = settings.get('replyTo')?.trim();
      if (replyTo) identity.replyTo = replyTo;
      identities.push(identity);
    }
    const email = identities[0]?.email ?? (incoming?.user.includes('@') ? incoming.user : '');
    const host = incoming?.host ?? '';
    let kind: ImportedKind;
    if (isMicrosoftHost(host)) kind = 'exchange';
    else if (isGoogleHost(host) || isGoogleAddress(email)) kind = 'google';
    else kind = incoming?.type === 'POP3' ? 'pop3' : incoming?.type === 'IMAP' ? 'imap' : 'other';
    const auth = kind === 'exchange' ? 'oauth-microsoft' : kind === 'google' ? 'oauth-google' : incoming?.oauth ? 'oauth-other' : 'password';
    const record: ImportedAccount = {
      key: `thunderbird-android:${account.attrs.uuid || index}`,
      source: 'thunderbird-android',
      label: xmlChildText(account, 'name') || email,
      kind, auth, email, identities,
      isDefault: index === 0,
    };
    if (incoming) record.incoming = { host: incoming.host, port: incoming.port, security: incoming.security, secure: incoming.secure, user: incoming.user };
    if (outgoing) record.outgoing = { host: outgoing.host, port: outgoing.port, security: outgoing.security, secure: outgoing.secure, user: outgoing.user };
    result.accounts.push(record);
  });
  if (result.accounts.length === 0) throw withText(new Error(TEXT_NO_ACCOUNTS), TEXT_NO_ACCOUNTS);
  result.notes = [TEXT_NO_PASSWORDS, TEXT_ANDROID_DATA];
  return result;
}
