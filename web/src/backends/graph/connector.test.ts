// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NotFoundError, TransientError } from '../../core/errors.ts';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import type { ComposedMail, MailAccount, MailFolder, MailMessage } from '../../store/types.ts';
import { setBatchSleep } from './batch.ts';
import { GraphConnector } from './connector.ts';
import { FakeGraph } from './testing/fakeGraph.ts';

const ROOT = 'https://graph.test';
const account: MailAccount = { id: 'ms-1', kind: 'graph', displayName: 'Jana', address: 'jana@firma.example' };

let graph: FakeGraph;
let sleeps: number[];

function connector(options: { mailbox?: string; token?: () => Promise<string> } = {}): GraphConnector {
  return new GraphConnector(account, options.token ?? (async () => 'token-1'), graph.fetch, options.mailbox);
}

function folderRow(remoteId: string, extra: Partial<MailFolder> = {}): MailFolder {
  return { id: 'ms-1:' + remoteId, accountId: 'ms-1', remoteId, name: remoteId, role: 'other', unreadCount: 0, totalCount: 0, ...extra };
}

function messageRow(remoteId: string): MailMessage {
  return {
    id: 'ms-1:' + remoteId, accountId: 'ms-1', remoteId, folderId: 'ms-1:AAMk-inbox', conversationId: remoteId, subject: 's',
    from: { name: '', address: '' }, to: [], cc: [], receivedAt: '', preview: '', isRead: false, isFlagged: false, hasAttachments: false,
  };
}

function mail(extra: Partial<ComposedMail> = {}): ComposedMail {
  return { to: [{ name: 'Ole', address: 'ole@example.com' }], cc: [], bcc: [], subject: 'Antwort', body: 'Danke', ...extra };
}

beforeEach(() => {
  graph = new FakeGraph();
  setEndpointForTest('graphApi', ROOT);
  sleeps = [];
  setBatchSleep(async (ms) => void sleeps.push(ms));
});

afterEach(() => {
  resetEndpoints();
  setBatchSleep();
});

describe('folders', () => {
  it('lists the well-known folders with their roles, hides the hidden ones and follows every listing page', async () => {
    for (let i = 0; i < 230; i++) graph.addFolder('Projekt ' + i);
    const parent = graph.addFolder('Kunden');
    graph.addFolder('Kunde A', parent.id);
    const folders = await connector().listFolders();
    expect(folders.slice(0, 5).map((f) => [f.remoteId, f.role])).toEqual([
      ['AAMk-inbox', 'inbox'], ['AAMk-sentitems', 'sent'], ['AAMk-drafts', 'drafts'], ['AAMk-deleteditems', 'trash'], ['AAMk-junkemail', 'junk'],
    ]);
    expect(folders.filter((f) => f.name.startsWith('Projekt '))).toHaveLength(230);
    expect(folders.find((f) => f.remoteId === 'AAMk-outbox')).toBeUndefined();
    expect(folders.find((f) => f.name === 'Kunde A')?.parentId).toBe('ms-1:' + parent.id);
    expect(graph.log.filter((line) => line.startsWith('GET /v1.0/me/mailFolders?'))).toHaveLength(3);
  });

  it('a shared mailbox sends every path under /users/<mailbox>, keeps rules locally and offers notes and presence', async () => {
    graph.mailbox('team@firma.example');
    const shared = connector({ mailbox: 'team@firma.example' });
    await shared.listFolders();
    expect(graph.log.every((line) => line.includes('/v1.0/users/team@firma.example/'))).toBe(true);
    expect(shared.serverRules).toBe(false);
    expect(typeof shared.getTeamNotes).toBe('function');
    expect(typeof shared.setReplyPresence).toBe('function');
    expect(connector().serverRules).toBe(true);
    expect(connector().getTeamNotes).toBeUndefined();
  });
});

