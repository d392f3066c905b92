import { defineConfig } from 'vitest/config';

// End-to-end tests drive the real program (bridge host) and a real Chromium;
// they share one machine-wide program start per file, so files run one after
// another in a single worker.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    pool: 'forks',
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 60_000,
    hookTimeout: 90_000,
    teardownTimeout: 30_000,
  },
});
