import { describe, expect, it } from 'vitest';
import { NotFoundError, TransientError } from '../../core/errors.ts';
import { setEndpointForTest } from '../../core/endpoints.ts';
import { GmailConnector } from '../../backends/gmail/connector.ts';
import { FAKE_GMAIL_ROOT, FakeGmail, b64url, gmailError } from '../../backends/gmail/testing/fakeGmail.ts';
import { GraphConnector } from '../../backends/graph/connector.ts';
import { FakeGraph } from '../../backends/graph/testing/fakeGraph.ts';
import { createTransferJob, planTransferFolders } from './plan.ts';
import { gmailTransferSource, graphTransferSource } from './cloudSources.ts';
import { runTransfer } from './run.ts';
import { MemoryTarget } from './testing/memory.ts';

const GRAPH_ROOT = 'https://graph.test';


function graphSetup() {
  setEndpointForTest('graphApi', GRAPH_ROOT);
  const graph = new FakeGraph();
  const connector = new GraphConnector({ id: 'graph:me', kind: 'graph', displayName: 'Ich', address: 'me@example.com' }, async () => 'tok', graph.fetch);
  const source = graphTransferSource({ connector, getToken: async () => 'tok', label: 'M365', pageSize: 2, fetch: graph.fetch });
  return { graph, source };
}

describe('the Microsoft 365 source', () => {
  it('lists a folder page by page in arrival order with flags, size, reply mark and item class, and reads the raw message', async () => {
    const { graph, source } = graphSetup();
    const project = graph.addFolder('Projekte');
    const sub = graph.addFolder('Kunde A', project.id);
    graph.addMessage(sub.id, { receivedDateTime: '2026-01-03T00:00:00Z', isRead: true, flag: 'flagged', categories: ['Kunde'], props: { 'Integer 0x1080': '261', 'Integer 0x0E08': '4321' } });
    graph.addMessage(sub.id, { receivedDateTime: '2026-01-01T00:00:00Z', props: { 'String 0x001A': 'IPM.Appointment' } });
    graph.addMessage(sub.id, { receivedDateTime: '2026-01-02T00:00:00Z', isDraft: true });
    const folders = await source.listFolders();
    const folder = folders.find((f) => f.path.join('/') === 'Projekte/Kunde A')!;
    expect(folder).toMatchObject({ role: 'other', total: 3 });
    const first = await source.listItems(folder);
    expect(first.items.map((i) => [i.receivedAt, i.nonMail, i.isDraft])).toEqual([
      ['2026-01-01T00:00:00Z', 'calendar', undefined],
      ['2026-01-02T00:00:00Z', undefined, true],
    ]);
    expect(first.cursor?.startsWith(GRAPH_ROOT + '/v1.0/')).toBe(true);
    const second = await source.listItems(folder, first.cursor);
    expect(second.cursor).toBeUndefined();
    expect(second.items[0]).toMatchObject({ isRead: true, isFlagged: true, isAnswered: true, sizeBytes: 4321, categories: ['Kunde'] });
    expect(second.items[0]!.messageId).toMatch(/^<AAMk-m\d+@example\.com>$/);
    const raw = new TextDecoder().decode(await source.getRaw(folder, second.items[0]!));
    expect(raw).toContain('Message-ID: ' + second.items[0]!.messageId);
  });

  it('refuses a page mark that leads elsewhere, and maps 503 with Retry-After and 404', async () => {
    const { graph, source } = graphSetup();
    const [inbox] = await source.listFolders();
    await expect(source.listItems(inbox!, 'https://evil.example/v1.0/me/messages')).rejects.toThrow('Ungültige Seitenmarke');
    graph.failNext.push({ status: 503, retryAfter: '7' });
    const busy = await source.listItems(inbox!).catch((e: unknown) => e);
    expect(busy).toBeInstanceOf(TransientError);
    expect(busy).toMatchObject({ retryAfterMs: 7000, message: 'Microsoft Graph antwortet mit 503' });
    const gone = await source.getRaw(inbox!, { id: 'nope', isRead: true, isFlagged: false, receivedAt: '' }).catch((e: unknown) => e);
    expect(gone).toBeInstanceOf(NotFoundError);
    expect((gone as Error).message).toMatch(/^Microsoft Graph-Fehler 404: /);
  });
});