describe('delta', () => {
  it('a page with a removal and a sparse entry yields one removal and one upsert after a GET; the token is the delta link', async () => {
    const c = connector();
    const inbox = folderRow('AAMk-inbox');
    const kept = graph.addMessage('AAMk-inbox');
    const leaving = graph.addMessage('AAMk-inbox');
    const first = await c.delta(inbox);
    expect(first.upserted.map((m) => m.remoteId)).toEqual([kept.id, leaving.id]);
    graph.remove(leaving.id);
    kept.subject = 'Geändert';
    graph.touch(kept);
    graph.sparse.add(kept.id);
    graph.log.length = 0;
    const next = await c.delta(inbox, first.nextToken);
    expect(next.removedRemoteIds).toEqual([leaving.id]);
    expect(next.upserted.map((m) => [m.remoteId, m.subject])).toEqual([[kept.id, 'Geändert']]);
    expect(graph.log.some((line) => line.startsWith('GET /v1.0/me/messages/' + kept.id + '?$select='))).toBe(true);
    expect(next.nextToken).toMatch(/^https:\/\/graph\.test\/v1\.0\/me\/mailFolders\/AAMk-inbox\/messages\/delta\?\$deltatoken=v\d+$/);
  });

  it('follows next links page by page with Prefer odata.maxpagesize=100', async () => {
    for (let i = 0; i < 250; i++) graph.addMessage('AAMk-inbox');
    const seen: string[] = [];
    const fetchFn = vi.fn((url: string, init?: RequestInit) => {
      seen.push(new Headers(init?.headers).get('Prefer') ?? '');
      return graph.fetch(url, init);
    });
    const result = await new GraphConnector(account, async () => 't', fetchFn).delta(folderRow('AAMk-inbox'));
    expect(result.upserted).toHaveLength(250);
    expect(seen).toEqual(['odata.maxpagesize=100', 'odata.maxpagesize=100', 'odata.maxpagesize=100']);
  });

  it('a refused delta link starts over with the full listing and says so', async () => {
    graph.addMessage('AAMk-inbox');
    const result = await connector().delta(folderRow('AAMk-inbox'), ROOT + '/v1.0/me/mailFolders/AAMk-inbox/messages/delta?$deltatoken=stale');
    expect(result.restarted).toBe(true);
    expect(result.upserted).toHaveLength(1);
  });

  it.each([
    { name: 'a delta link', token: 'https://elsewhere.example/v1.0/me/mailFolders/x/messages/delta?$deltatoken=v1' },
    { name: 'a plain-http link of the same host name', token: 'http://graph.test/v1.0/me/mailFolders/x/messages/delta' },
  ])('$name of another origin fails without sending the token', async ({ token }) => {
    const fetchFn = vi.fn(graph.fetch);
    await expect(new GraphConnector(account, async () => 'secret', fetchFn).delta(folderRow('AAMk-inbox'), token)).rejects.toThrow(/fremden Server/);
    expect(fetchFn).not.toHaveBeenCalled();
  });
});

describe('requests and errors', () => {
  it('a refused token is replaced once', async () => {
    graph.tokens.add('fresh');
    const token = vi.fn(async (options?: { fresh?: boolean }) => (options?.fresh ? 'fresh' : 'expired'));
    await connector({ token }).setRead(messageRow(graph.addMessage('AAMk-inbox').id), true);
    expect(token.mock.calls.map((call) => call[0])).toEqual([undefined, { fresh: true }]);
  });

  it('404 is NotFoundError with Graph\'s message; 429 and 5xx are transient', async () => {
    const failure = await connector().setFlag(messageRow('gone'), true).catch((err: unknown) => err);
    expect(failure).toBeInstanceOf(NotFoundError);
    expect((failure as Error).message).toBe('Microsoft Graph-Fehler 404: The specified object was not found in the store.');
    const busy = new GraphConnector(account, async () => 't', async () => new Response('{}', { status: 503, headers: { 'Retry-After': '7' } }));
    const transient = await busy.setRead(messageRow('x'), true).catch((err: unknown) => err);
    expect(transient).toBeInstanceOf(TransientError);
    expect((transient as TransientError).retryAfterMs).toBe(7000);
  });

  it('flags and categories are PATCHed; category colours come from the presets', async () => {
    const m = graph.addMessage('AAMk-inbox');
    const c = connector();
    await c.setFlag(messageRow(m.id), true);
    await c.setCategories(messageRow(m.id), ['Kunde']);
    expect([m.flag, m.categories]).toEqual(['flagged', ['Kunde']]);
    expect(await c.listCategories()).toEqual([
      { name: 'Kunde', color: '#881798' },
      { name: 'Privat', color: '#7a7574' },
    ]);
  });
});

