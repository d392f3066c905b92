// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { memoryDatabase, storedMessage } from '../store/testing/index.ts';
import type { AttachmentInfo, FolderRole, MailMessage } from '../store/types.ts';
import {
  filterIndexEntries,
  indexEntry,
  INDEX_RUN_SIZE,
  offeredFilters,
  runAttachmentIndex,
  shownIndexEntries,
  updateAttachmentIndex,
  type AttachmentIndexEntry,
} from './attachmentIndex.ts';

const FOLDERS: [string, FolderRole][] = [
  ['INBOX', 'inbox'],
  ['Trash', 'trash'],
  ['Junk', 'junk'],
  ['Archiv', 'archive'],
];

async function mailbox(messages: MailMessage[]) {
  const db = memoryDatabase();
  await db.folders.bulkPut(FOLDERS.map(([remote, role]) => ({ id: 'k:' + remote, accountId: 'k', remoteId: remote, name: remote, role, unreadCount: 0, totalCount: 0 })));
  await db.messages.bulkPut(messages);
  return db;
}

function mail(n: number, fields: Partial<MailMessage> = {}): MailMessage {
  return storedMessage(String(n), { hasAttachments: true, receivedAt: new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString(), ...fields });
}

const file = (id: string, name: string, isInline = false): AttachmentInfo => ({ id, name, contentType: 'application/octet-stream', size: 10, isInline });

/** A lister that answers from a table, fails for some mails and counts the requests in flight. */
function lister(answers: Record<string, AttachmentInfo[]>, failing: Set<string> = new Set()) {
  const state = { inFlight: 0, most: 0, asked: [] as string[] };
  return {
    state,
    async listAttachments(message: MailMessage): Promise<AttachmentInfo[]> {
      state.asked.push(message.id);
      state.inFlight += 1;
      state.most = Math.max(state.most, state.inFlight);
      await new Promise((resolve) => setTimeout(resolve, 1));
      state.inFlight -= 1;
      if (failing.has(message.id)) throw new Error('Verbindung unterbrochen');
      return answers[message.id] ?? [file('1', 'datei.pdf')];
    },
  };
}

