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
    // polyfill would be one. The chunks a chunk imports are preloaded with it,
    // so the whole way to the first screen is requested at once instead of
    // level by level as each chunk is parsed (the desktop's web view keeps
    // them in its memory cache for the import, see the gtk host).
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      // The web build's service worker is served from the root under a fixed name.
      input: { index: 'index.html', sw: 'src/sw/serviceWorker.ts' },
      // Pure ASCII chunks (other characters as escapes): the web view keeps
      // such a script as one byte per character and parses it on its faster
      // path; a single "„" or "–" would make the whole chunk two bytes per character.
      output: { charset: 'ascii', entryFileNames: (chunk) => (chunk.name === 'sw' ? 'sw.js' : 'assets/[name]-[hash].js') },
    },
  },
});