describe('sending', () => {
  it('a reply goes createReply, PATCH, send; a deleted original sends it through sendMail', async () => {
    const original = graph.addMessage('AAMk-inbox');
    const c = connector();
    await c.send(mail({ replyTo: { kind: 'reply', accountId: 'ms-1', messageId: original.id } }));
    const steps = graph.log.filter((line) => !line.startsWith('GET'));
    expect(steps[0]).toBe('POST /v1.0/me/messages/' + original.id + '/createReply');
    expect(steps[1]).toMatch(/^PATCH \/v1\.0\/me\/messages\/AAMk-m\d+$/);
    expect(steps.at(-1)).toMatch(/^POST \/v1\.0\/me\/messages\/AAMk-m\d+\/send$/);
    expect(graph.sent).toHaveLength(1);

    graph.remove(original.id);
    graph.log.length = 0;
    await c.send(mail({ replyTo: { kind: 'reply', accountId: 'ms-1', messageId: original.id } }));
    expect(graph.log.at(-1)).toBe('POST /v1.0/me/sendMail');
    expect(graph.sent.at(-1)).toMatchObject({ subject: 'Antwort', toRecipients: [{ emailAddress: { address: 'ole@example.com', name: 'Ole' } }] });
  });

  it('a reply draft that vanishes mid-send fails as a plain error, so the outbox keeps the mail', async () => {
    const original = graph.addMessage('AAMk-inbox');
    const fetchFn = async (url: string, init?: RequestInit): Promise<Response> => {
      if (init?.method === 'PATCH') return new Response(JSON.stringify({ error: { code: 'ErrorItemNotFound', message: 'weg' } }), { status: 404 });
      return graph.fetch(url, init);
    };
    const failure = await new GraphConnector(account, async () => 't', fetchFn)
      .send(mail({ replyTo: { kind: 'reply', accountId: 'ms-1', messageId: original.id } }))
      .catch((err: unknown) => err);
    expect(failure).toBeInstanceOf(Error);
    expect(failure).not.toBeInstanceOf(NotFoundError);
    expect((failure as Error).message).toContain('404');
    // The half-made draft is deleted again.
    expect(graph.log.some((line) => /^DELETE \/v1\.0\/me\/messages\/AAMk-m\d+$/.test(line))).toBe(true);
  });

  it('cancelDeferred of a message already sent answers false and deletes nothing', async () => {
    const sent = graph.addMessage('AAMk-sentitems', { isDraft: false });
    expect(await connector().cancelDeferred(sent.id)).toBe(false);
    expect(graph.mailbox('me').messages.has(sent.id)).toBe(true);
    const waiting = graph.addMessage('AAMk-drafts', { isDraft: true });
    expect(await connector().cancelDeferred(waiting.id)).toBe(true);
    expect(await connector().cancelDeferred('unknown')).toBe(false);
  });
});

describe('batches and folder jobs', () => {
  it('two of 20 parts throttled twice: 20 successes after three posts, waiting the Retry-After', async () => {
    const ids = Array.from({ length: 20 }, () => graph.addMessage('AAMk-inbox').id);
    graph.throttleParts.set('/me/messages/' + ids[3] + '/permanentDelete', 2);
    graph.throttleParts.set('/me/messages/' + ids[17] + '/permanentDelete', 2);
    const result = await connector().sendBatch(ids.map((id) => ({ method: 'POST', url: 'messages/' + id + '/permanentDelete' })));
    expect(result).toEqual({ ok: 20, failed: [] });
    expect(graph.batchPosts).toBe(3);
    expect(sleeps).toEqual([2000, 2000]);
  });

  it('a part still throttled after the sixth post ends the call with a TransientError', async () => {
    const id = graph.addMessage('AAMk-inbox').id;
    graph.throttleParts.set('/me/messages/' + id + '/permanentDelete', 6);
    const failure = await connector().sendBatch([{ method: 'POST', url: 'messages/' + id + '/permanentDelete' }]).catch((err: unknown) => err);
    expect(failure).toBeInstanceOf(TransientError);
    expect(graph.batchPosts).toBe(6);
  });

  it('markFolderRead marks every unread message, and with none unread answers 0 without listing', async () => {
    for (let i = 0; i < 130; i++) graph.addMessage('AAMk-inbox', { isRead: i % 2 === 0 });
    const progress: [number, number | undefined][] = [];
    const c = connector();
    expect(await c.markFolderRead(folderRow('AAMk-inbox'), { onProgress: (done, total) => void progress.push([done, total]) })).toBe(65);
    expect(progress[0]).toEqual([0, 65]);
    expect(progress.at(-1)).toEqual([65, 65]);
    graph.log.length = 0;
    expect(await c.markFolderRead(folderRow('AAMk-inbox'), {})).toBe(0);
    expect(graph.log.some((line) => line.includes('/messages?'))).toBe(false);
  });

  it('executeBatch answers per op: moves with their new id, a gone message as NotFoundError', async () => {
    const m = graph.addMessage('AAMk-inbox');
    const results = await connector().executeBatch([
      { kind: 'setRead', message: messageRow(m.id), isRead: true },
      { kind: 'move', message: messageRow(m.id), destination: folderRow('AAMk-deleteditems') },
      { kind: 'setFlag', message: messageRow('gone'), isFlagged: true },
    ]);
    expect(results[0]).toEqual({ ok: true });
    expect(results[1]).toEqual({ ok: true, newRemoteId: m.id });
    expect(results[2]!.ok).toBe(false);
    expect(results[2]!.error).toBeInstanceOf(NotFoundError);
  });
});

