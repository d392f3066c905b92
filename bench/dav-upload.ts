/**
 * How fast a mailbox move puts calendars and contacts into a DAV server:
 * `uploadDavObjects` with N generated events (from `graphEventToIcs`, in a
 * zone with daylight saving) and N vCards into a Radicale started for the
 * run, one PUT with If-None-Match after another as in the move; then the
 * same objects a second time (every one answered 412, as a repeated move
 * sees it). Prints objects per second and the peak heap; asserts nothing.
 *
 * Run: bench/run.sh dav-upload [N]   (default N = 2000)
 */
import { DavClient } from '../web/src/backends/dav/davClient.ts';
import { nodeDavFetch, RADICALE_PASSWORD, RADICALE_USER, startRadicale } from '../web/src/backends/dav/testing/radicale.ts';
import type { DavObject } from '../web/src/import/move/davObjects.ts';
import { uploadDavObjects } from '../web/src/import/move/davUpload.ts';
import { graphEventToIcs } from '../web/src/import/move/graphIcs.ts';

function events(n: number): DavObject[] {
  const start = Date.parse('2025-01-06T08:00:00Z');
  return Array.from({ length: n }, (_, i) => {
    const at = new Date(start + i * 3_600_000 * 5).toISOString().slice(0, 19);
    const end = new Date(start + i * 3_600_000 * 5 + 1_800_000).toISOString().slice(0, 19);
    return graphEventToIcs(
      {
        id: 'AAMkEvent' + i,
        iCalUId: 'bench-event-' + i + '@example.org',
        subject: `Termin ${i} mit Kunde ${i % 97}`,
        body: { contentType: 'text', content: `Besprechung ${i}\nRaum ${i % 12}` },
        start: { dateTime: at, timeZone: 'UTC' },
        end: { dateTime: end, timeZone: 'UTC' },
        originalStartTimeZone: 'W. Europe Standard Time',
        location: { displayName: 'Raum ' + (i % 12) },
        isReminderOn: true,
        reminderMinutesBeforeStart: 15,
        organizer: { emailAddress: { name: 'Ich', address: 'ich@example.org' } },
        attendees: [{ type: 'required', status: { response: 'accepted' }, emailAddress: { name: 'Gast ' + i, address: `gast${i}@example.org` } }],
      },
      [],
    );
  });
}

function cards(n: number): DavObject[] {
  return Array.from({ length: n }, (_, i) => {
    const uid = 'bench-card-' + i;
    const data = ['BEGIN:VCARD', 'VERSION:3.0', 'UID:' + uid, `FN:Vorname${i} Nachname${i}`, `N:Nachname${i};Vorname${i};;;`, `EMAIL;TYPE=INTERNET:person${i}@firma${i % 300}.example`,
      `TEL;TYPE=WORK,VOICE:+49 30 ${100000 + i}`, `ORG:Firma ${i % 300} GmbH`, 'END:VCARD', ''].join('\r\n');
    return { uid, data, label: `Vorname${i} Nachname${i}` };
  });
}

async function timed(label: string, run: () => Promise<{ created: number; existing: number; failed: number }>, count: number): Promise<void> {
  (globalThis as { gc?: () => void }).gc?.();
  let peak = process.memoryUsage().heapUsed;
  const sampler = setInterval(() => (peak = Math.max(peak, process.memoryUsage().heapUsed)), 20);
  const started = performance.now();
  const result = await run();
  const seconds = (performance.now() - started) / 1000;
  clearInterval(sampler);
  peak = Math.max(peak, process.memoryUsage().heapUsed);
  console.log(
    `${label}: ${(count / seconds).toFixed(0)} objects/s (${seconds.toFixed(1)} s; ${result.created} new, ${result.existing} existing, ${result.failed} failed), peak heap ${(peak / 1048576).toFixed(0)} MiB`,
  );
}

export async function main(): Promise<void> {
  const n = Number(process.argv[2] ?? '') || 2000;
  const radicale = await startRadicale();
  try {
    const client = new DavClient(RADICALE_USER, RADICALE_PASSWORD, nodeDavFetch, [radicale.origin]);
    const calendar = events(n);
    const book = cards(n);
    await timed(`uploadDavObjects, ${n} events`, () => uploadDavObjects(client, radicale.calendar, calendar, 'ics'), n);
    await timed(`uploadDavObjects, ${n} cards`, () => uploadDavObjects(client, radicale.addressbook, book, 'vcf'), n);
    await timed(`again, ${n} events (all there already)`, () => uploadDavObjects(client, radicale.calendar, calendar, 'ics'), n);
  } finally {
    await radicale.stop();
  }
}
