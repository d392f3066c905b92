// @vitest-environment node
// Calendars and contacts of a move put into Radicale: the collection of the
// same name found again, a second run that copies nothing, new collections
// by MKCALENDAR and MKCOL, a server that refuses MKCALENDAR (the standard
// calendar then), objects the server refuses, throttling, and an exported
// Google calendar whose invitations must not go out again.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DavClient, type DavFetch } from '../../backends/dav/davClient.ts';
import { basicAuth, nodeDavFetch, RADICALE_PASSWORD, RADICALE_USER, startRadicale, type Radicale } from '../../backends/dav/testing/radicale.ts';
import type { DavObject } from './davObjects.ts';
import { findOrCreateCollection, uploadDavObjects } from './davUpload.ts';
import { moveCollections, runMoveExtras, type MoveExtrasSource, type MoveExtrasTarget } from './extras.ts';

let radicale: Radicale;
let home: string;
beforeAll(async () => {
  radicale = await startRadicale();
  home = radicale.origin + '/' + encodeURIComponent(RADICALE_USER) + '/';
}, 60_000);
afterAll(async () => radicale?.stop());

const client = (fetcher: DavFetch = nodeDavFetch) => new DavClient(RADICALE_USER, RADICALE_PASSWORD, fetcher, [radicale.origin]);

function event(uid: string, summary: string): DavObject {
  const data = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//quorvel.app//Umzug//DE', 'BEGIN:VEVENT', 'UID:' + uid, 'DTSTAMP:20250101T000000Z',
    'DTSTART:20250301T090000Z', 'DTEND:20250301T100000Z', 'SUMMARY:' + summary, 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');
  return { uid, data, label: summary };
}

function card(uid: string, name: string): DavObject {
  return { uid, data: ['BEGIN:VCARD', 'VERSION:3.0', 'UID:' + uid, 'FN:' + name, 'N:' + name + ';;;;', 'END:VCARD', ''].join('\r\n'), label: name };
}

/** The hrefs of the objects in a collection, as another program would list them. */
async function stored(url: string): Promise<string[]> {
  const answer = await fetch(url, { method: 'PROPFIND', headers: { Authorization: basicAuth(), Depth: '1', 'Content-Type': 'application/xml' }, body: '<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>' });
  const hrefs = [...(await answer.text()).matchAll(/<href>([^<]+)<\/href>/g)].map((m) => decodeURIComponent(m[1]!));
  return hrefs.filter((href) => /\.(ics|vcf)$/.test(href)).sort();
}

async function makeCalendar(path: string, name: string): Promise<void> {
  const body = `<?xml version="1.0"?><C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><D:set><D:prop><D:displayname>${name}</D:displayname></D:prop></D:set></C:mkcalendar>`;
  const answer = await fetch(home + path, { method: 'MKCALENDAR', headers: { Authorization: basicAuth() }, body });
  expect(answer.status).toBe(201);
}

const noProgress = () => undefined;

