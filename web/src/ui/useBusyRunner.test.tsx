// The runner's order: busy until `after` is over, the error line cleared by the next work, and `failed` in place of the plain text.
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { withText } from '../core/i18n.ts';
import { useBusyRunner, type BusyRunnerOptions } from './useBusyRunner.ts';

function runner(options?: BusyRunnerOptions) {
  return renderHook(() => useBusyRunner(options));
}

describe('useBusyRunner', () => {
  it('stays busy while the work and then `after` run, and reports even when `after` fails', async () => {
    const seen: string[] = [];
    let finish!: () => void;
    const { result } = runner({
      after: async () => {
        seen.push('after:' + String(result.current.busy));
        throw new Error('reload failed');
      },
    });
    let done!: Promise<void>;
    act(() => {
      done = result.current.run(() => new Promise<void>((resolve) => (finish = resolve)));
    });
    expect(result.current.busy).toBe(true);
    await act(async () => {
      finish();
      await done;
    });
    expect(seen).toEqual(['after:true']);
    expect(result.current).toMatchObject({ busy: false, error: '' });
  });

  it('shows the failure as its German text and clears it when the next work starts', async () => {
    const { result } = runner();
    await act(() => result.current.run(async () => Promise.reject(withText(new Error('x'), 'Der Server antwortet nicht.'))));
    expect(result.current.error).toBe('Der Server antwortet nicht.');
    let finish!: () => void;
    act(() => void result.current.run(() => new Promise<void>((resolve) => (finish = resolve))));
    expect(result.current).toMatchObject({ busy: true, error: '' });
    await act(async () => finish());
  });

  it('hands a failure to `failed` instead, still busy while it runs', async () => {
    const busyWhileFailed: boolean[] = [];
    const failed = vi.fn(async (_err: unknown, show: (text: string) => void) => {
      busyWhileFailed.push(result.current.busy);
      show('Zertifikat prüfen');
    });
    const { result } = runner({ failed });
    const problem = new Error('certificate');
    let fail!: (err: unknown) => void;
    let done!: Promise<void>;
    act(() => {
      done = result.current.run(() => new Promise<void>((_resolve, reject) => (fail = reject)));
    });
    await act(async () => {
      fail(problem);
      await done;
    });
    expect(failed).toHaveBeenCalledWith(problem, expect.any(Function));
    expect(busyWhileFailed).toEqual([true]);
    expect(result.current).toMatchObject({ busy: false, error: 'Zertifikat prüfen' });
  });
});
