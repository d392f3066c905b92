// The demo mailbox moved into the demo target by the transfer engine: every
// mail arrives with its made-up Message-ID and date, and a second run of the
// same plan ("Noch einmal (nur Neues)") copies nothing.
import { describe, expect, it } from 'vitest';
import { appendedMessageId, DemoConnector, DemoMoveTarget } from '../../backends/demo/DemoConnector.ts';
import { createTransferJob, planTransferFolders, resetTransferJob } from '../transfer/plan.ts';
import { runTransfer } from '../transfer/run.ts';
import { demoMessageId, demoTransferSource } from './demoSource.ts';

describe('the demo mailbox as a move source', () => {
  it('copies every mail once with a stable Message-ID and Date, and nothing on the second run', async () => {
    const source = demoTransferSource(new DemoConnector({ now: () => Date.UTC(2024, 4, 2, 10) }));
    const target = new DemoMoveTarget();
    const captured: Uint8Array[] = [];
    const append = target.append.bind(target);
    target.append = async (folder, raw, options) => {
      captured.push(raw);
      await append(folder, raw, options);
    };
    const folders = planTransferFolders(await source.listFolders());
    const first = await runTransfer(createTransferJob({ id: 'a', sourceLabel: source.label, targetLabel: target.label, folders }), source, target, { sleep: async () => undefined });
    const copied = first.folders.reduce((n, f) => n + f.copied, 0);
    expect(first.phase).toBe('done');
    expect(copied).toBeGreaterThan(5);
    expect(copied).toBe(captured.length);
    const head = new TextDecoder().decode(captured[0]!.slice(0, 200));
    expect(head).toMatch(/^Message-ID: <demo-[^@>]+@demo\.quorvel\.example>\r\nDate: \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d \+0000\r\nFrom: /);
    expect(new Set(captured.map(appendedMessageId)).size).toBe(copied);
    // every folder verified: the target holds each made-up Message-ID
    for (const folder of first.folders.filter((f) => f.status === 'done')) expect(folder.verified).toBe(folder.withMessageId);

    const second = await runTransfer(resetTransferJob(first, false), source, target, { sleep: async () => undefined });
    expect(second.folders.reduce((n, f) => n + f.copied, 0)).toBe(0);
    expect(second.folders.reduce((n, f) => n + f.duplicates, 0)).toBe(copied);
    expect(captured).toHaveLength(copied);
    expect(demoMessageId('inbox/1 a')).toBe('<demo-inbox_1_a@demo.quorvel.example>');
  });
});
