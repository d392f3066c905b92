// The move dialog in the page with a chosen Thunderbird profile folder: what
// was read, the missing password under the account, refusals of folders and
// ZIPs that hold no profile, and the data run with its log and undo; then a
// Thunderbird for Android settings file.
import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MailDatabase } from '../../store/db.ts';
import type { Services } from '../../services/contracts.ts';
import { AccountImport } from './AccountImport.tsx';

let db: MailDatabase;

const PREFS = [
  'user_pref("mail.accountmanager.accounts", "account1");',
  'user_pref("mail.account.account1.server", "server1");',
  'user_pref("mail.account.account1.identities", "id1");',
  'user_pref("mail.server.server1.type", "imap");',
  'user_pref("mail.server.server1.hostname", "imap.example.org");',
  'user_pref("mail.identity.id1.useremail", "neu@example.org");',
  'user_pref("mail.identity.id1.htmlSigText", "Gruß\\nNeu");',
  'user_pref("ldap_2.servers.pab.filename", "abook.mab");',
].join('\n');
const MORK = '// <!-- <mdb:mork:z v="1.4"/> -->\n< <(a=c)> (80=ns:addrbk:db:row:scope:card:all)(81=FirstName)(83=PrimaryEmail)>\n{1:^80 {(k^BF:c)(s=9)}\n [1(^81=Carla)(^83=carla@example.org)]\n [2(^81=Dora)(^83=dora@example.org)]\n}\n';

function file(path: string, text: string): File {
  const f = new File([text], path.split('/').pop()!);
  Object.defineProperty(f, 'webkitRelativePath', { value: path });
  return f;
}

function show(initialSource?: string) {
  const services = { db, account: { id: 'main', kind: 'imap', displayName: 'Anna', address: 'anna@example.org' }, sharedAccounts: [] } as unknown as Services;
  render(<AccountImport services={services} addresses={['anna@example.org']} {...(initialSource ? { initialSource } : {})} />);
}

const choose = (label: string, files: File[]) => fireEvent.change(screen.getByLabelText(label), { target: { files } });

beforeEach(async () => {
  localStorage.clear();
  db = new MailDatabase('import-' + Math.random());
  await db.contacts.put({ id: 'old', firstName: 'Dora', lastName: '', emails: ['dora@example.org'], createdAt: 't', updatedAt: 't' });
});
afterEach(() => {
  cleanup();
  db.close();
});

describe('AccountImport', () => {
  it('refuses a folder and a ZIP without a profile with their texts', async () => {
    show();
    choose('Profilordner wählen …', [file('Dokumente/liesmich.txt', 'x')]);
    await screen.findByText('Darin wurde kein Thunderbird-Profil gefunden (prefs.js fehlt). Bitte den Profilordner oder das Export-ZIP wählen.');
    choose('Export-ZIP wählen …', [new File(['kein zip'], 'profil.zip')]);
    await screen.findByText('Das ist keine ZIP-Datei von Thunderbird.');
  });

  it('reads a chosen profile folder, asks for the password and takes signature and book over with undo', async () => {
    show();
    choose('Profilordner wählen …', [file('abcd.default/prefs.js', PREFS), file('abcd.default/abook.mab', MORK)]);
    await screen.findByText('Gelesen: 1 Konten, 1 Adressbücher, 0 Kalender.');
    const account = screen.getByRole('listitem', { name: 'neu@example.org' });
    within(account).getByText('Nur das Passwort fehlt – die Server werden bei der Anmeldung selbst gesucht.');
    fireEvent.click(within(account).getByRole('button', { name: 'Übernehmen' }));
    await within(account).findByText('Bitte das Passwort eingeben.');
    expect(localStorage.getItem('tarvik-mail.imap-shared')).toBeNull();
    expect(JSON.parse(localStorage.getItem('tarvik-mail.account-import')!)).toMatchObject({ source: 'thunderbird', product: 'abcd.default', done: {} });

    fireEvent.click(screen.getByRole('button', { name: 'Ausgewähltes übernehmen' }));
    const log = await screen.findByRole('region', { name: 'Das wurde übernommen' });
    await within(log).findByText('„Persönliches Adressbuch“: 1 Kontakte übernommen, 1 übersprungen (doppelt oder unvollständig)');
    within(log).getByText('1 Signaturen übernommen');
    expect((await db.contacts.toArray()).map((c) => c.firstName).sort()).toEqual(['Carla', 'Dora']);

    const entry = within(log).getByText('„Persönliches Adressbuch“', { exact: false }).closest('li')!;
    fireEvent.click(within(entry as HTMLElement).getByRole('button', { name: 'Rückgängig' }));
    await screen.findByText('Rückgängig gemacht: „Persönliches Adressbuch“: 1 Kontakte übernommen, 1 übersprungen (doppelt oder unvollständig)');
    await waitFor(async () => expect((await db.contacts.toArray()).map((c) => c.firstName)).toEqual(['Dora']));
  });

  it('reads a Thunderbird for Android settings file', async () => {
    show('thunderbird-android');
    const k9s = '<k9settings><accounts><account uuid="u1"><incoming-server type="IMAP"><host>imap.example.org</host><connection-security>SSL_TLS_REQUIRED</connection-security></incoming-server><identities><identity><email>mobil@example.org</email></identity></identities></account></accounts></k9settings>';
    choose('Einstellungsdatei (.k9s) wählen …', [new File([k9s], 'einstellungen.k9s')]);
    await screen.findByText('Gelesen: 1 Konten, 0 Adressbücher, 0 Kalender.');
    screen.getByRole('listitem', { name: 'mobil@example.org' });
    fireEvent.click(screen.getByRole('button', { name: 'Anderes Profil wählen' }));
    choose('Einstellungsdatei (.k9s) wählen …', [new File(['<k9settings/>'], 'leer.k9s')]);
    await screen.findByText('In dieser Datei wurden keine Konten gefunden.');
  });
});
