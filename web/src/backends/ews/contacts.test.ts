// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { errorText } from '../../core/errors.ts';
import { EwsContacts } from './contacts.ts';
import { FakeMailbox } from './testing/fakeMailbox.ts';
import { fakeService } from './testing/fakeService.ts';
import { xmlChild, xmlFind } from './xml.ts';

let fake: FakeMailbox;
let contacts: EwsContacts;

beforeEach(() => {
  fake = new FakeMailbox();
  contacts = new EwsContacts(fakeService(fake));
});

describe('contacts', () => {
  it('maps contacts, a display name alone becoming the last name; distribution lists left out', async () => {
    fake.addItem({ folderId: 'F-contacts', kind: 'Contact', fields: { DisplayName: ' Hausmeister ' }, emails: ['SMTP:Haus@Firma.example', 'kein-at'] });
    fake.addItem({
      folderId: 'F-contacts',
      kind: 'Contact',
      fields: { GivenName: 'Bert', Surname: 'Bauer', CompanyName: 'Bau GmbH', Birthday: '1980-02-03T12:00:00Z' },
      phones: { HomePhone: '0301', MobilePhone: '0171' },
      address: { City: 'Berlin' },
    });
    fake.addItem({ folderId: 'F-contacts', kind: 'DistributionList', fields: { DisplayName: 'Alle' } });
    const list = await contacts.listContacts('default');
    expect(list.map((c) => [c.firstName, c.lastName, c.emails])).toEqual([
      ['', 'Hausmeister', ['haus@firma.example']],
      ['Bert', 'Bauer', []],
    ]);
    expect(list[1]).toMatchObject({ company: 'Bau GmbH', phone: '0301', mobile: '0171', city: 'Berlin', birthday: '1980-02-03', source: { provider: 'exchange', folderId: 'default' } });
  });

  it('create writes schema order and reads back; update sets and deletes; a vanished one is "Kontakt nicht gefunden"', async () => {
    const made = await contacts.create('default', {
      firstName: 'Clara',
      lastName: 'Klein',
      emails: ['clara@x.example'],
      salutation: 'Frau',
      city: 'Köln',
      mobile: '0172',
      notes: 'Notiz',
    });
    const written = xmlFind(fake.requestsOf('CreateItem')[0]!.element, 'Contact')!;
    expect(written.children.map((c) => c.name)).toEqual(['Body', 'ExtendedProperty', 'FileAs', 'DisplayName', 'GivenName', 'EmailAddresses', 'PhysicalAddresses', 'PhoneNumbers', 'Surname']);
    expect(xmlChild(written, 'FileAs')?.text).toBe('Klein, Clara');
    expect(made).toMatchObject({ firstName: 'Clara', lastName: 'Klein', salutation: 'Frau', city: 'Köln', mobile: '0172', notes: 'Notiz' });

    const changed = await contacts.update(made.source!, { ...made, city: '', emails: ['neu@x.example'], company: 'Klein AG' });
    expect(changed).toMatchObject({ company: 'Klein AG', emails: ['neu@x.example'] });
    expect(changed.city).toBeUndefined();

    await contacts.remove(made.source!);
    await contacts.remove(made.source!);
    const error = await contacts.getOne(made.source!.remoteId, 'default').catch((e: unknown) => e);
    expect(errorText(error).text).toBe('Kontakt nicht gefunden');
  });

  it('directory: FindPeople, then ResolveNames for good once refused; one character asks nothing', async () => {
    fake.directory = [
      { name: 'Bert Bauer', address: 'bert@firma.example', company: 'Firma' },
      { name: 'Berta Bach', address: 'berta@firma.example' },
      { name: 'Bernd ohne Adresse', address: 'bernd' },
    ];
    expect(await contacts.searchDirectory('b')).toEqual([]);
    expect(fake.requests).toEqual([]);
    expect(await contacts.searchDirectory('ber')).toEqual([
      { name: 'Bert Bauer', address: 'bert@firma.example', company: 'Firma' },
      { name: 'Berta Bach', address: 'berta@firma.example' },
    ]);
    fake.refuseFindPeople = true;
    expect((await contacts.searchDirectory('bert')).map((h) => h.address)).toEqual(['bert@firma.example', 'berta@firma.example']);
    fake.refuseFindPeople = false;
    await contacts.searchDirectory('berta');
    expect(fake.requests.map((r) => r.operation)).toEqual(['FindPeople', 'FindPeople', 'ResolveNames', 'ResolveNames']);
  });
});
