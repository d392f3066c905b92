import { availableParallelism } from 'node:os';
import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.ts';

// One worker a core. Vitest's own default keeps a core free for its main
// process, which on a two-core machine leaves a single worker; the main
// process mostly waits, so the second core is better spent on test files.
// Files that need no DOM say `@vitest-environment node` at their top: setting
// up jsdom costs about a second a file.
const workers = Math.max(2, availableParallelism());

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'jsdom',
      maxWorkers: workers,
      include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
      restoreMocks: true,
      unstubGlobals: true,
      setupFiles: ['src/testSetup.ts'],
      // Generous limits for loaded machines; a test that hangs still ends.
      testTimeout: 30000,
      hookTimeout: 30000,
    },
  }),
);
