/**
 * Microsoft Teams chats in the chat hub, in Chromium against the bridge
 * host: a Microsoft 365 mailbox signed in through the fake identity
 * platform, the fake Graph over https (test CA) with two chats. Signing in
 * is all it takes: the main screen's live coordinator lists the Teams
 * chats beside the mail with the sign-in's own tokens. Until the chat view
 * exists, messages are read and queued through the chat test hook, the way
 * the view will call the hub.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import '../src/testhooks/chat.ts';
import { signInWithMicrosoft, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

let desktop: MicrosoftDesktop;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();
const ME = identity.user.oid;
const ANNA = '11111111-2222-3333-4444-555555555555';

const chat = <T>(run: (arg: string) => T | Promise<T>, arg = '') => page.evaluate(run, arg) as Promise<T>;

beforeAll(async () => {
  graph.addMessage('AAMk-inbox', { subject: 'Teams bereit', from: 'ole@example.com' });
  graph.chat.ownId = ME;
  const direct = graph.chat.addChat({
    id: '19:anna_jana@unq.gbl.spaces',
    chatType: 'oneOnOne',
    members: [
      { userId: ME, displayName: 'Jana Kühn', email: identity.user.username, tenantId: identity.user.tid },
      { userId: ANNA, displayName: 'Anna Berg', email: 'anna@partner.example', tenantId: 'other' },
    ],
  });
  direct.messages.push({
    id: '1733040000000',
    createdDateTime: '2026-12-01T09:00:00Z',
    from: { user: { id: ANNA, displayName: 'Anna Berg' } },
    body: { contentType: 'html', content: '<p>Hallo <emoji alt="👋"></emoji> – hier die <b>Zahlen</b></p>' },
    reactions: [{ reactionType: 'like', user: { user: { id: ME } } }],
  });
  graph.chat.addChat({ id: '19:projekt@thread.v2', topic: 'Projekt Nord', lastUpdatedDateTime: '2026-11-30T08:00:00Z' });
  graph.chat.addChat({ id: '19:hidden@thread.v2', topic: 'Ausgeblendet', viewpoint: { isHidden: true } });
  desktop = await startMicrosoftDesktop(identity, graph);
  page = desktop.page;
}, 120_000);

afterAll(async () => {
  await desktop?.stop();
});

describe('Teams chats for a Microsoft 365 mailbox', () => {
  it('lists the Teams chats in the hub after the Microsoft sign-in, with the chat scope asked for on its own', async () => {
    await page.goto(desktop.host.url);
    await signInWithMicrosoft(page, desktop.pki);
    await page.getByText('Teams bereit').first().waitFor({ timeout: 60_000 });
    await page.waitForFunction(() => window.__quorvelChat !== undefined);
    await expect.poll(() => chat(() => window.__quorvelChat!.rooms().rooms?.map((r) => [r.id, r.title, r.type, r.service]) ?? null), { timeout: 60_000 }).toEqual([
      ['teams:19:anna_jana@unq.gbl.spaces', 'Anna Berg', 'direct', 'msteams'],
      ['teams:19:projekt@thread.v2', 'Projekt Nord', 'group', 'msteams'],
    ]);
    expect(identity.tokenRequests.some((request) => (request.get('scope') ?? '').includes('Chat.ReadWrite'))).toBe(true);
  }, 240_000);

  it('reads a chat with emoji, formatting and the own reaction', async () => {
    const messages = await chat(() => window.__quorvelChat!.messages('teams:19:anna_jana@unq.gbl.spaces'));
    expect(messages.map((m) => [m.id, m.roomId, m.personId, m.text, m.reactions])).toEqual([
      ['1733040000000', 'teams:19:anna_jana@unq.gbl.spaces', ANNA, 'Hallo 👋 – hier die Zahlen', [{ emoji: '👍', count: 1, mine: true }]],
    ]);
  }, 60_000);

  it('sends a queued message exactly once, also after Graph throttled the first try with Retry-After', async () => {
    const direct = graph.chat.chats[0]!;
    const before = direct.messages.length;
    graph.chat.failures.set(`/chats/${direct.id}/messages`, [{ status: 429, retryAfter: '1', method: 'POST' }]);
    await chat(() => window.__quorvelChat!.send('teams:19:anna_jana@unq.gbl.spaces', 'Danke, Anna & Team'));
    await expect.poll(() => direct.messages.length, { timeout: 60_000 }).toBe(before + 1);
    await expect.poll(() => chat(() => window.__quorvelChat!.outbox().length), { timeout: 30_000 }).toBe(0);
    expect(direct.messages.at(-1)!.body).toEqual({ contentType: 'text', content: 'Danke, Anna & Team' });
    expect(graph.chat.failures.get(`/chats/${direct.id}/messages`)).toEqual([]);
    await chat(() => window.__quorvelChat!.refresh());
    expect(direct.messages.length).toBe(before + 1);
  }, 150_000);
});