describe('collections', () => {
  it('finds "Arbeit" by name ignoring case, and a second run counts every object as already there', async () => {
    await makeCalendar('arbeit-alt/', 'arbeit');
    const found = await findOrCreateCollection(client(), home, 'calendar', 'Arbeit', 'VEVENT');
    expect(found).toMatchObject({ created: false, fallback: false, collection: { url: home + 'arbeit-alt/', name: 'arbeit' } });
    const objects = [event('a-1@x', 'Eins'), event('a-2@x', 'Zwei'), event('a/3 ü@x', 'Drei')];
    const texts: string[] = [];
    const first = await moveCollections([{ name: 'Arbeit', objects }], 'calendar', 'VEVENT', client(), home, 'calendar', (text, vars) => texts.push(text.replace(/\{(\w+)\}/g, (_, k: string) => String(vars?.[k]))));
    expect(first).toEqual([{ kind: 'calendar', ok: true, text: 'Kalender „Arbeit“: 3 neu' }]);
    expect(texts).toEqual(['Kalender „Arbeit“ wird übertragen …', 'Kalender „Arbeit“: 1 von 3', 'Kalender „Arbeit“: 2 von 3', 'Kalender „Arbeit“: 3 von 3']);
    const again = await moveCollections([{ name: 'ARBEIT', objects }], 'calendar', 'VEVENT', client(), home, 'calendar', noProgress);
    expect(again[0]!.text).toBe('Kalender „ARBEIT“: 0 neu, 3 schon vorhanden');
    expect(await stored(home + 'arbeit-alt/')).toEqual([
      `/${RADICALE_USER}/arbeit-alt/a-1@x.ics`,
      `/${RADICALE_USER}/arbeit-alt/a-2@x.ics`,
      `/${RADICALE_USER}/arbeit-alt/a_3__@x.ics`,
    ]);
  });

  it('creates a calendar and an address book that are missing, and finds them again', async () => {
    const calendar = await findOrCreateCollection(client(), home, 'calendar', 'Privat & Büro <neu>', 'VEVENT');
    expect(calendar).toMatchObject({ created: true, fallback: false, collection: { name: 'Privat & Büro <neu>', components: ['VEVENT'] } });
    expect(calendar!.collection.url).toMatch(new RegExp('^' + home + 'privat-buero-neu-[0-9a-z]+/$'));
    expect(await findOrCreateCollection(client(), home, 'calendar', 'privat & büro <neu>', 'VEVENT')).toMatchObject({ created: false, collection: { url: calendar!.collection.url } });
    // a calendar of the same name that takes only tasks does not fit events
    expect(await findOrCreateCollection(client(), home, 'calendar', 'Privat & Büro <neu>', 'VTODO')).toMatchObject({ created: true });

    const book = await findOrCreateCollection(client(), home, 'addressbook', 'Geschäftlich', 'VCARD');
    expect(book).toMatchObject({ created: true, collection: { name: 'Geschäftlich' } });
    const result = await uploadDavObjects(client(), book!.collection.url, [card('k-1', 'Anna'), card('k-2', 'Bernd')], 'vcf');
    expect(result).toEqual({ created: 2, existing: 0, failed: 0, errors: [] });
    expect(await findOrCreateCollection(client(), home, 'addressbook', 'geschäftlich', 'VCARD')).toMatchObject({ created: false, collection: { url: book!.collection.url } });
  });

  it('puts the events into the standard calendar when the server refuses MKCALENDAR, and says so', async () => {
    const refusing: DavFetch = (url, init) => (init.method === 'MKCALENDAR' ? Promise.resolve(new Response('', { status: 403 })) : nodeDavFetch(url, init));
    const fallback = await findOrCreateCollection(client(refusing), home, 'calendar', 'Feiertage', 'VEVENT');
    expect(fallback).toMatchObject({ created: false, fallback: true });
    // an address book is never a calendar's fallback
    expect(fallback!.collection.url).not.toBe(radicale.addressbook);
    const results = await moveCollections([{ name: 'Feiertage', objects: [event('f-1@x', 'Neujahr')] }], 'calendar', 'VEVENT', client(refusing), home, 'calendar', noProgress);
    expect(results).toEqual([{ kind: 'calendar', ok: true, text: 'Kalender „Feiertage“: 1 neu, (im Standard-Ordner, ein eigener ließ sich nicht anlegen)' }]);
    expect(await stored(fallback!.collection.url)).toContain(decodeURIComponent(new URL(fallback!.collection.url).pathname) + 'f-1@x.ics');
  });
});

