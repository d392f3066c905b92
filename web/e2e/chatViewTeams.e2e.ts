/**
 * The chat view over Microsoft Teams, in Chromium against the bridge host:
 * a Microsoft 365 mailbox signed in through the fake identity platform, the
 * fake Graph over https (test CA) with two chats, presences, a pinned
 * message, two joined teams (one archived) and their channels. Everything is
 * driven from the rail's „Chat“: presence and the warning about a member
 * from outside, a picture from elsewhere linked into the Teams web client,
 * pinning, the message search, a room's reading position, the Teams area
 * with its consent offer and a channel, a new chat, the header's meeting
 * button, and a file whose OneDrive sharing Microsoft has to release first.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { toast } from './harness.ts';
import { microsoftLoopback, openedUrls, signInUntilShown, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

let desktop: MicrosoftDesktop;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();
const ME = identity.user.oid;
const ANNA = '11111111-2222-3333-4444-555555555555';
const OLE = '66666666-7777-8888-9999-000000000000';
const DIRECT = 'teams:19:anna_jana@unq.gbl.spaces';
const GROUP = 'teams:19:projekt@thread.v2';
// A 1×1 PNG.
const PNG = new Uint8Array(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));

const rail = () => page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Chat' });
const roomRow = (id: string) => page.locator(`.chat-room[data-room-id="${id}"]`);
const roomPane = () => page.locator('.chat-room-pane');
const openRoom = async (id: string) => {
  await roomRow(id).locator('.chat-room-main').click();
  await expect.poll(() => roomRow(id).locator('.chat-room-main').getAttribute('aria-current')).toBe('true');
};

beforeAll(async () => {
  graph.addMessage('AAMk-inbox', { subject: 'Teams bereit', from: 'ole@example.com' });
  graph.chat.ownId = ME;
  const direct = graph.chat.addChat({
    id: '19:anna_jana@unq.gbl.spaces',
    chatType: 'oneOnOne',
    lastUpdatedDateTime: '2026-12-01T09:05:00Z',
    members: [
      { userId: ME, displayName: 'Jana Kühn', email: identity.user.username, tenantId: identity.user.tid },
      { userId: ANNA, displayName: 'Anna Berg', email: 'anna@partner.example', tenantId: 'other' },
    ],
  });
  direct.messages.push(
    { id: '1733040000000', createdDateTime: '2026-12-01T09:00:00Z', from: { user: { id: ANNA, displayName: 'Anna Berg' } }, body: { contentType: 'text', content: 'Hier die Zahlen für Nord' } },
    { id: '1733040300000', createdDateTime: '2026-12-01T09:05:00Z', from: { user: { id: ANNA, displayName: 'Anna Berg' } }, body: { contentType: 'text', content: 'Und der Plan fürs Treffen' } },
  );
  // A picture from elsewhere: not shown here, but linked into the Teams web client's chat.
  direct.messages.unshift({ id: '1733039500000', createdDateTime: '2026-12-01T08:50:00Z', from: { user: { id: ANNA, displayName: 'Anna Berg' } }, body: { contentType: 'html', content: '<p>Der Stand von außen</p><img src="https://bilder.example/stand.jpg" alt="Stand">' } });
  direct.pins.push({ id: 'pin-1', messageId: '1733040000000' });
  const group = graph.chat.addChat({
    id: '19:projekt@thread.v2',
    topic: 'Projekt Nord',
    lastUpdatedDateTime: '2026-11-30T08:59:00Z',
    members: [
      { userId: ME, displayName: 'Jana Kühn', email: identity.user.username, tenantId: identity.user.tid },
      { userId: OLE, displayName: 'Ole Sund', email: 'ole@' + identity.user.username.split('@')[1], tenantId: identity.user.tid },
    ],
  });
  for (let i = 0; i < 60; i += 1) {
    const at = new Date(Date.UTC(2026, 10, 30, 7, i)).toISOString();
    group.messages.push({ id: 'g' + String(i).padStart(2, '0'), createdDateTime: at, from: { user: { id: OLE, displayName: 'Ole Sund' } }, body: { contentType: 'text', content: `Punkt ${i} der Liste\nmit einer zweiten Zeile` } });
  }
  graph.chat.presences.set(ANNA, { availability: 'Available', activity: 'Available', statusMessage: { message: { content: 'Im Homeoffice' } } });
  graph.chat.teams.push(
    {
      id: 'team-v',
      displayName: 'Vertrieb',
      channels: [
        { id: 'ch-a', displayName: 'Angebote', messages: [{ id: 'cm-1', createdDateTime: '2026-12-01T07:00:00Z', from: { user: { id: OLE, displayName: 'Ole Sund' } }, body: { contentType: 'text', content: 'Angebot Müller ist raus' } }] },
        { id: 'ch-g', displayName: 'General', messages: [] },
      ],
    },
    { id: 'team-x', displayName: 'Altprojekt', isArchived: true, webUrl: 'https://teams.example.com/l/team/altprojekt', channels: [] },
  );
  // The teams scope is not given yet: the Teams area offers it first.
  identity.unconsented.add('Team.ReadBasic.All');
  desktop = await startMicrosoftDesktop(identity, graph);
  page = desktop.page;
  await page.setViewportSize({ width: 1400, height: 860 });
}, 120_000);

afterAll(async () => {
  await desktop?.stop();
});

describe('the chat view over Microsoft Teams', () => {
  it('shows the presence with its status message, the pinned message and the member from outside', async () => {
    await signInUntilShown(page, desktop.host.url, desktop.pki, 'Teams bereit');
    // A picture Anna sent: Graph keeps it as hosted content below the chat's message.
    const graphApi = await page.evaluate(() => (JSON.parse(sessionStorage.getItem('qvl-test-endpoints') ?? '{}') as { graphApi: string }).graphApi);
    const chatId = graph.chat.chats[0]!.id;
    graph.chat.chats[0]!.messages.unshift({
      id: '1733039000000',
      createdDateTime: '2026-12-01T08:45:00Z',
      from: { user: { id: ANNA, displayName: 'Anna Berg' } },
      body: { contentType: 'html', content: `<p>Foto vom Stand</p><img src="${graphApi}/v1.0/chats/${chatId}/messages/1733039000000/hostedContents/aWQ9MQ/$value" width="2" height="2">` },
      hosted: { aWQ9MQ: { bytes: PNG, contentType: 'image/png' } },
    });
    await rail().click();
    await roomRow(DIRECT).waitFor({ timeout: 60_000 });
    await roomRow(DIRECT).getByText('Verfügbar „Im Homeoffice“').waitFor({ timeout: 30_000 });
    await openRoom(DIRECT);
    const pane = roomPane();
    await pane.locator('.chat-room-who', { hasText: 'Verfügbar „Im Homeoffice“' }).waitFor();
    await pane.getByRole('note').getByText('⚠ Externer Teilnehmer: Anna Berg').waitFor({ timeout: 20_000 });
    expect(await pane.getByRole('note').getAttribute('title')).toBe('anna@partner.example');
    const pins = pane.getByLabel('Angeheftet');
    await pins.getByRole('button', { name: /Hier die Zahlen für Nord/ }).waitFor({ timeout: 20_000 });
    expect(await pins.textContent()).not.toContain('(');
  }, 240_000);

  it('shows a sent picture in the message and opens it in the file viewer', async () => {
    const picture = roomPane().locator('.chat-message', { hasText: 'Foto vom Stand' }).locator('.chat-file-image img');
    await expect.poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth).catch(() => 0), { timeout: 30_000 }).toBe(1);
    expect(await picture.getAttribute('src')).toMatch(/^blob:/);
    await roomPane().getByRole('button', { name: 'Bild.png öffnen' }).click();
    const viewer = page.getByRole('dialog', { name: 'Ansicht: Bild.png' });
    await viewer.waitFor({ timeout: 30_000 });
    await page.keyboard.press('Escape');
    await expect.poll(() => viewer.count()).toBe(0);
  });

  it('links a picture from elsewhere into the Teams web client\'s chat, opened in the system browser', async () => {
    const message = roomPane().locator('.chat-message', { hasText: 'Der Stand von außen' });
    const link = message.getByRole('link', { name: '🖼 Bild – in Microsoft Teams ansehen' });
    const deepLink = 'https://teams.microsoft.com/l/message/19%3Aanna_jana%40unq.gbl.spaces/1733039500000?context=' + encodeURIComponent('{"contextType":"chat"}');
    expect(await link.getAttribute('href')).toBe(deepLink);
    const before = (await openedUrls(page)).length;
    await link.click();
    await expect.poll(async () => (await openedUrls(page)).slice(before)).toEqual([deepLink]);
  });

  it('pins a second message for everybody and lists both', async () => {
    const message = roomPane().locator('.chat-message', { hasText: 'Und der Plan fürs Treffen' });
    await message.hover();
    await message.getByRole('button', { name: 'Weitere Aktionen' }).click();
    await page.getByRole('menuitem', { name: 'Für alle anheften' }).click();
    await toast(page, 'Für alle angeheftet').first().waitFor();
    await roomPane().getByLabel('Angeheftet').getByText('📌 Angeheftet (2)').waitFor({ timeout: 20_000 });
    expect(graph.chat.chats[0]!.pins.map((p) => p.messageId)).toEqual(['1733040000000', '1733040300000']);
    // Once pinned, the menu offers to take the pin off.
    await message.hover();
    await message.getByRole('button', { name: 'Weitere Aktionen' }).click();
    await page.getByRole('menuitem', { name: 'Lösen' }).waitFor();
    await roomPane().getByRole('heading', { name: 'Anna Berg' }).click();
    await expect.poll(() => page.getByRole('menuitem', { name: 'Lösen' }).count()).toBe(0);
  });

  it('finds messages of another room from 2 characters and flashes the hit once its room is open', async () => {
    await openRoom(GROUP);
    const search = page.getByRole('searchbox', { name: 'Chats durchsuchen' });
    await search.fill('zahlen');
    const results = page.getByRole('region', { name: 'In Nachrichten' });
    const hit = results.getByRole('button', { name: /Anna Berg: Hier die Zahlen für Nord/ });
    await hit.waitFor({ timeout: 20_000 });
    expect(await results.locator('.chat-room-title').allTextContents()).toEqual(['Anna Berg']);
    // Microsoft 365 alone has no directory search of its own here.
    expect(await page.getByRole('region', { name: 'Personen im Verzeichnis' }).count()).toBe(0);
    await hit.click();
    await roomPane().getByRole('heading', { name: 'Anna Berg' }).waitFor();
    await roomPane().locator('.chat-message.flash', { hasText: 'Hier die Zahlen für Nord' }).waitFor({ timeout: 20_000 });
    await search.fill('');
  });

  it('opens a room again where the user left it, and at the end after leaving it there', async () => {
    await openRoom(GROUP);
    const scroller = roomPane().locator('.chat-scroll');
    await roomPane().locator('.chat-message', { hasText: 'Punkt 59 der Liste' }).waitFor({ timeout: 20_000 });
    await expect.poll(() => scroller.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 60)).toBe(true);
    await scroller.evaluate((el) => {
      const target = el.querySelector<HTMLElement>('.chat-message[data-message-id$="g30"]')!;
      el.scrollTop += target.getBoundingClientRect().top - el.getBoundingClientRect().top;
      el.dispatchEvent(new Event('scroll'));
    });
    const stored = () => page.evaluate((room) => (JSON.parse(localStorage.getItem('tarvik-mail.chat-read-pos') ?? '{}') as Record<string, { id?: string; bottom?: true }>)[room], GROUP);
    await expect.poll(stored, { timeout: 10_000 }).toMatchObject({ id: expect.stringMatching(/g30$/) });
    await openRoom(DIRECT);
    await openRoom(GROUP);
    await expect
      .poll(() => scroller.evaluate((el) => {
        const target = el.querySelector<HTMLElement>('.chat-message[data-message-id$="g30"]');
        return target ? Math.round(target.getBoundingClientRect().top - el.getBoundingClientRect().top) : null;
      }), { timeout: 20_000 })
      .toBeGreaterThanOrEqual(-2);
    expect(await scroller.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeGreaterThan(60);
    await scroller.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      el.dispatchEvent(new Event('scroll'));
    });
    await expect.poll(stored, { timeout: 10_000 }).toEqual({ bottom: true });
  });

  it('loads older messages at the top, keeping the view in place, until the beginning of the conversation', async () => {
    const scroller = roomPane().locator('.chat-scroll');
    expect(await roomPane().locator('.chat-message').count()).toBe(50);
    const top = () => scroller.evaluate((el) => {
      el.scrollTop = 0;
      el.dispatchEvent(new Event('scroll'));
    });
    await top();
    await roomPane().locator('.chat-message', { hasText: 'Punkt 0 der Liste' }).waitFor({ timeout: 20_000 });
    expect(await roomPane().locator('.chat-message').count()).toBe(60);
    // The message that stood at the top before is still in view, below the loaded ones.
    expect(await scroller.evaluate((el) => el.scrollTop)).toBeGreaterThan(80);
    await top();
    await roomPane().getByText('Anfang der Unterhaltung').waitFor({ timeout: 20_000 });
    expect(await roomPane().locator('.chat-message').count()).toBe(60);
  });

  it('away from the end, a message of someone else raises the jump button, which leads to it', async () => {
    const group = graph.chat.chats[1]!;
    group.messages.push({ id: 'g60', createdDateTime: '2026-11-30T09:00:00.000Z', from: { user: { id: OLE, displayName: 'Ole Sund' } }, body: { contentType: 'text', content: 'Noch ein Punkt' } });
    group.lastUpdatedDateTime = '2026-11-30T09:00:00.000Z';
    // As when the network comes back: the room is read again.
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    const jump = roomPane().getByRole('button', { name: /Neue Nachricht/ });
    await jump.waitFor({ timeout: 30_000 });
    expect(await jump.textContent()).toBe('↓ Neue Nachricht');
    await jump.click();
    const scroller = roomPane().locator('.chat-scroll');
    await expect.poll(() => scroller.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 60)).toBe(true);
    expect(await jump.count()).toBe(0);
  });

  it('the Teams area offers the teams consent first, then lists the teams with the archived folded, and opens a channel', async () => {
    await page.getByRole('tab', { name: 'Teams', exact: true }).first().click();
    const area = page.getByRole('region', { name: 'Teams' });
    await area.getByText('Auch Ihre Microsoft-Teams-Teams hier anzeigen?').waitFor({ timeout: 30_000 });
    await area.getByRole('button', { name: 'Microsoft Teams verbinden' }).waitFor();
    // Given elsewhere in the meantime: the area asks again when it is shown again.
    identity.unconsented.delete('Team.ReadBasic.All');
    await page.getByRole('tab', { name: 'Chats' }).click();
    await page.getByRole('tab', { name: 'Teams', exact: true }).first().click();
    await area.getByRole('button', { name: /Vertrieb/ }).waitFor({ timeout: 30_000 });
    await area.getByText('1 archivierte Teams').click();
    expect(await area.getByRole('link', { name: 'Altprojekt' }).getAttribute('href')).toBe('https://teams.example.com/l/team/altprojekt');
    await area.getByRole('searchbox', { name: 'Teams durchsuchen' }).fill('vert');
    expect(await area.getByText('1 archivierte Teams').count()).toBe(0);
    await area.getByRole('button', { name: /Vertrieb/ }).click();
    const channels = page.getByRole('region', { name: 'Kanäle in Vertrieb' });
    await channels.getByRole('button', { name: /Angebote/ }).waitFor({ timeout: 30_000 });
    expect(await channels.locator('.chat-room-title').allTextContents()).toEqual(['General', 'Angebote']);
    await channels.getByRole('button', { name: /Angebote/ }).click();
    await roomRow('teamsch:team-v|ch-a').waitFor();
    await roomPane().getByRole('heading', { name: 'Vertrieb › Angebote' }).waitFor();
    await roomPane().getByText('Angebot Müller ist raus').waitFor({ timeout: 30_000 });
  }, 120_000);

  it('refuses a file in a channel and posts the text there', async () => {
    const composer = page.getByRole('textbox', { name: 'Nachricht' });
    // No file button in a channel; a file dropped onto the messages is refused with the reason.
    expect(await page.getByRole('button', { name: 'Datei oder Bild anhängen' }).count()).toBe(0);
    await roomPane().evaluate((pane) => {
      const dropped = new DataTransfer();
      dropped.items.add(new File(['%PDF-1.4'], 'plan.pdf', { type: 'application/pdf' }));
      pane.dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true, cancelable: true }));
    });
    await page.getByRole('alert').getByText('In Kanälen bitte Dateien direkt in Microsoft Teams teilen.').waitFor();
    expect(await page.getByRole('group', { name: 'Wird mitgesendet' }).count()).toBe(0);
    await composer.fill('Danke, Ole');
    await composer.press('Enter');
    const channel = graph.chat.teams[0]!.channels[0]!;
    await expect.poll(() => channel.messages.map((m) => m.body.content), { timeout: 30_000 }).toContain('Danke, Ole');
  });

  it('„Neuer Chat“ refuses an invalid address and starts a Teams chat for a valid one', async () => {
    await page.getByRole('button', { name: 'Neuer Chat' }).click();
    const address = page.getByRole('textbox', { name: 'E-Mail-Adresse' });
    await address.fill('keine-adresse');
    await page.getByRole('button', { name: 'Chat starten' }).click();
    await page.getByRole('alert').getByText('Bitte eine gültige E-Mail-Adresse angeben.').waitFor();
    const before = graph.chat.chats.length;
    expect(before).toBe(2);
    // Only Teams is connected: no service to choose.
    expect(await page.getByRole('combobox', { name: 'Dienst' }).count()).toBe(0);
    await address.fill(' Lea@Contoso.example ');
    await page.getByRole('button', { name: 'Chat starten' }).click();
    await expect.poll(() => graph.chat.chats.length, { timeout: 30_000 }).toBe(before + 1);
    expect(graph.chat.chats.at(-1)!.members.map((m) => m.userId)).toContain('lea@contoso.example');
    const id = 'teams:' + graph.chat.chats.at(-1)!.id;
    await expect.poll(() => roomRow(id).locator('.chat-room-main').getAttribute('aria-current'), { timeout: 30_000 }).toBe('true');
  });

  it('the header\'s 📅 plans a meeting with the room\'s people over the chat and posts it into the room', async () => {
    await openRoom(DIRECT);
    // The room's members are read (the warning about Anna shows them) before the meeting is planned.
    await roomPane().getByRole('note').getByText('⚠ Externer Teilnehmer: Anna Berg').waitFor({ timeout: 20_000 });
    await roomPane().getByRole('button', { name: 'Meeting vereinbaren' }).first().click();
    const editor = page.getByRole('dialog', { name: 'Neue Besprechung' });
    await editor.waitFor({ timeout: 30_000 });
    expect(await editor.getByLabel('Titel').inputValue()).toBe('Besprechung mit Anna Berg');
    const shown = () => editor.evaluate((el) => (el.textContent ?? '') + [...el.querySelectorAll('input, textarea')].map((input) => (input as HTMLInputElement).value).join(' '));
    await expect.poll(shown).toContain('anna@partner.example');
    // Saved: the chat stays, and the meeting goes into the room with its time.
    const direct = graph.chat.chats[0]!;
    const before = direct.messages.length;
    await editor.getByRole('button', { name: 'Speichern & schließen' }).click();
    await toast(page, 'Besprechung angelegt – Einladungen verschickt, Link im Chat geteilt').first().waitFor({ timeout: 30_000 });
    await expect.poll(() => direct.messages.length, { timeout: 30_000 }).toBe(before + 1);
    expect(direct.messages.at(-1)!.body.content).toMatch(/^📅 Besprechung mit Anna Berg\n\S.* – \d\d:\d\d/);
    expect(await roomPane().getByRole('heading', { name: 'Anna Berg' }).count()).toBe(1);
  });

  it('a file whose OneDrive sharing is not released yet asks first: „Später“ keeps it unsent, „Jetzt freigeben“ sends it once given', async () => {
    identity.unconsented.add('Files.ReadWrite');
    const direct = graph.chat.chats[0]!;
    const before = direct.messages.length;
    await openRoom(DIRECT);
    await roomPane().locator('.chat-composer input[type="file"]').setInputFiles({ name: 'Angebot.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n% Angebot Nord\n') });
    await page.getByRole('group', { name: 'Wird mitgesendet' }).getByText('Angebot.pdf').waitFor();
    const composer = page.getByRole('textbox', { name: 'Nachricht' });
    await composer.fill('Das Angebot');
    await composer.press('Enter');
    const question = page.getByRole('alertdialog').filter({ hasText: 'Microsoft muss das Teilen von Dateien über OneDrive einmalig freigeben. Jetzt freigeben?' });
    await question.getByRole('button', { name: 'Später' }).click({ timeout: 30_000 });
    const unsent = roomPane().locator('.chat-message.pending', { hasText: 'Das Angebot' });
    await unsent.getByRole('button', { name: 'Erneut senden' }).click({ timeout: 20_000 });
    // Asked again; nothing went to OneDrive or into the chat in the meantime.
    await question.getByRole('button', { name: 'Jetzt freigeben' }).waitFor({ timeout: 30_000 });
    expect(graph.chat.files.size).toBe(0);
    expect(direct.messages.length).toBe(before);
    await microsoftLoopback(page, desktop.pki, () => question.getByRole('button', { name: 'Jetzt freigeben' }).click());
    expect(identity.authorizeRequests.at(-1)?.get('scope')?.split(' ')).toContain('Files.ReadWrite');
    // The consent step reloads the page; the message goes out then, once, its file shared with Anna.
    await expect.poll(() => direct.messages.length, { timeout: 60_000 }).toBe(before + 1);
    const item = graph.chat.files.get('Angebot.pdf')!;
    expect(Buffer.from(item.bytes).toString()).toBe('%PDF-1.4\n% Angebot Nord\n');
    expect(item.invited).toEqual(['anna@partner.example']);
    expect(direct.messages.at(-1)!.attachments).toEqual([expect.objectContaining({ contentType: 'reference', name: 'Angebot.pdf', contentUrl: item.webUrl })]);
    await rail().click();
    await openRoom(DIRECT);
    await roomPane().locator('.chat-message:not(.pending)', { hasText: 'Das Angebot' }).waitFor({ timeout: 30_000 });
    expect(await roomPane().locator('.chat-message.pending').count()).toBe(0);
    expect(direct.messages.length).toBe(before + 1);
  }, 120_000);
});
