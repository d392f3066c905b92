import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';
import { readAppVersion } from './build-config.ts';

// End-to-end tests drive the real program (bridge host) and a real Chromium.
// Every file starts its own: the harness gives each program fresh folders and
// a free port, each Chromium an empty profile, and each file its own Dovecot,
// SMTP sink, DNS fixture and fakes on free ports, so files run side by side
// in separate workers: one a core, at most four. More workers than that on
// a loaded machine still meet timing races of the app itself (an undo of a
// conversation's move right after a sync), which the work on undo mends.
// E2E_WORKERS sets the number (1 runs the files one after another).
const cores = availableParallelism();
const workers = Number(process.env.E2E_WORKERS) || Math.min(cores, 4);

export default defineConfig({
  // Tests that import page modules (the test hooks) meet the build's constants too.
  define: { __APP_VERSION__: JSON.stringify(readAppVersion()) },
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    pool: 'forks',
    fileParallelism: workers > 1,
    maxWorkers: workers,
    testTimeout: 60_000,
    // A condition the page or the program reaches is awaited, never slept
    // for: with the files side by side a native command can take longer than
    // the second expect.poll waits by default.
    expect: { poll: { timeout: 10_000 } },
    hookTimeout: 90_000,
    teardownTimeout: 30_000,
  },
});
