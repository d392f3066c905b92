// @vitest-environment node
// The files the system hands to the installed web application: which import they belong to, and the queue that takes them over.
import { describe, expect, it, vi } from 'vitest';
import { FILES_OPENED_EVENT, installLaunchQueue, openedFilesKind, takeOpenedFiles } from './outsideLinks.ts';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('opened files', () => {
  it.each([
    { names: [], kind: undefined },
    { names: ['a.ics', 'B.ICS'], kind: 'calendar' },
    { names: ['a.vcf', 'b.vcard'], kind: 'contacts' },
    { names: ['a.eml', 'b.mbox', 'c.MBX'], kind: 'archives' },
    { names: ['a.ics', 'b.vcf'], kind: undefined },
    { names: ['a.pdf'], kind: undefined },
  ])('$names open $kind', ({ names, kind }) => {
    expect(openedFilesKind(names)).toBe(kind);
  });

  it('replaces the queue with each launch and announces it', async () => {
    let consumer: ((params: unknown) => void) | undefined;
    const win = new EventTarget() as Window & EventTarget;
    Object.assign(win, { launchQueue: { setConsumer: (fn: (params: unknown) => void) => (consumer = fn) } });
    const announced = vi.fn();
    win.addEventListener(FILES_OPENED_EVENT, announced);
    installLaunchQueue(win);
    const handle = (name: string) => ({ kind: 'file', getFile: async () => new File(['x'], name) });
    consumer!({ files: [handle('alt.ics')] });
    await settle();
    consumer!({ files: [handle('a.ics'), { kind: 'directory', getFile: async () => new File([], 'dir') }, handle('b.ics')] });
    await settle();
    consumer!({ files: [] });
    await settle();
    expect(announced).toHaveBeenCalledTimes(2);
    expect(takeOpenedFiles().map((file) => file.name)).toEqual(['a.ics', 'b.ics']);
    expect(takeOpenedFiles()).toEqual([]);
  });
});
