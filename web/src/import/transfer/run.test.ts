import { describe, expect, it } from 'vitest';
import { AbortedError, TransientError, UnsupportedError } from '../../core/errors.ts';
import { createTransferJob, planTransferFolders, resetTransferJob, type TargetFolder, type TransferJob } from './plan.ts';
import { mapPool, withRetry } from './retry.ts';
import { runTransfer, type RunOptions } from './run.ts';
import { MemorySource, MemoryTarget, mailItem, type MemoryFolder } from './testing/memory.ts';

const MiB = 1024 * 1024;
const TARGET: TargetFolder[] = [
  { path: 'INBOX', name: 'INBOX', role: 'inbox' },
  { path: 'Sent', name: 'Sent', role: 'sent' },
  { path: 'Drafts', name: 'Drafts', role: 'drafts' },
];

/** A fake clock: sleeps are recorded and pass at once, time moves by what was slept. */
function fakeClock() {
  const state = { now: Date.UTC(2026, 11, 1, 8), slept: [] as number[] };
  return {
    state,
    sleep: async (ms: number, signal?: AbortSignal) => {
      if (signal?.aborted) throw new AbortedError();
      state.slept.push(ms);
      state.now += ms;
    },
    now: () => state.now,
  };
}

function setup(folders: MemoryFolder[], options: { pageSize?: number; target?: TargetFolder[]; maxBytes?: number } = {}) {
  const source = new MemorySource(folders, options.pageSize);
  const target = new MemoryTarget((options.target ?? TARGET).map((f) => ({ ...f })), options.maxBytes);
  const job = createTransferJob({ id: 'j1', sourceLabel: 'A', targetLabel: 'B', folders: planTransferFolders(folders) });
  const clock = fakeClock();
  const updates: TransferJob[] = [];
  const run = (from: TransferJob, extra: RunOptions = {}) =>
    runTransfer(from, source, target, { sleep: clock.sleep, now: clock.now, onUpdate: (j) => void updates.push(j), ...extra });
  return { source, target, job, clock, updates, run };
}

const inbox = (items: MemoryFolder['items'], extra: Partial<MemoryFolder> = {}): MemoryFolder => ({ id: 'in', path: ['Posteingang'], role: 'inbox', items, ...extra });

