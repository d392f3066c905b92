import { describe, expect, it, vi } from 'vitest';
import { watchStoredKey } from './storedKeyWatch.ts';

describe('watchStoredKey', () => {
  it("runs on the page's own events and on other windows' writes of the key or a cleared storage, until stopped", () => {
    const changed = vi.fn();
    const stop = watchStoredKey('qvl-test.key', ['qvl-test:a', 'qvl-test:b'], changed);
    const cases: [Event, boolean][] = [
      [new Event('qvl-test:a'), true],
      [new Event('qvl-test:b'), true],
      [new StorageEvent('storage', { key: 'qvl-test.key' }), true],
      [new StorageEvent('storage', { key: null }), true],
      [new StorageEvent('storage', { key: 'qvl-test.other' }), false],
      [new Event('qvl-test:c'), false],
    ];
    for (const [event, runs] of cases) {
      changed.mockClear();
      window.dispatchEvent(event);
      expect(changed, event.type).toHaveBeenCalledTimes(runs ? 1 : 0);
    }
    stop();
    changed.mockClear();
    window.dispatchEvent(new Event('qvl-test:a'));
    window.dispatchEvent(new StorageEvent('storage', { key: 'qvl-test.key' }));
    expect(changed).not.toHaveBeenCalled();
  });
});
