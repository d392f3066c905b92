/**
 * The project's fault-injecting mail proxy (tests/fixtures/mail/fault_proxy.py)
 * for end-to-end tests: TLS on both sides with the mail peers' test
 * certificate, one fault at a time set over its standard input.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { MailPeers } from './mailFixtures.ts';

const SCRIPT = fileURLToPath(new URL('../../tests/fixtures/mail/fault_proxy.py', import.meta.url));

export interface FaultProxy {
  port: number;
  /** "cut_before K", "cut_after K", "drop_answer K", "stall K S" or "off". */
  set(fault: string): Promise<void>;
  /** Steps of the last connection, and whether the fault set last has fired. */
  count(): Promise<{ steps: number; fired: boolean }>;
  stop(): Promise<void>;
}

export async function startFaultProxy(proto: 'imap' | 'smtp', upstreamPort: number, peers: MailPeers, port?: number): Promise<FaultProxy> {
  const pki = join(peers.dir, 'pki');
  const args = [SCRIPT, proto, String(upstreamPort), join(pki, 'server.pem'), join(pki, 'server.key')];
  if (port !== undefined) args.push('--port', String(port));
  const child: ChildProcess = spawn('python3', args, {
    env: { ...process.env, SSL_CERT_FILE: peers.caFile },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines: string[] = [];
  const waiting: ((line: string) => void)[] = [];
  let pending = '';
  child.stdout!.setEncoding('utf8');
  child.stdout!.on('data', (chunk: string) => {
    pending += chunk;
    let at: number;
    while ((at = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, at).trim();
      pending = pending.slice(at + 1);
      const next = waiting.shift();
      if (next) next(line);
      else lines.push(line);
    }
  });
  const line = () =>
    new Promise<string>((resolve, reject) => {
      const ready = lines.shift();
      if (ready !== undefined) return resolve(ready);
      const timer = setTimeout(() => reject(new Error('fault proxy did not answer')), 30_000);
      waiting.push((text) => {
        clearTimeout(timer);
        resolve(text);
      });
    });
  const say = async (text: string) => {
    child.stdin!.write(text + '\n');
    return line();
  };
  const listening = Number(await line());
  return {
    port: listening,
    async set(fault) {
      const answer = await say(fault);
      if (answer !== 'ok') throw new Error(`fault proxy refused ${fault}: ${answer}`);
    },
    async count() {
      const [steps = '0', state = ''] = (await say('count')).split(' ');
      return { steps: Number(steps), fired: state === 'fired' };
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}