describe('copying a mailbox', () => {
  it('copies with flags, date and keywords, skips duplicates by Message-ID, non-mail and items too big', async () => {
    const { target, source, job, run } = setup(
      [
        inbox([
          mailItem('a', { isRead: true, isFlagged: true, isAnswered: true, categories: ['Bücher & Co.', '$Junk'], receivedAt: '2020-01-02T03:04:05.000Z' }),
          mailItem('b', { messageId: ' <OLD@Example.org> ' }),
          mailItem('c', { nonMail: 'calendar' }),
          mailItem('d', { sizeBytes: 30 * MiB }),
          mailItem('e', { messageId: undefined }),
        ]),
        { id: 'dr', path: ['Entwürfe'], role: 'drafts', items: [mailItem('f')] },
      ],
      { maxBytes: 25 * MiB },
    );
    target.held.set('INBOX', ['<old@example.org>']);
    const done = await run(job);
    expect(done.phase).toBe('done');
    expect(target.appended.map((a) => [a.id, a.folder, a.flags])).toEqual([
      ['a', 'INBOX', { seen: true, flagged: true, answered: true, keywords: ['Buecher_&_Co'], date: '2020-01-02T03:04:05.000Z' }],
      ['e', 'INBOX', { seen: false, flagged: false, date: '2026-12-01T08:00:00.000Z' }],
      ['f', 'Drafts', { seen: false, flagged: false, draft: true, date: '2026-12-01T08:00:00.000Z' }],
    ]);
    const folder = done.folders[0]!;
    expect(folder).toMatchObject({ status: 'done', copied: 2, duplicates: 1, skipped: 2, failed: 0, withMessageId: 3, verified: 2 });
    expect(folder.errors).toEqual([{ id: 'd', reason: 'Zu groß für diesen Weg – bitte mit der Desktop-App übernehmen.' }]);
    // The 30 MiB item was refused on its listed size, never fetched.
    expect(source.log).not.toContain('raw d');
    expect(folder.copiedWithoutId).toEqual(['e']);
  });

  it('a message longer than the target takes after fetching is skipped with the same text', async () => {
    const { job, run, target } = setup([inbox([mailItem('big', { sizeBytes: undefined })])], { maxBytes: 50 });
    const done = await run(job);
    expect(target.appended).toEqual([]);
    expect(done.folders[0]).toMatchObject({ skipped: 1, errors: [{ id: 'big', reason: 'Zu groß für diesen Weg – bitte mit der Desktop-App übernehmen.' }] });
  });

  it('parallel workers never append the same Message-ID twice', async () => {
    const twins = [mailItem('x1', { messageId: '<same@x>' }), mailItem('x2', { messageId: '<SAME@x>' }), mailItem('x3', { messageId: 'same@x' })];
    const { job, run, target } = setup([inbox(twins)]);
    const done = await run(job, { concurrency: 3 });
    expect(target.appended.map((a) => a.id)).toEqual(['x1']);
    expect(done.folders[0]).toMatchObject({ copied: 1, duplicates: 2 });
  });

  it('a dry run writes nothing and still counts copies and bytes', async () => {
    const { target, run } = setup([
      inbox([mailItem('a', { sizeBytes: 1000 }), mailItem('b')]),
      { id: 'p', path: ['Projekte', 'Kunde A'], role: 'other', items: [mailItem('c', { sizeBytes: 5 })] },
    ]);
    const job = createTransferJob({ id: 'd', sourceLabel: 'A', targetLabel: 'B', dryRun: true, folders: planTransferFolders([inbox([]), { id: 'p', path: ['Projekte', 'Kunde A'], role: 'other' }]) });
    const done = await run(job);
    expect(done.phase).toBe('done');
    expect(done.folders.map((f) => [f.copied, f.bytes, f.status])).toEqual([
      [2, 1000, 'done'],
      [1, 5, 'done'],
    ]);
    expect(target.appended).toEqual([]);
    expect(target.log.filter((l) => l.startsWith('create') || l.startsWith('append'))).toEqual([]);
  });

  it('a real run after a dry run copies everything; a second run copies nothing new', async () => {
    const { job, run, target } = setup([inbox([mailItem('a'), mailItem('b'), mailItem('n', { messageId: undefined })])]);
    const dry = await run({ ...job, dryRun: true });
    expect(target.appended).toEqual([]);
    const first = await run(resetTransferJob(dry, false));
    expect(first.folders[0]).toMatchObject({ copied: 3, duplicates: 0 });
    const again = await run(resetTransferJob(first, false));
    expect(again.folders[0]).toMatchObject({ copied: 0, duplicates: 3 });
    expect(target.appended).toHaveLength(3);
  });

  it('rebuilds folders below the role folders and creates what is missing', async () => {
    const { job, run, target } = setup([
      { id: 'sent', path: ['Gesendete Elemente'], role: 'sent', items: [] },
      { id: 'sub', path: ['Gesendete Elemente', '2025'], role: 'other', items: [mailItem('s')] },
      { id: 'p', path: ['Projekte', 'Kunde A'], role: 'other', items: [mailItem('k')] },
      { id: 'arch', path: ['Archiv'], role: 'archive', items: [mailItem('r')] },
    ]);
    await run(job);
    expect(target.appended.map((a) => [a.id, a.folder])).toEqual([
      ['r', 'Archive'],
      ['s', 'Sent/2025'],
      ['k', 'Projekte/Kunde A'],
    ]);
    expect(target.log.filter((l) => l.startsWith('create'))).toEqual(['create Archive', 'create 2025 in Sent', 'create Projekte', 'create Kunde A in Projekte']);
  });
});

