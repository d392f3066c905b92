/**
 * Apache 2.4 with mod_dav over https on 127.0.0.1, configured by
 * tests/fixtures/webdav/apache.sh with a certificate of the mail fixture's
 * test CA, Basic auth, a plain folder "/dav/custom/" and a Nextcloud-shaped
 * "/remote.php/dav/files/<user>/". Started once per test file as a child
 * process of its own and stopped by its id.
 */
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { connect } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort } from './harness.ts';

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'fixtures', 'webdav', 'apache.sh');

export const DAV_USER = 'anna';
export const DAV_PASSWORD = 'dav-app-passwort-1';

export interface WebDavPeer {
  origin: string;
  /** The folder on disk behind "/dav/custom/". */
  customDir: string;
  /** "METHOD URI STATUS" lines of every request so far. */
  requests(): Promise<string[]>;
  stop(): Promise<void>;
}

function portOpen(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1', () => {
      socket.end();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

/** Starts Apache in `dir` with the PKI of the mail fixture (dir/pki/server.pem, server.key). */
export async function startWebDav(dir: string, pkiDir: string): Promise<WebDavPeer> {
  const port = await freePort();
  const root = join(dir, 'webdav');
  const made = spawnSync('sh', [SCRIPT, root, String(port), join(pkiDir, 'server.pem'), join(pkiDir, 'server.key'), DAV_USER, DAV_PASSWORD], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error('apache.sh: ' + made.stderr);
  const child: ChildProcess = spawn('apache2', ['-d', root, '-f', join(root, 'httpd.conf'), '-DFOREGROUND'], { stdio: 'ignore' });
  let exited = false;
  child.on('exit', () => (exited = true));
  for (let i = 0; i < 100 && !(await portOpen(port)); i++) {
    if (exited) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  if (exited || !(await portOpen(port))) throw new Error('Apache did not start: ' + (await readFile(join(root, 'error.log'), 'utf8').catch(() => '')));
  return {
    origin: 'https://127.0.0.1:' + port,
    customDir: join(root, 'www', 'custom'),
    requests: async () => (await readFile(join(root, 'access.log'), 'utf8').catch(() => '')).split('\n').filter(Boolean),
    stop: async () => {
      if (exited) return;
      const gone = new Promise<void>((resolve) => child.once('exit', () => resolve()));
      child.kill('SIGTERM');
      await Promise.race([gone, new Promise((r) => setTimeout(r, 5000))]);
    },
  };
}