describe('building the attachment index', () => {
  it('lists new mails outside trash and junk, stores non-inline files and retries a failed mail later', async () => {
    const db = await mailbox([
      mail(1),
      mail(2, { folderId: 'k:Trash' }),
      mail(3, { folderId: 'k:Junk' }),
      mail(4, { hasAttachments: false }),
      mail(5, { folderId: 'k:Archiv' }),
      mail(6),
      mail(7),
    ]);
    await db.attachmentScans.put({ messageId: 'k:7' });
    const answers = { 'k:1': [file('a', 'Logo.png', true), file('b', 'Rechnung.pdf')], 'k:5': [] };
    const first = lister(answers, new Set(['k:6']));
    expect(await runAttachmentIndex(db, first)).toEqual({ total: 3, stored: 2, failed: ['k:6'] });
    expect(first.state.asked).toEqual(['k:6', 'k:5', 'k:1']);
    expect(((await db.attachmentIndex.toArray()) as unknown as AttachmentIndexEntry[]).map((e) => [e.key, e.kind])).toEqual([['k:1|b', 'pdf']]);
    expect((await db.attachmentScans.toCollection().primaryKeys()).sort()).toEqual(['k:1', 'k:5', 'k:7']);

    const second = lister(answers);
    expect(await runAttachmentIndex(db, second)).toEqual({ total: 1, stored: 1, failed: [] });
    expect(second.state.asked).toEqual(['k:6']);
  });

  it('asks at most 4 at a time and at most 300 per run, newest first', async () => {
    const db = await mailbox(Array.from({ length: INDEX_RUN_SIZE + 5 }, (_, i) => mail(i)));
    const counting = lister({});
    const progress: number[] = [];
    const result = await runAttachmentIndex(db, counting, { onProgress: (p) => progress.push(p.done) });
    expect(result.total).toBe(INDEX_RUN_SIZE);
    expect(counting.state.most).toBe(4);
    expect(counting.state.asked[0]).toBe(`k:${INDEX_RUN_SIZE + 4}`);
    expect(counting.state.asked).not.toContain('k:4');
    expect(progress.at(-1)).toBe(INDEX_RUN_SIZE);
  });

  it('keeps running while runs are full, asks a failing mail once per update, and lets a second caller join', async () => {
    const db = await mailbox(Array.from({ length: INDEX_RUN_SIZE + 2 }, (_, i) => mail(i)));
    const flaky = lister({}, new Set(['k:0']));
    const heard: number[][] = [[], []];
    await Promise.all([
      updateAttachmentIndex(db, flaky, (p) => heard[0]!.push(p.total)),
      updateAttachmentIndex(db, flaky, (p) => heard[1]!.push(p.total)),
    ]);
    expect(flaky.state.asked.length).toBe(INDEX_RUN_SIZE + 2);
    expect(await db.attachmentScans.count()).toBe(INDEX_RUN_SIZE + 1);
    expect(heard[1]).toContain(2);
  });

  it.each([
    [[true], INDEX_RUN_SIZE],
    [[true, false], INDEX_RUN_SIZE + 2],
  ])('callers stopped %o: %d mails listed', async (stops, want) => {
    const db = await mailbox(Array.from({ length: INDEX_RUN_SIZE + 2 }, (_, i) => mail(i)));
    const counting = lister({});
    await Promise.all(stops.map((stop) => updateAttachmentIndex(db, counting, () => undefined, () => stop)));
    expect(counting.state.asked.length).toBe(want);
  });

  it('shows only rows whose mail still exists outside trash and junk', async () => {
    const db = await mailbox([mail(1), mail(2), mail(3)]);
    await db.storeAttachmentScans([indexEntry(mail(1), file('a', 'a.pdf')), indexEntry(mail(2), file('b', 'b.pdf')), indexEntry(mail(9), file('c', 'c.pdf'))], ['k:1', 'k:2', 'k:9']);
    await db.messages.update('k:2', { folderId: 'k:Trash' });
    expect((await shownIndexEntries(db)).map((e) => e.name)).toEqual(['a.pdf']);
  });
});

describe('filtering the attachment index', () => {
  const entry = (name: string, minute: number, from: string, subject: string) =>
    indexEntry(mail(minute, { from: { name: from, address: from.toLowerCase() + '@example.org' }, subject }), file(name, name));
  const entries = [
    entry('Rechnung_4711.pdf', 5, 'Kabelwerk', 'Ihre Rechnung'),
    entry('Foto.JPG', 5, 'Bea', 'Urlaub'),
    entry('Angebot.docx', 9, 'Kabelwerk', 'Angebot Mai'),
    entry('factur-x.xml', 1, 'Kabelwerk', 'E-Rechnung'),
    entry('Aufnahme.bin', 2, 'Carl', 'Ton'),
  ];

  it('offers "Alle" and each kind present with its count', () => {
    expect(offeredFilters(entries).map((f) => `${f.label} ${f.count}`)).toEqual(['Alle 5', 'PDF 1', 'Bilder 1', 'Office 1', 'E-Rechnung 1', 'Sonstige 1']);
  });

  it.each([
    ['all', '', ['Angebot.docx', 'Foto.JPG', 'Rechnung_4711.pdf', 'Aufnahme.bin', 'factur-x.xml']],
    ['all', 'kabelwerk', ['Angebot.docx', 'Rechnung_4711.pdf', 'factur-x.xml']],
    ['all', 'KABELWERK rechnung', ['Rechnung_4711.pdf', 'factur-x.xml']],
    ['all', 'bea@example', ['Foto.JPG']],
    // Words must not match across two fields ("Ton" + "Carl").
    ['all', 'toncarl', []],
    ['pdf', '', ['Rechnung_4711.pdf']],
    ['invoice', 'mai', []],
  ] as const)('kind %s, search "%s"', (kind, search, names) => {
    expect(filterIndexEntries(entries, kind, search).map((e) => e.name)).toEqual(names);
  });
});
