/**
 * The server side of the end-to-end tests on the project's Dovecot, apart
 * from the program: mail delivered with `doveadm save` and the server's state
 * read back with `doveadm fetch`, so that a test sees what really reached
 * the server. With it, the one page step those tests share: a full sync
 * followed by the outbox.
 */
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { E2E_ADDRESS, type MailPeers } from './mailFixtures.ts';

/** Runs doveadm on the test Dovecot; answers its output, throws on failure. */
export function doveadm(peers: MailPeers, args: string[], input?: string): string {
  const run = spawnSync('doveadm', ['-c', join(peers.dir, 'dovecot.conf'), ...args], { input, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`doveadm ${args[0]} failed: ${run.stderr}`);
  return run.stdout;
}

export interface TestMail {
  from: string;
  subject: string;
  /** A fresh Message-ID by default. */
  id?: string;
  /** The Date header; now by default. */
  date?: string;
  /** More header lines, after Date. */
  extra?: string[];
  mailbox?: string;
}

/** Saves a short mail to the test account; answers its Message-ID. */
export function deliverTestMail(peers: MailPeers, mail: TestMail): string {
  const id = mail.id ?? `<${Date.now()}.${Math.random().toString(16).slice(2)}@example.org>`;
  const message = [
    `From: ${mail.from}`,
    `To: ${E2E_ADDRESS}`,
    `Subject: ${mail.subject}`,
    `Message-ID: ${id}`,
    `Date: ${mail.date ?? new Date().toUTCString()}`,
    ...(mail.extra ?? []),
    '',
    'Hallo aus dem Test.',
  ];
  doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', mail.mailbox ?? 'INBOX'], message.join('\r\n'));
  return id;
}

/** The rows of `doveadm fetch` (tab-separated `fields`) of the mails the query finds, header line left out. */
export function fetchOnServer(peers: MailPeers, fields: string, query: string[]): string[] {
  const out = doveadm(peers, ['-f', 'tab', 'fetch', '-u', E2E_ADDRESS, fields, ...query]);
  return out
    .split('\n')
    .slice(1)
    .filter((line) => line.trim() !== '');
}

/** One full sync of the page's engine, then its outbox. */
export async function syncPage(page: Page): Promise<void> {
  await page.evaluate(async () => {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const { engine } = (window as any).__quorvelMail.services();
    await engine.syncAll();
    await engine.flushOutbox();
  });
}