describe('inbox rules', () => {
  const folders = [folderRow('AAMk-f1', { name: 'Rechnungen' }), { ...folderRow('AAMk-f9'), id: 'other:AAMk-f9', accountId: 'other' }];

  it('lists the rules in their order; unknown settings make a rule partial; target folders come from this account only', async () => {
    graph.addRule({ displayName: 'Zweite', sequence: 2, conditions: { subjectContains: ['Rechnung'] }, actions: { moveToFolder: 'AAMk-f1', stopProcessingRules: true } });
    graph.addRule({
      displayName: 'Erste',
      sequence: 1,
      conditions: { senderContains: ['chef'], fromAddresses: [{ emailAddress: { address: 'ole@example.com' } }], sentToAddresses: [{ emailAddress: { address: 'team@firma.example' } }], importance: 'high' },
      actions: { markAsRead: true, assignCategories: ['Kunde'] },
    });
    graph.addRule({ displayName: 'Flaggen', sequence: 3, conditions: { subjectContains: ['x'] }, actions: { markImportance: 'high' } });
    graph.addRule({ displayName: 'Ausnahme', sequence: 4, conditions: { subjectContains: ['y'] }, actions: { delete: true }, exceptions: { senderContains: ['boss'] } });
    graph.addRule({ displayName: 'Wichtigkeit', sequence: 5, conditions: { importance: 'low' }, actions: { markAsRead: true } });
    graph.addRule({ displayName: 'Fremdes Ziel', sequence: 6, conditions: { subjectContains: ['z'] }, actions: { moveToFolder: 'AAMk-f9' } });
    graph.addRule({ displayName: 'Tut nichts', sequence: 7, conditions: { subjectContains: ['n'] }, actions: { stopProcessingRules: true } });
    const rules = (await connector().listRules(folders)) as Record<string, unknown>[];
    expect(rules.map((r) => [r.name, r.partial === true])).toEqual([
      ['Erste', false], ['Zweite', false], ['Flaggen', true], ['Ausnahme', true], ['Wichtigkeit', true], ['Fremdes Ziel', false],
    ]);
    expect(rules[0]).toMatchObject({
      location: 'server', accountId: 'ms-1', fromContains: ['chef', 'ole@example.com'], toContains: ['team@firma.example'],
      importanceHigh: true, markRead: true, categories: ['Kunde'], stopProcessing: false,
    });
    expect(rules[1]).toMatchObject({ subjectContains: ['Rechnung'], moveToFolderId: 'ms-1:AAMk-f1', stopProcessing: true });
    // A folder id of another account's list is read as this account's own id, never as that folder.
    expect(rules[5]!.moveToFolderId).toBe('ms-1:AAMk-f9');
  });

  it('creates a rule after the last one and deletes it', async () => {
    graph.addRule({ displayName: 'Alt', sequence: 7, conditions: { subjectContains: ['a'] }, actions: { delete: true } });
    const c = connector();
    const made = (await c.createRule(
      { name: 'Newsletter', fromContains: ['news@shop.example'], toContains: [], subjectContains: [], hasAttachment: true, markRead: true, moveToFolderId: 'ms-1:AAMk-f1', stopProcessing: true },
      folders[0],
    )) as Record<string, unknown>;
    const stored = graph.mailbox('me').rules.at(-1)!;
    expect(stored).toMatchObject({
      displayName: 'Newsletter',
      sequence: 8,
      isEnabled: true,
      conditions: { senderContains: ['news@shop.example'], hasAttachments: true },
      actions: { moveToFolder: 'AAMk-f1', markAsRead: true, stopProcessingRules: true },
    });
    expect(made).toMatchObject({ id: stored.id, location: 'server', accountId: 'ms-1', moveToFolderId: 'ms-1:AAMk-f1' });
    await c.deleteRule(made);
    expect(graph.mailbox('me').rules.map((r) => r.displayName)).toEqual(['Alt']);
    expect(c.canStoreRule({ flag: true })).toBe(false);
    expect(c.canStoreRule(made)).toBe(true);
  });

  it.each([400, 403] as const)('a refusal with %s is the Graph error, nothing is stored', async (status) => {
    graph.rulesFailure = status;
    const c = connector();
    await expect(c.listRules(folders)).rejects.toThrow(`Microsoft Graph-Fehler ${status}`);
    await expect(c.createRule({ name: 'X', subjectContains: ['x'], markRead: true })).rejects.toThrow(`Microsoft Graph-Fehler ${status}`);
    expect(graph.mailbox('me').rules).toEqual([]);
  });

  it('a shared mailbox keeps its rules on the device', () => {
    expect(connector({ mailbox: 'team@firma.example' }).serverRules).toBe(false);
    expect(connector().serverRules).toBe(true);
  });
});