describe('failures, retries and waiting', () => {
  it('waits out Retry-After up to 300 s, backs off 1, 2, 4, 8 s and records the 9th failure', async () => {
    const { job, run, source, clock, updates } = setup([inbox([mailItem('a'), mailItem('b')])]);
    const busy = () => Object.assign(new Error('Dienst antwortet mit 503'), { status: 503 });
    source.failures.set('raw:a', [new TransientError('Gmail antwortet mit 429', 600_000), busy(), busy(), busy(), busy()]);
    source.failures.set('raw:b', Array.from({ length: 9 }, busy));
    const done = await run(job, { concurrency: 1 });
    expect(clock.state.slept).toEqual([300_000, 2_000, 4_000, 8_000, 16_000, 1_000, 2_000, 4_000, 8_000, 16_000, 32_000, 60_000, 60_000]);
    expect(done.folders[0]).toMatchObject({ status: 'error', copied: 1, failed: 1, errors: [{ id: 'b', reason: 'Dienst antwortet mit 503' }] });
    expect(updates.some((u) => u.phase === 'waiting' && u.note === 'Der Dienst bremst gerade (zu viele Anfragen) – kurze Pause, dann geht es weiter.')).toBe(true);
    expect(done.phase).toBe('done');
    expect(done).not.toHaveProperty('note');
  });

  it('four 503 answers in a row wait 1, 2, 4 and 8 s', async () => {
    const clock = fakeClock();
    let calls = 0;
    const value = await withRetry(
      async () => {
        if (++calls <= 4) throw Object.assign(new Error('503'), { status: 503 });
        return 'ok';
      },
      { sleep: clock.sleep },
    );
    expect([value, clock.state.slept]).toEqual(['ok', [1000, 2000, 4000, 8000]]);
  });

  it('retries only passing failures', async () => {
    const clock = fakeClock();
    for (const err of [new Error('Nachricht kaputt'), Object.assign(new Error('403'), { status: 403 }), new UnsupportedError('append')]) {
      let calls = 0;
      await expect(withRetry(async () => (calls++, Promise.reject(err)), { sleep: clock.sleep })).rejects.toBe(err);
      expect(calls).toBe(1);
    }
    expect(clock.state.slept).toEqual([]);
  });

  it('offline: "waiting" with its note, polls every 5 s and keeps every retry', async () => {
    const { job, run, source, clock, updates } = setup([inbox([mailItem('a')])]);
    let online = true;
    const offline = new TransientError('Netzwerkfehler: weg');
    source.failures.set('raw:a', [offline, ...Array.from({ length: 8 }, () => new TransientError('busy'))]);
    let polls = 0;
    const isOnline = () => {
      if (!online) {
        polls++;
        if (polls > 3) online = true;
      }
      return online;
    };
    const sleep = async (ms: number) => {
      clock.state.slept.push(ms);
    };
    online = false;
    const done = await run(job, { isOnline, sleep });
    // Eight counted retries after the offline spell: the item still got through.
    expect(done.folders[0]).toMatchObject({ copied: 1, failed: 0 });
    expect(clock.state.slept.filter((ms) => ms === 5000).length).toBeGreaterThanOrEqual(2);
    const waiting = updates.find((u) => u.phase === 'waiting');
    expect(waiting?.note).toBe('Keine Verbindung – es geht automatisch weiter, sobald das Netz zurück ist.');
    expect(updates.at(-1)?.phase).toBe('done');
  });

  it('a folder gone from the source, a missing target inbox and a failing folder never stop the job', async () => {
    const { job, run, source, target } = setup(
      [inbox([mailItem('a')]), { id: 'p', path: ['Projekte'], role: 'other', items: [mailItem('b')] }, { id: 'q', path: ['Quartal'], role: 'other', items: [mailItem('c')] }],
      { target: [{ path: 'Sent', name: 'Sent', role: 'sent' }] },
    );
    source.folders.splice(1, 1);
    target.failures.set('ids', [undefined, new Error('Ordner gesperrt')]);
    const done = await run(job);
    expect(done.phase).toBe('done');
    expect(done.folders.map((f) => [f.sourceId, f.status, f.errors[0]?.reason])).toEqual([
      ['in', 'error', 'Zielordner fehlt: inbox'],
      ['p', 'error', 'Diesen Ordner gibt es in der Quelle nicht mehr.'],
      ['q', 'error', 'Ordner gesperrt'],
    ]);
  });

  it('fails the job only when the folders cannot be listed', async () => {
    const { job, run, target } = setup([inbox([mailItem('a')])]);
    target.failures.set('folders', [new Error('Anmeldung abgelehnt')]);
    const done = await run(job);
    expect(done).toMatchObject({ phase: 'failed', note: 'Anmeldung abgelehnt' });
  });

  it('a listing shorter than the folder total ends the folder in "error" naming what is missing', async () => {
    const { job, run } = setup([inbox([mailItem('a'), mailItem('b')], { total: 5 })]);
    const done = await run(job);
    expect(done.folders[0]).toMatchObject({ status: 'error', copied: 2 });
    expect(done.folders[0]!.errors).toEqual([{ id: '', reason: 'Die Quelle hat nur 2 von 5 Nachrichten dieses Ordners geliefert – 3 wurden nicht übernommen.' }]);
  });

  it('keeps the first 50 errors and cuts their texts to 200 characters', async () => {
    const items = Array.from({ length: 60 }, (_, i) => mailItem('m' + i));
    const { job, run, target } = setup([inbox(items)]);
    target.failures.set('append', Array.from({ length: 60 }, () => new Error('x'.repeat(300))));
    const done = await run(job);
    expect(done.folders[0]).toMatchObject({ failed: 60, status: 'error' });
    expect(done.folders[0]!.errors).toHaveLength(50);
    expect(done.folders[0]!.errors[0]!.reason).toHaveLength(200);
  });
});

