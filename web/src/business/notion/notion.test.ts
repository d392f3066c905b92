import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TransientError } from '../../core/errors.ts';
import { exportSecrets, getSecret, loadSecrets, setSecret } from '../../core/secrets.ts';
import type { MailMessage } from '../../store/types.ts';
import type { ConnectorFetch } from '../model/types.ts';
import { connectNotion, notionTarget, saveMailToNotion, setNotionFetch, setNotionTarget } from './notion.ts';
import { NotionClient, bodyBlocks } from './notionClient.ts';
import { NOTION_TOKEN, notionFake, type NotionFake } from './testing/notionFake.ts';

const fetchOf = (fake: NotionFake): ConnectorFetch => (url, init) =>
  fake.handle(new Request(url, { method: init?.method ?? 'GET', headers: init?.headers ?? {}, ...(init?.body !== undefined ? { body: init.body as BodyInit } : {}) }));

const message = (over: Partial<MailMessage> = {}): MailMessage =>
  ({ id: 'm1', accountId: 'a', subject: 'Angebot Dach', from: { name: 'Bea Berger', address: 'bea@example.org' }, receivedAt: '2026-12-17T09:30:00.000Z', preview: 'Vorschau', ...over }) as MailMessage;

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  await loadSecrets();
  for (const name of Object.keys(exportSecrets())) await setSecret(name, '');
});
afterEach(() => setNotionFetch(null));

describe('Notion client', () => {
  it('reads the workspace and every shared target across search pages', async () => {
    const fake = notionFake(150);
    const notion = new NotionClient(NOTION_TOKEN, fetchOf(fake));
    expect(await notion.whoAmI()).toEqual({ name: 'Quorvel-Ablage', workspace: 'Dachdeckerei Berg' });
    const targets = await notion.targets();
    expect(targets.slice(0, 3)).toEqual([
      { id: 'db-mails', title: 'Mails', kind: 'database', url: 'https://www.notion.so/dbmails' },
      { id: 'db-notes', title: 'Notizen', kind: 'database', url: 'https://www.notion.so/dbnotes' },
      { id: 'pg-dach', title: 'Projekt Dach', kind: 'page', url: 'https://www.notion.so/pgdach' },
    ]);
    expect(targets).toHaveLength(153);
    expect(fake.requests.filter((r) => r === 'POST /search')).toHaveLength(2);
  });

  it.each([
    ['a paragraph of 4500 characters', 'x'.repeat(4500), [[2000, 2000, 500]]],
    ['paragraphs split at blank lines', 'eins\r\n\r\nzwei\n  \ndrei\n\n\n', [[4], [4], [4]]],
    ['a paragraph over 100 pieces', 'y'.repeat(2000 * 101), [Array(100).fill(2000), [2000]]],
  ])('cuts %s', (_label, text, shape) => {
    expect(bodyBlocks(text).map((block) => block.paragraph.rich_text.map((piece) => piece.text.content.length))).toEqual(shape);
  });

  it.each([
    [401, {}, 'Notion lehnt den Integrations-Schlüssel ab', false],
    [404, {}, 'Seite/Datenbank nicht für die Integration freigegeben – in Notion unter „Verbindungen“ hinzufügen.', false],
    [429, { 'Retry-After': '7' }, 'Notion drosselt gerade die Abrufe – bitte gleich noch einmal versuchen', true],
    [500, {}, 'Notion antwortet mit 500: kaputt', false],
  ])('answers status %i with its text', async (status, headers, text, transient) => {
    const notion = new NotionClient(NOTION_TOKEN, async () => Response.json({ object: 'error', message: 'kaputt' }, { status, headers }));
    const failure = (await notion.whoAmI().then(
      () => new Error('no failure'),
      (err: unknown) => err,
    )) as Error & { retryAfterMs?: number; status?: number };
    expect(failure.message).toContain(text);
    expect(failure instanceof TransientError).toBe(transient);
    if (status === 429) expect(failure.retryAfterMs).toBe(7000);
    else expect(failure.status).toBe(status);
  });
});

