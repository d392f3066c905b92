import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config.ts';

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'jsdom',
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
