import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { readAppVersion } from './build-config.ts';

export default defineConfig({
  plugins: [react()],
  define: {
    __APP_VERSION__: JSON.stringify(readAppVersion()),
  },
  build: {
    // The host's content security policy forbids inline scripts; the preload
    // polyfill would be one. No script preloads either: the desktop's web view
    // keeps no memory cache (nothing fetched is kept, remote or local), so
    // each preloaded chunk was fetched and decoded a second time by the import
    // itself. The stylesheets of a chunk still load with it.
    modulePreload: { polyfill: false, resolveDependencies: () => [] },
    assetsInlineLimit: 0,
    rollupOptions: {
      // The web build's service worker is served from the root under a fixed name.
      input: { index: 'index.html', sw: 'src/sw/serviceWorker.ts' },
      output: { entryFileNames: (chunk) => (chunk.name === 'sw' ? 'sw.js' : 'assets/[name]-[hash].js') },
    },
  },
});
