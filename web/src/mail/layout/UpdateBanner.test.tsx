import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  desktop: true,
  latest: [] as ({ version: string; url: string } | null)[],
  install: [] as (() => Promise<boolean>)[],
  progress: undefined as ((share: number | null) => void) | undefined,
  checks: 0,
}));

vi.mock('../../core/gateway.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../core/gateway.ts')>()),
  isDesktop: () => fake.desktop,
}));
vi.mock('../../core/update.ts', () => ({
  checkForUpdate: async () => {
    fake.checks += 1;
    return fake.latest.shift() ?? null;
  },
  installUpdate: (onProgress: (share: number | null) => void) => {
    fake.progress = onProgress;
    return (fake.install.shift() ?? (async () => false))();
  },
}));

const { UpdateBanner } = await import('./UpdateBanner.tsx');

const SIX_HOURS = 6 * 60 * 60 * 1000;
const release = (version: string) => ({ version, url: 'https://quorvel.example/download' });

beforeEach(() => {
  vi.useFakeTimers();
  Object.assign(fake, { desktop: true, latest: [], install: [], progress: undefined, checks: 0 });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function settle() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

describe('update banner', () => {
  it('installs a release found at mount at once and shows the progress', async () => {
    let finish: (installed: boolean) => void = () => undefined;
    fake.latest.push(release('0.22.66'));
    fake.install.push(() => new Promise<boolean>((resolve) => (finish = resolve)));
    render(<UpdateBanner />);
    await settle();
    expect(screen.getByRole('status').textContent).toContain('Version 0.22.66 wird installiert … die App startet gleich neu.');
    act(() => fake.progress!(0.424));
    expect(screen.getByRole('status').textContent).toContain('Version 0.22.66 wird geladen … 42 %');
    // The updater found nothing after all: the banner offers the release again.
    await act(async () => finish(false));
    expect(screen.getByRole('status').textContent).toContain('Eine neue Version (0.22.66) steht bereit.');
    expect(screen.getByRole('link', { name: 'Installer laden' }).getAttribute('href')).toBe('https://quorvel.example/download/quorvel.app-setup.exe');
  });

  it('logs a failed installation with "Update:" and offers the release again', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.latest.push(release('0.22.66'));
    fake.install.push(async () => {
      throw 'Updates sind nicht eingerichtet.';
    });
    render(<UpdateBanner />);
    await settle();
    expect(logged).toHaveBeenCalledWith('Update:', 'Updates sind nicht eingerichtet.');
    expect(screen.getByRole('button', { name: 'Jetzt aktualisieren' })).toBeTruthy();
    logged.mockRestore();
  });

  it('offers a release of the 6-hour check without installing; "Später" hides it until the next answer', async () => {
    render(<UpdateBanner />);
    await settle();
    expect(screen.queryByRole('status')).toBeNull();
    fake.latest.push(release('0.22.66'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SIX_HOURS);
    });
    expect(screen.getByRole('status').textContent).toContain('Eine neue Version (0.22.66) steht bereit.');
    expect(fake.progress).toBeUndefined();
    fireEvent.click(screen.getByRole('button', { name: 'Später' }));
    expect(screen.queryByRole('status')).toBeNull();
    // A check without a release leaves it hidden; the next one with a release shows it again.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SIX_HOURS);
    });
    expect(screen.queryByRole('status')).toBeNull();
    fake.latest.push(release('0.22.67'));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SIX_HOURS);
    });
    expect(screen.getByRole('status').textContent).toContain('Eine neue Version (0.22.67) steht bereit.');
  });

  it('makes no check in the browser', async () => {
    fake.desktop = false;
    render(<UpdateBanner />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SIX_HOURS);
    });
    expect(fake.checks).toBe(0);
  });
});
