// The move's controller: one run at a time, the record written at most every
// 1.5 s while running but at once after mails without Message-ID, pause that
// survives a restart, the continuation after a restart at the stored
// position, and a record in IndexedDB that holds no password.
import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import type { ImapCredentials } from '../../core/accounts.ts';
import { createTransferJob, planTransferFolders } from '../transfer/plan.ts';
import { MemorySource, MemoryTarget, mailItem } from '../transfer/testing/memory.ts';
import { EuMoveController, indexedDbRecordStore, type EuMoveRecord, type EuMoveTarget, type RecordStore } from './controller.ts';

const credentials: ImapCredentials = {
  user: 'neu@firma.de',
  pass: 'geheim-123',
  email: 'neu@firma.de',
  name: 'Neu',
  imap: { host: '127.0.0.2', port: 993, secure: true },
  smtp: { host: '127.0.0.2', port: 465, secure: true },
};
const target: EuMoveTarget = { providerId: 'custom', imap: credentials };

class CountingStore implements RecordStore {
  value: EuMoveRecord | undefined;
  readonly puts: EuMoveRecord[] = [];
  async get() {
    return this.value && structuredClone(this.value);
  }
  async put(record: EuMoveRecord) {
    this.value = structuredClone(record);
    this.puts.push(this.value);
  }
  async delete() {
    this.value = undefined;
  }
}

function world(items: ReturnType<typeof mailItem>[], pageSize = 2) {
  const source = new MemorySource([{ id: 'in', path: ['INBOX'], role: 'inbox', total: items.length, items }], pageSize);
  const into = new MemoryTarget([{ path: 'INBOX', name: 'INBOX', role: 'inbox' }]);
  const store = new CountingStore();
  let stored: EuMoveTarget | undefined = target;
  const controller = new EuMoveController<string>({
    ends: async () => ({ source, target: into, concurrency: 1 }),
    store,
    now: () => 0,
    isOnline: () => true,
    readTarget: () => stored,
  });
  const record = (): EuMoveRecord => ({
    id: 'current',
    providerId: 'custom',
    targetAddress: 'neu@firma.de',
    extras: [],
    keywords: true,
    userPaused: false,
    job: createTransferJob({ id: 'j1', sourceLabel: 'Demo-Postfach', targetLabel: 'neu@firma.de', folders: planTransferFolders(source.folders) }),
  });
  return { source, into, store, controller, record, dropTarget: () => (stored = undefined) };
}

const ids = (n: number, fields = {}) => Array.from({ length: n }, (_, i) => mailItem('m' + i, fields));

describe('writing the record', () => {
  it('writes only on phase changes while the clock stands, the start of the run among them, and the final job', async () => {
    const w = world(ids(6));
    const final = await w.controller.start('services', w.record());
    expect(final.phase).toBe('done');
    expect(w.into.appended).toHaveLength(6);
    expect(w.store.puts.map((r) => r.job.phase)).toEqual(['planned', 'running', 'done', 'done']);
    expect(w.store.value!.job.folders[0]!.copied).toBe(6);
  });

  it('writes a running job again once 1.5 s have passed since the last write', async () => {
    const w = world(ids(8), 1);
    let clock = 0;
    const times: [number, string][] = [];
    const put = w.store.put.bind(w.store);
    w.store.put = async (record) => {
      times.push([clock, record.job.phase]);
      await put(record);
    };
    const controller = new EuMoveController<string>({
      ends: async () => ({ source: w.source, target: w.into, concurrency: 1 }),
      store: w.store,
      now: () => (clock += 500),
      readTarget: () => target,
    });
    await controller.start('services', w.record());
    const running = times.filter(([, phase]) => phase === 'running').map(([at]) => at);
    expect(running.length).toBeGreaterThan(2);
    const gaps = running.slice(1).map((at, i) => at - running[i]!);
    expect(gaps.every((gap) => gap >= 1500 && gap <= 2000)).toBe(true);
  });

  it('writes at once after every batch that appended mails without Message-ID', async () => {
    const w = world(ids(4, { messageId: undefined }));
    await w.controller.start('services', w.record());
    const counts = w.store.puts.map((r) => r.job.folders[0]!.copiedWithoutId?.length ?? 0);
    // planned, the run's start, one write per batch, then the end
    expect(counts).toEqual([0, 0, 1, 2, 3, 4, 4, 4]);
  });

  it('keeps no password in IndexedDB', async () => {
    const w = world(ids(2));
    const controller = new EuMoveController<string>({ ends: async () => ({ source: w.source, target: w.into, concurrency: 1 }), readTarget: () => target });
    await controller.start('services', w.record());
    const stored = await indexedDbRecordStore.get();
    expect(stored?.job.phase).toBe('done');
    expect(JSON.stringify(stored)).not.toContain(credentials.pass);
  });
});

describe('pause and restart', () => {
  it('continues an interrupted move by itself at the stored page, but not a paused one', async () => {
    const w = world(ids(6));
    let listed = 0;
    w.source.onList = () => {
      if (++listed === 2) w.controller.pause();
    };
    const paused = await w.controller.start('services', w.record());
    expect(paused.phase).toBe('paused');
    expect(w.store.value).toMatchObject({ userPaused: true, job: { phase: 'paused' } });
    // a restart leaves a move the user paused alone
    const again = world([]);
    again.store.value = w.store.value;
    const restarted = new EuMoveController<string>({ ends: async () => ({ source: w.source, target: w.into, concurrency: 1 }), store: again.store, readTarget: () => target });
    await restarted.resumeAfterRestart('services');
    expect(again.store.value!.job.phase).toBe('paused');

    // the program closed mid-run: phase "running" in the record, continued at its cursor
    again.store.value = { ...again.store.value!, userPaused: false, job: { ...again.store.value!.job, phase: 'running' } };
    w.source.log.length = 0;
    await restarted.resumeAfterRestart('services');
    expect(again.store.value!.job.phase).toBe('done');
    expect(w.source.log.filter((l) => l.startsWith('list'))[0]).toBe('list in 2');
    expect(w.into.appended.map((a) => a.id)).toEqual(['m0', 'm1', 'm2', 'm3', 'm4', 'm5']);
  });

  it('does not continue a dry run or a move without stored credentials, and refuses to start one', async () => {
    const w = world(ids(2));
    w.store.value = { ...w.record(), job: { ...w.record().job, phase: 'running', dryRun: true } };
    await w.controller.resumeAfterRestart('services');
    expect(w.into.appended).toEqual([]);
    w.dropTarget();
    w.store.value = { ...w.record(), job: { ...w.record().job, phase: 'running' } };
    await w.controller.resumeAfterRestart('services');
    expect(w.into.appended).toEqual([]);
    await expect(w.controller.start('services', w.record())).rejects.toThrow(
      'Die Zugangsdaten zum neuen Postfach fehlen – bitte im Schritt „Ziel“ erneut verbinden.',
    );
  });

  it('ignores a second start while the first runs, and tells listeners', async () => {
    const w = world(ids(4));
    const seen: boolean[] = [];
    w.controller.subscribe((_record, running) => seen.push(running));
    const first = w.controller.start('services', w.record());
    const second = await w.controller.start('services', w.record());
    expect(second.phase).not.toBe('done');
    expect((await first).phase).toBe('done');
    expect(w.into.appended).toHaveLength(4);
    expect(seen[0]).toBe(false);
    expect(seen.at(-1)).toBe(false);
    expect(seen).toContain(true);
  });
});
