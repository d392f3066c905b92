/**
 * The notification texts of the service worker, as German source texts.
 * The page mirrors them translated into "quorvel-push"; the worker falls
 * back to these for every text not mirrored yet (a push can arrive before
 * the page's first mirror), so it lives in a module without page imports.
 */
export const PUSH_TEXTS: Readonly<Record<string, string>> = {
  noSubject: '(kein Betreff)',
  newMail: 'Neue E-Mail',
  newMails: '{n} neue E-Mails',
  moreMail: '1 weitere E-Mail',
  moreMails: '{n} weitere E-Mails',
  moreMailsBody: 'Gesammelt und ohne Ton – Newsletter, Verteiler und Unbekannte.',
  inConversation: '{n} neue in dieser Unterhaltung',
  newMessage: 'Neue Nachricht',
  newMessages: '{n} neue Nachrichten',
  mentioned: 'hat Sie erwähnt',
  groupChat: 'Webex-Gruppe',
  test: 'Test-Benachrichtigung',
  bookingNew: 'Neue Buchung: {type}',
  bookingCancel: 'Buchung abgesagt: {type}',
  bookingMoved: 'Buchung verschoben: {type}',
  bookingConflict: 'Konflikt bei einer Buchung: {type}',
  bookingConflictBody: 'Die Zeit ist im Kalender inzwischen belegt – bitte in der Buchungsliste entscheiden.',
  bookingRequest: 'Neue Anfrage zur Freigabe: {type}',
  bookingRequestBody: 'Bitte in der Buchungsliste annehmen oder ablehnen.',
  testBody: 'Push-Benachrichtigungen funktionieren auf diesem Gerät.',
  app: 'Quorvel.app',
};