describe('filing a mail', () => {
  it('a mail of 250 paragraphs makes one page with 100 blocks and two appends', async () => {
    const fake = notionFake();
    const page = await new NotionClient(NOTION_TOKEN, fetchOf(fake)).saveMail(
      { id: 'pg-dach', title: 'Projekt Dach', kind: 'page', url: '' },
      { subject: '', from: 'Bea <bea@example.org>', date: '2026-12-17T09:30:00Z', text: Array.from({ length: 250 }, (_, i) => 'Absatz ' + i).join('\n\n'), url: 'https://mail.example/m1' },
    );
    expect(page).toEqual({ id: 'new-1', url: 'https://www.notion.so/new-1' });
    expect(fake.requests).toEqual(['POST /pages', 'PATCH /blocks/new-1/children', 'PATCH /blocks/new-1/children']);
    const made = fake.pages[0]!;
    expect(made.properties).toEqual({ title: { title: [{ type: 'text', text: { content: '(ohne Betreff)' } }] } });
    // Von, Datum and the link come first, then the 250 paragraphs.
    expect(made.children).toHaveLength(253);
    expect(JSON.stringify(made.children.slice(0, 3))).toMatch(/Von: Bea <bea@example.org>.*Datum: .*https:\/\/mail\.example\/m1/);
  });

  it.each([
    ['a database with date, sender and link properties', 'db-mails', { Datum: { date: { start: '2026-12-17T09:30:00.000Z' } }, Von: { email: 'bea@example.org' }, Link: { url: 'https://mail.example/m1' } }, 1],
    ['a database without them gets the header lines as content', 'db-notes', {}, 4],
  ])('%s', async (_label, id, properties, children) => {
    const fake = notionFake();
    await new NotionClient(NOTION_TOKEN, fetchOf(fake)).saveMail(
      { id, title: '', kind: 'database', url: '' },
      { subject: 'Angebot Dach', from: 'Bea Berger <bea@example.org>', date: '2026-12-17T09:30:00.000Z', text: 'Hallo', url: 'https://mail.example/m1' },
    );
    const made = fake.pages[0]!;
    expect(made.parent).toEqual({ database_id: id });
    expect(made.properties).toMatchObject(properties);
    expect(Object.values(made.properties).some((p) => JSON.stringify(p).includes('Angebot Dach'))).toBe(true);
    expect(made.children).toHaveLength(children);
  });

  it('connects with a checked token, refuses without a target, and files into the chosen one', async () => {
    const fake = notionFake();
    setNotionFetch(fetchOf(fake));
    await expect(connectNotion('falsch')).rejects.toThrow('Notion lehnt den Integrations-Schlüssel ab');
    expect(getSecret('notion-token')).toBe('');
    const connected = await connectNotion('  ' + NOTION_TOKEN + ' ');
    expect(connected.workspace).toBe('Dachdeckerei Berg');
    expect(getSecret('notion-token')).toBe(NOTION_TOKEN);
    await expect(saveMailToNotion(message())).rejects.toThrow('Notion: bitte in Einstellungen › Cloud-Speicher ein Ablageziel wählen.');
    setNotionTarget(connected.targets[2]!);
    expect(notionTarget()?.id).toBe('pg-dach');
    const url = await saveMailToNotion(message(), { messageId: 'm1', contentType: 'html', content: '<p>Erster Absatz</p><p>Zweiter &amp; letzter</p>' });
    expect(url).toBe('https://www.notion.so/new-1');
    expect(JSON.stringify(fake.pages[0]!.children)).toMatch(/Von: Bea Berger <bea@example.org>.*Erster Absatz.*Zweiter & letzter/);
    expect(localStorage.getItem('tarvik-mail.notion.target')).not.toContain(NOTION_TOKEN);
  });
});
