/**
 * How a large chat upload travels: an M MiB file (default 25, the largest a
 * further chat service takes) is sent to a Mattermost fake on https through
 * the page's own path — the provider's multipart body, the desktop fetch,
 * the transport's raw call to the bridge host and the host's native HTTP
 * request. The page side runs in this process with the bridge transport, so
 * the figures are those of the program's path without a browser in front.
 * Prints the time, the rate, the bridge host's peak RSS and whether the bytes
 * arrived unchanged; asserts nothing.
 *
 * Run: bench/run.sh chat-upload [M]
 */
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { MattermostProvider } from '../web/src/chat/providers/mattermost.ts';
import { mattermostFake } from '../web/src/chat/testing/mattermostFake.ts';
import { createDesktopFetch } from '../web/src/core/desktopHttp.ts';
import { createTransport } from '../web/src/shell/transport.ts';
import { serveChatFake } from '../web/e2e/chatFakes.ts';
import { makePki } from '../web/e2e/googleFakes.ts';
import { startBridge, type BridgeHost } from '../web/e2e/harness.ts';

function argMiB(): number {
  const value = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 25);
  return Number.isSafeInteger(value) && value > 0 ? value : 25;
}

function peakRss(pid: number): number {
  const status = spawnSync('cat', [`/proc/${pid}/status`], { encoding: 'utf8' }).stdout;
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)?.[1] ?? 0) * 1024;
}

const mb = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;

/** The page's transport as it runs against the bridge host, here in Node. */
function bridgeTransport(host: BridgeHost) {
  return createTransport({
    location: { protocol: 'http:', hostname: '127.0.0.1', pathname: '/', search: '', hash: '#token=' + encodeURIComponent(host.token) },
    replaceUrl: () => undefined,
    storage: undefined,
    fetch: (url, init) => {
      const headers = new Headers(init.headers);
      headers.set('origin', host.origin);
      return fetch(host.origin + url, { ...init, headers });
    },
    openEventStream: () => undefined,
    global: {},
  });
}

export async function main(): Promise<void> {
  const size = argMiB() * 1024 * 1024;
  const pki = await makePki();
  const fake = mattermostFake({
    users: [{ id: 'u-anna', username: 'anna', first_name: 'Anna', last_name: 'Berg' }],
    channels: [{ id: 'town', team_id: 'team1', type: 'O', name: 'town-square', display_name: 'Town Square', last_post_at: Date.now() }],
    tokens: ['bench-token'],
  });
  const served = await serveChatFake(pki, (request) => fake.handle(request));
  let host: BridgeHost | undefined;
  try {
    host = await startBridge({ env: { SSL_CERT_FILE: join(pki.dir, 'pki', 'ca.pem') } });
    const transport = bridgeTransport(host);
    const fetcher = createDesktopFetch(transport.invoke, transport.invokeRaw);
    const provider = new MattermostProvider({ service: 'mattermost', baseUrl: served.root, token: 'bench-token' }, fetcher);
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 131 + 7) & 0xff;
    const rssBefore = peakRss(host.pid);

    const start = performance.now();
    await provider.sendFile('town', { name: 'bench.bin', contentType: 'application/octet-stream', bytes }, 'Benchmark');
    const seconds = (performance.now() - start) / 1000;

    const arrived = fake.files.at(-1)?.bytes;
    const intact = arrived !== undefined && arrived.length === size && arrived.every((b, i) => b === bytes[i]);
    console.log(`chat-upload: ${mb(size)} to a Mattermost fake on https through the bridge host's native fetch`);
    console.log(`  ${seconds.toFixed(2)} s (multipart, raw call, native request, the post after it), ${(size / 1024 / 1024 / seconds).toFixed(1)} MB/s`);
    console.log(`  peak RSS of the bridge host: ${mb(peakRss(host.pid))} (${mb(rssBefore)} before the upload)`);
    console.log(`  bytes at the server: ${intact ? 'unchanged' : 'CHANGED OR MISSING'}`);
  } finally {
    await host?.stop();
    await served.close();
    await pki.remove();
  }
}
