// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { accessCommands, accessRequestText, canAddMailbox, mergeEditedList, parseRequestAddresses } from './mailboxLists.ts';

describe('mergeEditedList', () => {
  it.each([
    {
      name: 'removed here, added in another window: the other one stays',
      initial: ['info@firma.de', 'buchhaltung@firma.de'],
      edited: ['info@firma.de'],
      stored: ['info@firma.de', 'buchhaltung@firma.de', 'vertrieb@firma.de'],
      want: ['info@firma.de', 'vertrieb@firma.de'],
    },
    {
      name: 'added here after the stored ones, none twice in any case',
      initial: [],
      edited: ['Neu@Firma.de', 'vertrieb@firma.de'],
      stored: ['VERTRIEB@firma.de'],
      want: ['VERTRIEB@firma.de', 'Neu@Firma.de'],
    },
    {
      name: 'removed here while another window removed it too',
      initial: ['info@firma.de'],
      edited: [],
      stored: [],
      want: [],
    },
    {
      name: 'a removal matches the stored address whatever its case',
      initial: ['info@firma.de'],
      edited: [],
      stored: [' INFO@firma.de '],
      want: [],
    },
  ])('$name', ({ initial, edited, stored, want }) => {
    expect(mergeEditedList(initial, edited, stored)).toEqual(want);
  });
});

describe('adding a shared mailbox', () => {
  it.each([
    ['team@firma.de', true],
    ['ANNA@firma.de', false], // the own address
    ['Info@Firma.DE', false], // listed already
    ['kein-at-zeichen', false],
    ['', false],
  ])('%s → %s', (address, want) => {
    expect(canAddMailbox(address, 'anna@firma.de', ['info@firma.de'])).toBe(want);
  });
});

describe('mailbox access request', () => {
  it('builds one command per colleague and right, as single-quoted literals', () => {
    const commands = accessCommands('anna@firma.de', ['bernd@firma.de', "o'neil@firma.de"], { full: true, sendAs: true, onBehalf: false });
    expect(commands).toEqual([
      "Add-MailboxPermission -Identity 'anna@firma.de' -User 'bernd@firma.de' -AccessRights FullAccess -InheritanceType All -AutoMapping $true",
      "Add-RecipientPermission -Identity 'anna@firma.de' -Trustee 'bernd@firma.de' -AccessRights SendAs -Confirm:$false",
      "Add-MailboxPermission -Identity 'anna@firma.de' -User 'o''neil@firma.de' -AccessRights FullAccess -InheritanceType All -AutoMapping $true",
      "Add-RecipientPermission -Identity 'anna@firma.de' -Trustee 'o''neil@firma.de' -AccessRights SendAs -Confirm:$false",
    ]);
    expect(accessCommands('anna@firma.de', ['b@firma.de'], { full: false, sendAs: false, onBehalf: true })).toEqual([
      "Set-Mailbox -Identity 'anna@firma.de' -GrantSendOnBehalfTo @{Add='b@firma.de'}",
    ]);
  });

  it.each([
    'a"b@firma.de',
    'a$(Remove-Item x)@firma.de',
    'a`whoami`@firma.de',
    'a;b@firma.de',
    'a b@firma.de',
    'a\u2019b@firma.de', // PowerShell reads typographic quotes as quotes
    'kein-at-zeichen',
  ])('refuses %s', (address) => {
    expect(parseRequestAddresses(`bernd@firma.de, ${address}`)).toBeNull();
  });

  it('takes comma-separated addresses once each and writes the request text', () => {
    const users = parseRequestAddresses(' bernd@firma.de ,, Bernd@firma.de, clara@firma.de ')!;
    expect(users).toEqual(['bernd@firma.de', 'clara@firma.de']);
    const text = accessRequestText('anna@firma.de', users, { full: true, sendAs: false, onBehalf: true });
    expect(text.split('\n').slice(0, 6)).toEqual([
      'Hallo,',
      '',
      'bitte richten Sie für mein Postfach anna@firma.de folgenden Zugriff ein:',
      '',
      '• bernd@firma.de: Vollzugriff (Mails lesen, beantworten, verschieben), Senden im Auftrag von anna@firma.de',
      '• clara@firma.de: Vollzugriff (Mails lesen, beantworten, verschieben), Senden im Auftrag von anna@firma.de',
    ]);
    expect(text.match(/^(Add-MailboxPermission|Set-Mailbox) /gm)).toHaveLength(4);
    expect(text.endsWith('\n\nVielen Dank!')).toBe(true);
  });
});
