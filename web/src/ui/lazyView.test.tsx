import { fireEvent, render, screen } from '@testing-library/react';
import { Component, type ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { handleChunkError, lazyModule, lazyView, prefetchViews, registeredViewLoaders, resetPrefetchForTests, type ChunkErrorEnv, type PrefetchEnv } from './lazyView.tsx';

function chunkEnv(online = true) {
  const store = new Map<string, string>();
  const clock = { now: 1_000_000 };
  const reload = vi.fn<() => void>();
  const env = {
    online: () => online,
    now: () => clock.now,
    session: () => ({ getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) }),
    reload,
  } satisfies ChunkErrorEnv;
  return { env, clock };
}

describe('handleChunkError', () => {
  it.each([
    ['Failed to fetch dynamically imported module: /assets/x.js', true],
    ['Importing a module script failed.', true],
    ['error loading dynamically imported module', true],
    ['TypeError: x is undefined', false],
  ])('%s -> reload %s', (text, reloads) => {
    const { env } = chunkEnv();
    handleChunkError(new Error(text), env);
    expect(env.reload).toHaveBeenCalledTimes(reloads ? 1 : 0);
  });

  it('reloads at most once a minute, never offline', () => {
    const { env, clock } = chunkEnv();
    const missing = new Error('Failed to fetch dynamically imported module');
    handleChunkError(missing, env);
    clock.now += 59_999;
    handleChunkError(missing, env);
    expect(env.reload).toHaveBeenCalledTimes(1);
    clock.now += 1;
    handleChunkError(missing, env);
    expect(env.reload).toHaveBeenCalledTimes(2);

    const offline = chunkEnv(false);
    handleChunkError(missing, offline.env);
    expect(offline.env.reload).not.toHaveBeenCalled();
  });
});

describe('lazyView and prefetchViews', () => {
  beforeEach(() => resetPrefetchForTests());

  it('renders the named export with its props once loaded, and registers the loader', async () => {
    const loader = async () => ({ Hello: ({ who }: { who: string }) => <p>Hallo {who}</p> });
    const before = registeredViewLoaders().length;
    const View = lazyView<{ who: string }>(loader, 'Hello');
    expect(View.displayName).toBe('Bei Bedarf(Hello)');
    expect(registeredViewLoaders()).toHaveLength(before + 1);
    expect(registeredViewLoaders().at(-1)).toBe(View.load);
    render(<View who="Welt" />);
    expect(await screen.findByText('Hallo Welt')).toBeTruthy();
  });

  it('shows the fallback while loading, loads once, and renders at once after a prefetch', async () => {
    let release!: () => void;
    const loader = vi.fn(() => new Promise<unknown>((resolve) => (release = () => resolve({ Pane: () => <p>Inhalt</p> }))));
    const View = lazyView(loader, 'Pane', { fallback: <p>Wird geladen</p> });
    const first = render(<View />);
    expect(screen.getByText('Wird geladen')).toBeTruthy();
    expect(View.loaded()).toBe(false);
    release();
    expect(await screen.findByText('Inhalt')).toBeTruthy();
    first.unmount();

    const Later = lazyView(async () => ({ Pane: () => <p>Sofort</p> }), 'Pane', { fallback: <p>Wird geladen</p> });
    await Later.load();
    render(<Later />);
    // No suspension: the view is in the first commit, never the fallback.
    expect(screen.getByText('Sofort')).toBeTruthy();
    expect(screen.queryByText('Wird geladen')).toBeNull();
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it('puts a view marked first at the front of the prefetch, and retries a failed load', async () => {
    let fail = true;
    const loader = vi.fn(async () => {
      if (fail) throw new Error('weg');
      return { Pane: () => <p>Da</p> };
    });
    const View = lazyView(loader, 'Pane', { first: true });
    expect(registeredViewLoaders()[0]).toBe(View.load);
    await expect(View.load()).rejects.toThrow('weg');
    fail = false;
    await View.load();
    expect(View.loaded()).toBe(true);
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it('shows the German text and a retry in place of a view whose chunk failed, and loads it on retry', async () => {
    let fail = true;
    const loader = vi.fn(async () => {
      if (fail) throw new TypeError('Importing a module script failed.');
      return { Pane: () => <p>Leser</p> };
    });
    const View = lazyView(loader, 'Pane');
    render(
      <div>
        <p>Liste</p>
        <View />
      </div>,
    );
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('Ein Programmteil konnte nicht geladen werden.');
    // The rest of the screen stays.
    expect(screen.getByText('Liste')).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Erneut versuchen' }));
    expect(await screen.findByText('Leser')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('passes an error of the loaded view itself on to the boundary above', async () => {
    class Outer extends Component<{ children: ReactNode }, { error?: string }> {
      override state: { error?: string } = {};
      static getDerivedStateFromError(error: Error) {
        return { error: error.message };
      }
      override render() {
        return this.state.error ? <p>Oben: {this.state.error}</p> : this.props.children;
      }
    }
    const Broken = () => {
      throw new Error('kaputt');
    };
    const View = lazyView(async () => ({ Broken }), 'Broken');
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <Outer>
        <View />
      </Outer>,
    );
    expect(await screen.findByText('Oben: kaputt')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    quiet.mockRestore();
  });

  it('a lazy module loads once, is there without waiting afterwards, and is loaded again after a failure', async () => {
    let fail = true;
    const loader = vi.fn(async () => {
      if (fail) throw new Error('weg');
      return { answer: 42 };
    });
    const load = lazyModule(loader);
    await expect(load()).rejects.toThrow('weg');
    expect(load.loaded()).toBeUndefined();
    fail = false;
    expect(await load()).toEqual({ answer: 42 });
    expect(load.loaded()).toEqual({ answer: 42 });
    await load();
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it('rejects a module without the named export', async () => {
    const View = lazyView(async () => ({}), 'Missing');
    await expect(View.load()).rejects.toThrow('no such export');
  });

  function prefetchEnv(saveData = false) {
    const later: (() => void)[] = [];
    const idle: (() => void)[] = [];
    const env: PrefetchEnv = {
      saveData: () => saveData,
      later: (callback, ms) => {
        expect(ms).toBe(2000);
        later.push(callback);
      },
      idle: (callback) => void idle.push(callback),
    };
    return { env, later, idle };
  }

  it('loads the loaders one by one in idle time, once per page, failures ignored', async () => {
    const order: string[] = [];
    const loaders = ['a', 'b', 'c'].map((name) => async () => {
      order.push(name);
      if (name === 'a') throw new Error('weg');
    });
    const { env, later, idle } = prefetchEnv();
    prefetchViews(2000, env, loaders);
    prefetchViews(2000, env, loaders);
    expect(later).toHaveLength(1);
    later[0]!();
    for (let step = 0; step < 3; step++) {
      expect(idle).toHaveLength(1);
      idle.shift()!();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    expect(order).toEqual(['a', 'b', 'c']);
    expect(idle).toHaveLength(0);
  });

  it('does nothing when the browser asks to save data', () => {
    const { env, later } = prefetchEnv(true);
    prefetchViews(2000, env, [async () => undefined]);
    expect(later).toHaveLength(0);
  });
});