describe('pause and resume', () => {
  it('pausing mid-page stores cursor and pageDone; the next run goes on there and leaves done folders alone', async () => {
    const items = Array.from({ length: 10 }, (_, i) => mailItem('m' + i));
    const { job, run, source, target } = setup([inbox([mailItem('z')]), { id: 'ar', path: ['Archiv'], role: 'archive', items }], { pageSize: 4 });
    const controller = new AbortController();
    let appended = 0;
    const append = target.append.bind(target);
    target.append = async (...args) => {
      await append(...args);
      // Pause after the second batch of the second page.
      if (++appended === 1 + 4 + 2) controller.abort();
    };
    const paused = await run(job, { signal: controller.signal, concurrency: 2 });
    expect(paused.phase).toBe('paused');
    const folder = paused.folders.find((f) => f.sourceId === 'ar')!;
    expect(folder).toMatchObject({ status: 'pending', cursor: '4', pageDone: 2, copied: 6 });
    expect(paused.folders.find((f) => f.sourceId === 'in')!.status).toBe('done');

    source.log.length = 0;
    target.append = append;
    const done = await run(paused, { concurrency: 2 });
    expect(done.phase).toBe('done');
    expect(source.log.filter((l) => l.startsWith('list'))).toEqual(['list ar 4', 'list ar 8', 'list ar ', 'list ar 4', 'list ar 8']);
    expect(source.log.filter((l) => l.startsWith('raw')).length).toBe(4);
    expect(target.appended.map((a) => a.id)).toEqual(['z', ...items.map((i) => i.id)]);
    expect(done.folders.find((f) => f.sourceId === 'ar')).toMatchObject({ status: 'done', copied: 10, withMessageId: 10, verified: 10 });
  });

  it('an abort while listing pauses without an error, and persists after every batch and page', async () => {
    const { job, run, source, updates } = setup([inbox(Array.from({ length: 5 }, (_, i) => mailItem('m' + i)))], { pageSize: 3 });
    const done = await run(job, { concurrency: 2 });
    // running, ids read, 2 batches + page, 1 batch + end of page, verified, done.
    const pages = updates.map((u) => u.folders[0]!.pageDone);
    expect(pages).toContain(2);
    expect(pages).toContain(3);
    expect(done.phase).toBe('done');
    const controller = new AbortController();
    source.onList = () => controller.abort();
    const again = await run(resetTransferJob(done, false), { signal: controller.signal });
    expect(again.phase).toBe('paused');
    expect(again.folders[0]).toMatchObject({ status: 'pending', errors: [], failed: 0 });
  });

  it('items without Message-ID copied before a pause are not appended again on resume', async () => {
    const items = Array.from({ length: 4 }, (_, i) => mailItem('n' + i, { messageId: undefined }));
    const { job, run, target } = setup([inbox(items)]);
    const controller = new AbortController();
    const append = target.append.bind(target);
    let count = 0;
    target.append = async (...args) => {
      if (++count === 3) {
        controller.abort();
        throw new AbortedError();
      }
      await append(...args);
    };
    // The abort lands inside the first batch of 3: that batch is not counted as done.
    const paused = await run(job, { signal: controller.signal, concurrency: 3 });
    expect(paused.folders[0]!.pageDone).toBeUndefined();
    expect(paused.folders[0]!.copiedWithoutId).toEqual(['n0', 'n1']);
    target.append = append;
    const done = await run(paused);
    expect(target.appended.map((a) => a.id)).toEqual(['n0', 'n1', 'n2', 'n3']);
    expect(done.folders[0]).toMatchObject({ duplicates: 2, copied: 4, status: 'done' });
  });
});

describe('mapPool', () => {
  it('keeps the order and never runs more than n at once', async () => {
    let running = 0;
    let most = 0;
    const out = await mapPool([5, 1, 3, 2, 4], 2, async (n) => {
      running++;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, n));
      running--;
      return n * 10;
    });
    expect(out).toEqual([50, 10, 30, 20, 40]);
    expect(most).toBe(2);
    expect(await mapPool([1, 2], 0, async (n) => n)).toEqual([1, 2]);
  });
});