describe('objects', () => {
  it('counts refused objects with their reason and goes on with the next', async () => {
    const broken = { uid: 'kaputt', data: 'BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:kaputt\r\nEND:VCALENDAR\r\n', label: 'Kaputt' };
    const result = await uploadDavObjects(client(), radicale.calendar, [broken, event('gut-1@x', 'Gut')], 'ics');
    expect(result).toEqual({ created: 1, existing: 0, failed: 1, errors: [{ label: 'Kaputt', reason: 'Vom Server abgelehnt (Format)' }] });
  });

  it('stops with AbortedError when the move is paused between objects', async () => {
    const abort = new AbortController();
    const upload = uploadDavObjects(client(), radicale.calendar, [event('p-1@x', 'Eins'), event('p-2@x', 'Zwei')], 'ics', {
      signal: abort.signal,
      onProgress: () => abort.abort(),
    });
    await expect(upload).rejects.toMatchObject({ name: 'AbortedError' });
    expect((await stored(radicale.calendar)).filter((href) => href.includes('/p-'))).toEqual([`/${RADICALE_USER}/kalender/p-1@x.ics`]);
  });

  it('waits out 429 and 503 at most five times, then counts the object as failed', async () => {
    const waits: number[] = [];
    let throttle = 2;
    const throttling: DavFetch = (url, init) => {
      if (url.includes('langsam') && throttle-- > 0) return Promise.resolve(new Response('', { status: 429, headers: { 'Retry-After': '3' } }));
      if (url.includes('besetzt')) return Promise.resolve(new Response('', { status: 503 }));
      return nodeDavFetch(url, init);
    };
    const progress: number[] = [];
    const result = await uploadDavObjects(client(throttling), radicale.calendar, [event('langsam@x', 'Langsam'), event('besetzt@x', 'Besetzt')], 'ics', {
      sleep: async (ms) => void waits.push(ms),
      onProgress: (done) => progress.push(done),
    });
    expect(result).toEqual({ created: 1, existing: 0, failed: 1, errors: [{ label: 'Besetzt', reason: 'HTTP 503' }] });
    expect(waits).toEqual([3000, 3000, 1000, 2000, 4000, 8000, 16000]);
    expect(progress).toEqual([1, 2]);
  });
});

describe('extras of a Google move', () => {
  it('uploads an exported calendar with RSVP=FALSE and SCHEDULE-AGENT=CLIENT, and says why there are no rules', async () => {
    const exported = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Google Inc//Google Calendar 70.9054//EN',
      'BEGIN:VEVENT', 'UID:treffen@google.com', 'DTSTAMP:20250101T000000Z', 'DTSTART:20250310T090000Z', 'DTEND:20250310T100000Z', 'SUMMARY:Treffen',
      'ORGANIZER;CN=Chefin:mailto:chefin@example.org',
      'ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN=Gast:mailto:gast@example.org', 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');
    const source: MoveExtrasSource = {
      kind: 'gmail',
      accountId: 'g',
      calendar: { listEvents: () => Promise.reject(new Error('not read for Google')) },
      calendarLabel: 'Google',
      ownContacts: () => Promise.resolve([]),
      rules: () => Promise.resolve([]),
    };
    const target: MoveExtrasTarget = {
      demo: false,
      dav: client(),
      caldavHome: home,
      carddavHome: home,
      transfer: { listFolders: () => Promise.resolve([]) } as unknown as MoveExtrasTarget['transfer'],
      setAutomaticReplies: () => Promise.resolve(),
    };
    const results = await runMoveExtras(source, target, { calendar: true, contacts: true, tasks: true, rules: true, vacation: true }, [], { ics: [exported], vcf: [] }, noProgress);
    expect(results.map((r) => [r.kind, r.ok, r.text.replace(/\n[\s\S]*/, '')])).toEqual([
      ['calendar', true, 'Kalender „Google Kalender“: 1 neu'],
      ['contacts', true, 'Kontakte: nichts vorhanden – nichts zu übernehmen.'],
      ['rules', false, 'Gmail-Filter kann Quorvel.app nicht lesen – in Gmail unter Einstellungen › Filter ansehen und beim neuen Anbieter neu anlegen.'],
      ['vacation', false, 'Die Abwesenheitsnotiz lässt sich bei diesem Konto nicht lesen – bitte beim neuen Anbieter selbst einrichten.'],
      ['signatures', true, 'Signaturen liegen in Quorvel.app und gelten auch für das neue Postfach.'],
    ]);
    const google = (await findOrCreateCollection(client(), home, 'calendar', 'Google Kalender', 'VEVENT'))!.collection.url;
    const text = await (await fetch(google + 'treffen@google.com.ics', { headers: { Authorization: basicAuth() } })).text();
    const unfolded = text.replace(/\r\n /g, '');
    expect(unfolded).toContain('ORGANIZER;CN=Chefin;SCHEDULE-AGENT=CLIENT:mailto:chefin@example.org');
    const attendee = unfolded.split('\r\n').find((line) => line.startsWith('ATTENDEE'))!;
    expect(attendee.split(':')[0]!.split(';').sort()).toEqual(['ATTENDEE', 'CN=Gast', 'CUTYPE=INDIVIDUAL', 'PARTSTAT=NEEDS-ACTION', 'ROLE=REQ-PARTICIPANT', 'RSVP=FALSE', 'SCHEDULE-AGENT=CLIENT']);
  });
});
