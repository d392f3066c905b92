import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { readAppVersion } from './build-config.ts';

// The PST reader library imports Node's fs and zlib; in the page they are
// small stand-ins (src/import/pst/shims/), and only for that library.
const PST_LIBRARY = /[\\/]node_modules[\\/]pst-extractor[\\/]/;
const pstShims: Plugin = {
  name: 'quorvel-pst-shims',
  enforce: 'pre',
  resolveId(source, importer) {
    if ((source === 'fs' || source === 'zlib') && importer && PST_LIBRARY.test(importer)) {
      return fileURLToPath(new URL(`./src/import/pst/shims/${source}.ts`, import.meta.url));
    }
    return null;
  },
};

// The Telegram protocol client is written for Node and for bundlers that
// fill in Node's modules. In the page it gets its own browser crypto (Web
// Crypto), path-browserify and small stand-ins (src/chat/providers/telegram/shims/);
// its socket, proxy and file-session modules load but only run on Node.
const TELEGRAM_LIBRARY = /[\\/]node_modules[\\/](telegram|socks|node-localstorage)[\\/]/;
const telegramShims: Plugin = {
  name: 'quorvel-telegram-shims',
  enforce: 'pre',
  resolveId(source, importer) {
    if (!importer || !TELEGRAM_LIBRARY.test(importer)) return null;
    if (source === 'crypto') return fileURLToPath(new URL('./node_modules/telegram/crypto/crypto.js', import.meta.url));
    if (source === 'path') return fileURLToPath(new URL('./node_modules/path-browserify/index.js', import.meta.url));
    if (source === 'util' || source === 'os' || source === 'events') return fileURLToPath(new URL(`./src/chat/providers/telegram/shims/${source}.ts`, import.meta.url));
    return null;
  },
};

// The booking embed script (embed/einbetten.js) is plain script that runs in
// other people's websites: it is copied as it is, under the fixed address
// "/buchen/einbetten.js", into the build (and so into the asset table), and
// the dev server answers the same address.
const EMBED_SCRIPT = fileURLToPath(new URL('./embed/einbetten.js', import.meta.url));
const EMBED_PATH = 'buchen/einbetten.js';
const bookingEmbed: Plugin = {
  name: 'quorvel-booking-embed',
  configureServer(server) {
    server.middlewares.use('/' + EMBED_PATH, (_req, res) => {
      res.setHeader('Content-Type', 'text/javascript; charset=utf-8');
      res.end(readFileSync(EMBED_SCRIPT));
    });
  },
  buildStart() {
    this.addWatchFile(EMBED_SCRIPT);
  },
  generateBundle() {
    this.emitFile({ type: 'asset', fileName: EMBED_PATH, source: readFileSync(EMBED_SCRIPT, 'utf8') });
  },
};

export default defineConfig({
  plugins: [react(), pstShims, telegramShims, bookingEmbed],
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
