/**
 * The Gmail back-end and the desktop's token requests over real https on
 * loopback, against the fake Gmail API and Google OAuth with a test CA:
 * status lines, empty 204 answers, Retry-After and error bodies as they
 * come over the wire.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { setEndpointForTest } from '../src/core/endpoints.ts';
import { GmailConnector } from '../src/backends/gmail/connector.ts';
import { FakeGmail, gmailError } from '../src/backends/gmail/testing/fakeGmail.ts';
import { caFetch, makePki, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';

let pki: TestPki;
let served: ServedFake;
const gmail = new FakeGmail();

beforeAll(async () => {
  pki = await makePki();
  served = await serveFake(pki, (request) => gmail.handle(request));
  setEndpointForTest('gmailApi', served.root);
});

afterAll(async () => {
  await served?.close();
  await pki?.remove();
});

describe('Gmail over https on loopback', () => {
  const account = { id: 'g', kind: 'gmail', displayName: 'Jana', address: 'me@example.com' };

  it('syncs, changes labels and meets throttling and refusals as the wire carries them', async () => {
    const connector = new GmailConnector(account, async () => 'good-token', caFetch(pki));
    const kunden = gmail.addLabel('Kunden');
    gmail.addMessage({ id: 'w1', labelIds: ['INBOX', 'UNREAD', kunden] });
    const folders = await connector.listFolders();
    expect(folders.map((f) => f.name)).toEqual(['Posteingang', 'Gesendete Elemente', 'Entwürfe', 'Spam', 'Papierkorb', 'Kunden']);
    const inbox = folders[0]!;
    const delta = await connector.delta(inbox);
    expect(delta.upserted.map((m) => [m.remoteId, m.isRead])).toEqual([['w1', false]]);
    await connector.setRead(delta.upserted[0]!, true);
    expect(gmail.messages.get('w1')!.labelIds).not.toContain('UNREAD');
    expect(await connector.markFolderRead(inbox, {})).toBe(0);
    await connector.deleteFolder(folders[5]!); // 204 without a body

    gmail.failures.push(gmailError(429, 'Rate Limit Exceeded', { 'Retry-After': '3' }));
    await expect(connector.delta(inbox, delta.nextToken)).rejects.toMatchObject({ name: 'TransientError', retryAfterMs: 3000 });
    const untrusted = new GmailConnector({ ...account, id: 'g2' }, async () => 'good-token', (url, init) => fetch(url, init));
    await expect(untrusted.listFolders()).rejects.toMatchObject({ name: 'TransientError', message: expect.stringMatching(/^Netzwerkfehler: /) });
    const refused = new GmailConnector({ ...account, id: 'g3' }, async () => 'stale-token', caFetch(pki));
    await expect(refused.listFolders()).rejects.toMatchObject({ name: 'GmailError', status: 401 });
  });
});
