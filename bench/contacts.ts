/**
 * How the contacts hold up at size: `importContactFile` on N generated
 * vCards and on an N-row CSV (time and heap), the contacts view's first page
 * over N stored contacts (the table read as the view's live query reads it,
 * then book filter, search, sort and the letter groups of the first 300
 * rows; fake-indexeddb), and `contactFromSignature` on a 1 MB body without
 * line breaks. Prints figures; asserts nothing.
 *
 * Run: bench/run.sh contacts [N]   (default N = 10000)
 */
import { createRequire } from 'node:module';
import { groupLetter, inBook, PAGE_ROWS, sortContacts, sortKey } from '../web/src/contacts/contactList.ts';
import { contactMatches } from '../web/src/contacts/model/contact.ts';
import { allContacts, importContactFile } from '../web/src/contacts/model/contactStore.ts';
import { MailDatabase } from '../web/src/store/db.ts';

// IndexedDB in memory, from the web half's packages.
const memoryDb = createRequire(new URL('../web/package.json', import.meta.url))('fake-indexeddb') as { indexedDB: IDBFactory; IDBKeyRange: typeof IDBKeyRange };
import { contactFromSignature } from '../web/src/contacts/model/signatureScan.ts';

function measured<T>(label: string, run: () => T): T {
  (globalThis as { gc?: () => void }).gc?.();
  const before = process.memoryUsage().heapUsed;
  const started = performance.now();
  const result = run();
  const ms = performance.now() - started;
  const after = process.memoryUsage().heapUsed;
  console.log(`${label}: ${ms.toFixed(0)} ms, heap ${(after / 1048576).toFixed(0)} MiB (${((after - before) / 1048576).toFixed(0)} MiB held by the result)`);
  return result;
}

function vcards(n: number): string {
  const out: string[] = [];
  for (let i = 0; i < n; i++) {
    out.push(
      'BEGIN:VCARD', 'VERSION:3.0', `N:Nachname${i};Vorname${i};;Dr.;`, `FN:Vorname${i} Nachname${i}`, `ORG:Firma ${i % 300} GmbH`, 'TITLE:Einkauf',
      `item1.EMAIL;TYPE=INTERNET:person${i}@firma${i % 300}.example`, `TEL;TYPE=WORK,VOICE:+49 30 ${100000 + i}`, `TEL;TYPE=CELL:+49 171 ${200000 + i}`,
      `ADR;TYPE=WORK:;;Hafenstraße ${i % 90};Hamburg;;20457;Deutschland`, `NOTE:Notiz ${i}\\, mit Komma\\nund Zeile`, 'END:VCARD',
    );
  }
  return out.join('\r\n') + '\r\n';
}

function csv(n: number): string {
  const rows = ['Vorname;Nachname;E-Mail-Adresse;Firma;Telefon geschäftlich;Mobiltelefon;Ort'];
  for (let i = 0; i < n; i++) rows.push(`Vorname${i};Nachname${i};"Vorname${i} <person${i}@firma.example>";Firma ${i % 300};030 ${i};0171 ${i};Köln`);
  return rows.join('\r\n') + '\r\n';
}

export async function main(): Promise<void> {
  const n = Number(process.argv[2] ?? '') || 10_000;
  const card = new TextEncoder().encode(vcards(n));
  const table = new TextEncoder().encode(csv(n));
  console.log(`files: ${(card.length / 1048576).toFixed(1)} MiB of vCards, ${(table.length / 1048576).toFixed(1)} MiB of CSV`);
  const fromCards = measured(`importContactFile, ${n} vCards`, () => importContactFile(card, 'kontakte.vcf'));
  console.log(`  ${fromCards.length} contacts`);
  const fromCsv = measured(`importContactFile, CSV of ${n} rows`, () => importContactFile(table, 'kontakte.csv'));
  console.log(`  ${fromCsv.length} contacts`);

  const body = 'Mit freundlichen Grüßen Max Muster Muster GmbH Tel. 030 1234567 '.repeat(Math.ceil(1_000_000 / 66)).slice(0, 1_000_000);
  const found = measured('contactFromSignature, 1 MB without line breaks', () => contactFromSignature(body, { name: 'Max Muster', address: 'max@muster.de' }, { addresses: [], names: [] }));
  console.log(`  ${Object.keys(found).length} fields`);

  const db = new MailDatabase('bench-contacts', { indexedDB: memoryDb.indexedDB, IDBKeyRange: memoryDb.IDBKeyRange });
  const now = new Date().toISOString();
  await db.contacts.bulkPut(fromCards.map((c, i) => ({ ...c, id: 'c' + i, createdAt: now, updatedAt: now })) as unknown as Record<string, unknown>[]);
  const started = performance.now();
  const rows = await allContacts(db);
  const shown = sortContacts(rows.filter((c) => inBook(c, 'all') && contactMatches(c, '')), 'last');
  const letters = new Set(shown.slice(0, PAGE_ROWS).map((c) => groupLetter(sortKey(c, 'last'))));
  const ms = performance.now() - started;
  console.log(`contacts view, first page over ${rows.length} contacts: ${ms.toFixed(0)} ms (${Math.min(PAGE_ROWS, shown.length)} rows in ${letters.size} groups), heap ${(process.memoryUsage().heapUsed / 1048576).toFixed(0)} MiB`);
  const searched = performance.now();
  const hits = rows.filter((c) => contactMatches(c, 'nachname1234'));
  console.log(`  a search over them: ${(performance.now() - searched).toFixed(0)} ms, ${hits.length} hits`);
  db.close();
}
