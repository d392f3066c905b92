// @vitest-environment node
// The CardDAV address book against Radicale: cards another program wrote
// keep their photo, further numbers and unknown properties through an edit,
// the stored UID stays when the file name differs, and a delete right
// after an update carries the update's ETag.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CardDavContacts } from './cardDav.ts';
import { basicAuth, nodeDavFetch, RADICALE_PASSWORD, RADICALE_USER, startRadicale, type Radicale } from './testing/radicale.ts';

let radicale: Radicale;
beforeAll(async () => {
  radicale = await startRadicale();
}, 60_000);
afterAll(async () => radicale?.stop());

const book = () => new CardDavContacts(radicale.origin + '/' + encodeURIComponent(RADICALE_USER) + '/', RADICALE_USER, RADICALE_PASSWORD, nodeDavFetch);
const unfold = (text: string) => text.replace(/\r\n[ \t]/g, '');
const PHOTO = 'PHOTO;ENCODING=b;TYPE=JPEG:' + '/9j/4AAQSkZJRgABAQAAAQABAAD'.repeat(4);

async function putCard(name: string, lines: string[]): Promise<void> {
  const answer = await fetch(radicale.addressbook + name, {
    method: 'PUT',
    headers: { Authorization: basicAuth(), 'Content-Type': 'text/vcard' },
    body: ['BEGIN:VCARD', 'VERSION:3.0', ...lines, 'END:VCARD', ''].join('\r\n'),
  });
  expect(answer.status).toBeLessThan(300);
}

const stored = async (name: string) => unfold(await (await fetch(radicale.addressbook + name, { headers: { Authorization: basicAuth() } })).text());

describe('CardDAV on Radicale', () => {
  it('lists the address book of the home and its cards', async () => {
    await putCard('liste.vcf', ['UID:liste-1', 'FN:Lena Liste', 'N:Liste;Lena;;;', 'EMAIL:lena@example.org']);
    const folders = await book().listFolders();
    expect(folders).toEqual([{ id: radicale.addressbook, name: 'Kontakte' }]);
    const contacts = await book().listContacts(folders[0]!.id);
    expect(contacts.find((c) => c.lastName === 'Liste')).toMatchObject({
      firstName: 'Lena',
      emails: ['lena@example.org'],
      id: 'carddav:' + radicale.addressbook + 'liste.vcf',
      source: { provider: 'carddav', folderId: radicale.addressbook, remoteId: radicale.addressbook + 'liste.vcf' },
    });
  });

  it('an edit keeps the photo, the second number, the stored UID and unknown properties', async () => {
    await putCard('anders-benannt.vcf', [
      'UID:urn:uuid:karte-7', 'FN:Max Muster', 'N:Muster;Max;;;', PHOTO, 'TEL;TYPE=WORK,VOICE:+49 30 111', 'TEL;TYPE=HOME:+49 30 222',
      'EMAIL;TYPE=INTERNET:max@example.org', 'X-SOCIALPROFILE;TYPE=linkedin:https://www.linkedin.com/in/max', 'ADR;TYPE=HOME:;;Privatweg 1;Berlin;;10115;DE',
    ]);
    const contacts = book();
    const [card] = (await contacts.listContacts(radicale.addressbook)).filter((c) => c.lastName === 'Muster');
    await contacts.update(card!.source!, { ...card!, phone: '+49 30 999', jobTitle: 'Leitung' });
    const text = await stored('anders-benannt.vcf');
    expect(text).toContain('UID:urn:uuid:karte-7');
    expect(text).toContain(PHOTO);
    expect(text).toContain('TEL;TYPE=HOME:+49 30 222');
    expect(text).toContain('+49 30 999');
    expect(text).not.toContain('+49 30 111');
    expect(text).toContain('TITLE:Leitung');
    expect(text).toContain('X-SOCIALPROFILE;TYPE=linkedin:https://www.linkedin.com/in/max');
    expect(text).toContain('ADR;TYPE=HOME:;;Privatweg 1;Berlin;;10115;DE');
  });

  it('deletes a card right after an update, with the ETag of the update', async () => {
    const contacts = book();
    const made = await contacts.create(radicale.addressbook, { firstName: 'Kurz', lastName: 'Lebig', emails: [] });
    await contacts.update(made.source!, { firstName: 'Kurz', lastName: 'Geändert', emails: [] });
    await contacts.remove(made.source!);
    const gone = await fetch(made.source!.remoteId, { headers: { Authorization: basicAuth() } });
    expect(gone.status).toBe(404);
  });

  it('refuses a delete over a change made elsewhere, and a new photo with its text', async () => {
    const contacts = book();
    const made = await contacts.create(radicale.addressbook, { firstName: 'Doppelt', lastName: 'Bearbeitet', emails: [] });
    const url = made.source!.remoteId;
    const text = (await (await fetch(url, { headers: { Authorization: basicAuth() } })).text()).replace('FN:Doppelt Bearbeitet', 'FN:Woanders');
    await fetch(url, { method: 'PUT', headers: { Authorization: basicAuth(), 'Content-Type': 'text/vcard' }, body: text });
    await expect(contacts.remove(made.source!)).rejects.toThrow('CardDAV-Fehler 412');
    await expect(contacts.setPhoto()).rejects.toThrow('Fotos für diese Kontakte bitte beim Anbieter ändern.');
  });
});
