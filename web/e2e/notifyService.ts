/**
 * The fake notification service of the window tests in a private session
 * bus (announcing body markup), for end-to-end tests whose bridge host
 * shows desktop notices: the notices it received, and a click on one.
 */
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const SERVICE = fileURLToPath(new URL('../../tests/gtk/notify_service.py', import.meta.url));

export interface Notice {
  id: number;
  summary: string;
  body: string;
}

/** The fake notification service in its own session bus. */
export class NotifyService {
  readonly notices: Notice[] = [];
  private constructor(private readonly child: ChildProcessWithoutNullStreams, readonly bus: string) {}

  static start(): Promise<NotifyService> {
    const child = spawn('dbus-run-session', ['--', '/usr/bin/python3', SERVICE, '--markup'], { stdio: 'pipe' });
    return new Promise((resolve, reject) => {
      let pending = '';
      let service: NotifyService | undefined;
      let errors = '';
      child.stderr.on('data', (chunk: Buffer) => (errors += chunk.toString()));
      child.once('exit', (code) => service === undefined && reject(new Error(`notification service ended (${code}): ${errors}`)));
      child.stdout.on('data', (chunk: Buffer) => {
        pending += chunk.toString();
        let newline: number;
        while ((newline = pending.indexOf('\n')) >= 0) {
          const line = JSON.parse(pending.slice(0, newline)) as Record<string, unknown>;
          pending = pending.slice(newline + 1);
          if (typeof line.bus === 'string') {
            service = new NotifyService(child, line.bus);
            resolve(service);
          } else service?.notices.push(line as unknown as Notice);
        }
      });
    });
  }

  click(id: number): void {
    this.child.stdin.write(`click ${id}\n`);
  }

  stop(): void {
    this.child.kill('SIGTERM');
  }
}