function gmailSetup() {
  setEndpointForTest('gmailApi', FAKE_GMAIL_ROOT);
  const gmail = new FakeGmail();
  const account = { id: 'gmail:me', kind: 'gmail' as const, displayName: 'Ich', address: 'me@example.com' };
  const connector = new GmailConnector(account, async () => 'good-token', gmail.fetch);
  const source = gmailTransferSource({ connector, getToken: async () => 'good-token', label: 'Gmail', pageSize: 2, fetch: gmail.fetch });
  return { gmail, source };
}

describe('the Gmail source', () => {
  it('offers the labels without the hidden ones plus an archive of unlabelled mail, and copies through the engine', async () => {
    const { gmail, source } = gmailSetup();
    const label = gmail.addLabel('Reisen');
    const raw = (id: string) => b64url(`Message-ID: <${id}@example.org>\r\nSubject: ${id}\r\n\r\nHallo`);
    gmail.addMessage({ id: 'i1', labelIds: ['INBOX', 'UNREAD', 'STARRED'], raw: raw('i1') });
    gmail.addMessage({ id: 'a1', labelIds: [], raw: raw('a1') });
    gmail.addMessage({ id: 'r1', labelIds: [label], raw: raw('r1') });
    gmail.addMessage({ id: 's1', labelIds: ['SENT'], raw: raw('s1') });
    const folders = await source.listFolders();
    const names = folders.map((f) => f.path.join('/'));
    expect(names).toContain('Reisen');
    expect(names).toContain('Archiv');
    expect(names.some((n) => /UNREAD|STARRED|IMPORTANT|CATEGORY_/.test(n))).toBe(false);
    const archive = folders.find((f) => f.path[0] === 'Archiv')!;
    expect((await source.listItems(archive)).items.map((i) => i.id)).toEqual(['a1']);

    const target = new MemoryTarget([
      { path: 'INBOX', name: 'INBOX', role: 'inbox' },
      { path: 'Sent', name: 'Sent', role: 'sent' },
    ]);
    const job = createTransferJob({ id: 'g', sourceLabel: 'Gmail', targetLabel: 'B', folders: planTransferFolders(folders) });
    const done = await runTransfer(job, source, target, { sleep: async () => undefined });
    expect(done.phase).toBe('done');
    const appended = Object.fromEntries(target.appended.map((a) => [a.id, [a.folder, a.flags.seen, a.flags.flagged]]));
    expect(appended).toEqual({ i1: ['INBOX', false, true], s1: ['Sent', true, false], a1: ['Archive', true, false], r1: ['Reisen', true, false] });
  });

  it.each([
    [gmailError(403, 'Quota exceeded for quota metric', { 'Retry-After': '3' }), TransientError, 'Gmail antwortet mit 403'],
    [gmailError(429, 'Too many', { 'Retry-After': '3' }), TransientError, 'Gmail antwortet mit 429'],
    [gmailError(404, 'Requested entity was not found.'), NotFoundError, 'Gmail-Fehler 404: {"error"'],
    [gmailError(400, 'Invalid request'), Error, 'Gmail-Fehler 400: '],
  ])('maps an answer %#', async (response, kind, text) => {
    const { gmail, source } = gmailSetup();
    const folders = await source.listFolders();
    gmail.failures.push(response);
    const err = await source.listItems(folders[0]!).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(kind);
    expect((err as Error).message.startsWith(text)).toBe(true);
    if (kind === TransientError) expect(err).toMatchObject({ retryAfterMs: 3000 });
  });
});
