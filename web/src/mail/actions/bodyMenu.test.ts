import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type MenuItem } from '../../ui/contextMenu.tsx';
import { cleanEntries, type ContextMenuEntry } from '../../ui/menuEntries.ts';

const saved = vi.hoisted(() => [] as { name: string; type: string; size: number }[]);
vi.mock('../../files/files.ts', () => ({
  saveFile: async (name: string, type: string, bytes: Uint8Array) => void saved.push({ name, type, size: bytes.length }),
}));

const { copyBodyImage, openBodyMenu, saveBodyImage } = await import('./bodyMenu.ts');

const BODY = `
  <p id="text">Rufen Sie an oder schreiben Sie.</p>
  <a id="mail" href="mailto:bea%40example.org?subject=Hallo">Bea Kurz</a>
  <a id="tel" href="tel:+49%2030%20123456">Büro</a>
  <a id="web" href="https://shop.example.com/angebot?utm_source=mail"><img id="linked" src="https://img.example.com/a.png" alt="Angebot"></a>
  <img id="blocked" src="https://img.example.com/t.gif" data-blocked="1">`;

function ids(items: readonly MenuItem[]): string[] {
  return (cleanEntries(items) as unknown[]).filter((e): e is ContextMenuEntry => typeof e === 'object').map((e) => e.id);
}

const entry = (items: readonly MenuItem[], id: string) => (cleanEntries(items) as unknown[]).find((e) => typeof e === 'object' && (e as ContextMenuEntry).id === id) as ContextMenuEntry;

describe('the body text menu', () => {
  const doc = document.implementation.createHTMLDocument('mail');
  doc.body.innerHTML = BODY;
  const actions = { search: vi.fn(), quote: vi.fn(), openLink: vi.fn(), saveImage: vi.fn(), call: vi.fn(), mailTo: vi.fn() };

  it.each([
    { name: 'a mailto link', at: '#mail', selection: '', has: ['mail-to', 'copy-address'], not: ['copy'] },
    { name: 'a tel link', at: '#tel', selection: '', has: ['call', 'copy-phone'], not: ['mail-to'] },
    { name: 'a linked image', at: '#linked', selection: '', has: ['open-link', 'copy-link', 'save-image', 'copy-image-url'], not: ['call'] },
    { name: 'a blocked image', at: '#blocked', selection: '', has: [], not: ['save-image'] },
    { name: 'a selected address', at: '#text', selection: 'info@example.org', has: ['copy', 'search', 'quote', 'mail-to'], not: ['call'] },
    { name: 'a selected number', at: '#text', selection: '030 123456', has: ['copy', 'call'], not: ['mail-to'] },
    { name: 'a short number', at: '#text', selection: '12345', has: ['copy', 'search'], not: ['call'] },
  ])('offers the entries for $name', ({ at, selection, has, not }) => {
    const open = vi.fn((_items: readonly MenuItem[]) => true);
    const opened = openBodyMenu(doc.querySelector(at)!, selection, { x: 10, y: 20 }, actions, open);
    if (has.length === 0) {
      expect(ids(open.mock.calls[0]?.[0] ?? [])).toEqual([]);
      return;
    }
    expect(opened).toBe(true);
    const shown = ids(open.mock.calls[0]![0]);
    for (const id of has) expect(shown).toContain(id);
    for (const id of not) expect(shown).not.toContain(id);
  });

  it('hands the decoded address and number to the actions', () => {
    let items: readonly MenuItem[] = [];
    const open = (list: readonly MenuItem[]) => ((items = list), true);
    openBodyMenu(doc.querySelector('#mail')!, '', { x: 0, y: 0 }, actions, open);
    entry(items, 'mail-to').run!();
    expect(actions.mailTo).toHaveBeenCalledWith('bea@example.org', 'Bea Kurz');
    openBodyMenu(doc.querySelector('#tel')!, '', { x: 0, y: 0 }, actions, open);
    entry(items, 'call').run!();
    expect(actions.call).toHaveBeenCalledWith('+49 30 123456');
  });

  it('leaves the browser menu alone on plain text without a selection', () => {
    expect(openBodyMenu(doc.querySelector('#text')!, '  ', { x: 0, y: 0 }, actions)).toBe(false);
  });

  it('shows the caller\'s entries as "Mailtext" when the click hits nothing, and the text menu otherwise', () => {
    const extra = [{ id: 'reply', label: 'Antworten', run: vi.fn() }];
    const open = vi.fn((_items: readonly MenuItem[], _at: unknown, _options?: { label?: string }) => true);
    expect(openBodyMenu(doc.querySelector('#text')!, '', { x: 0, y: 0 }, actions, open, extra)).toBe(true);
    expect([ids(open.mock.calls[0]![0]), open.mock.calls[0]![2]]).toEqual([['reply'], { label: 'Mailtext' }]);
    openBodyMenu(doc.querySelector('#text')!, 'Rufen Sie an', { x: 0, y: 0 }, actions, open, extra);
    expect(ids(open.mock.calls[1]![0])).not.toContain('reply');
    expect(open.mock.calls[1]![2]).toEqual({});
  });

  it('offers no image entries for a picture whose remote address is blocked', () => {
    const box = document.implementation.createHTMLDocument('mail');
    box.body.innerHTML = '<img id="held" data-blocked-src="https://img.example.com/a.png" alt="Angebot"><img id="cid" data-cid-src="cid:x">';
    for (const at of ['#held', '#cid']) {
      const open = vi.fn((_items: readonly MenuItem[]) => true);
      openBodyMenu(box.querySelector(at)!, '', { x: 0, y: 0 }, { ...actions, copyImage: vi.fn() }, open);
      expect(ids(open.mock.calls[0]?.[0] ?? [])).toEqual([]);
    }
  });
});

describe('saveBodyImage', () => {
  const reply = (status: number, type: string, size = 3) => async () => new Response(new Uint8Array(size), { status, headers: { 'content-type': type } });

  it.each([
    { name: 'a named image', source: 'https://img.example.com/x/Logo%3A1.png?v=2', alt: '', load: reply(200, 'image/png'), file: 'Logo_1.png' },
    { name: 'an alt text with reserved characters', source: 'data:image/jpeg;base64,AAAA', alt: 'Plan: A/B?', load: reply(200, 'image/jpeg'), file: 'Plan_ A_B_.jpg' },
  ])('saves $name', async ({ source, alt, load, file }) => {
    saved.length = 0;
    const notify = vi.fn();
    await saveBodyImage(source, alt, notify, load);
    expect(notify).not.toHaveBeenCalled();
    expect(saved).toEqual([expect.objectContaining({ name: file, size: 3 })]);
  });

  it.each([
    { name: 'a failing fetch', load: async () => Promise.reject(new Error('Netzwerkfehler')), text: 'Bild konnte nicht gespeichert werden: Netzwerkfehler' },
    { name: 'an error status', load: reply(404, 'text/html'), text: 'Bild konnte nicht gespeichert werden: HTTP-Fehler 404' },
    { name: 'a page instead of an image', load: reply(200, 'text/html'), text: 'Bild konnte nicht gespeichert werden: Die Adresse liefert kein Bild.' },
  ])('reports $name and saves nothing', async ({ load, text }) => {
    saved.length = 0;
    const notify = vi.fn();
    await saveBodyImage('https://img.example.com/a.png', '', notify, load);
    expect(notify).toHaveBeenCalledWith(text);
    expect(saved).toEqual([]);
  });
});

describe('copyBodyImage', () => {
  const png = async () => new Response(new Uint8Array([137, 80, 78, 71]), { status: 200, headers: { 'content-type': 'image/png' } });
  const written: unknown[][] = [];
  const clipboard = (refuse?: Error) => ({
    write: async (items: ClipboardItems) => {
      if (refuse) throw refuse;
      written.push(items as unknown[]);
    },
  });
  class Item {
    constructor(readonly parts: Record<string, Promise<Blob>>) {}
  }
  beforeEach(() => void vi.stubGlobal('ClipboardItem', Item));

  it('writes the picture as PNG and says so', async () => {
    written.length = 0;
    const notify = vi.fn();
    const load = vi.fn(png);
    await copyBodyImage('blob:https://app/1', notify, load, clipboard());
    expect(load).toHaveBeenCalledWith('blob:https://app/1');
    expect(Object.keys((written[0]![0] as Item).parts)).toEqual(['image/png']);
    expect(notify).toHaveBeenCalledWith('Bild kopiert');
  });

  it('fetches the picture without credentials and without a referrer', async () => {
    const fetched = vi.fn(png);
    vi.stubGlobal('fetch', fetched);
    await copyBodyImage('https://img.example.com/a.png', vi.fn(), undefined, clipboard());
    expect(fetched).toHaveBeenCalledWith('https://img.example.com/a.png', { credentials: 'omit', referrerPolicy: 'no-referrer' });
  });

  it.each([
    { name: 'a clipboard that refuses', load: png, refuse: new Error('Zugriff verweigert'), text: 'Bild konnte nicht kopiert werden: Zugriff verweigert' },
    { name: 'a page instead of a picture', load: async () => new Response('<html>', { status: 200, headers: { 'content-type': 'text/html' } }), refuse: new Error('Lesefehler'), text: 'Bild konnte nicht kopiert werden: Die Adresse liefert kein Bild.' },
    { name: 'an error status', load: async () => new Response('', { status: 403 }), refuse: new Error('Lesefehler'), text: 'Bild konnte nicht kopiert werden: HTTP-Fehler 403' },
  ])('reports $name', async ({ load, refuse, text }) => {
    const notify = vi.fn();
    await copyBodyImage('https://img.example.com/a.png', notify, load, clipboard(refuse));
    expect(notify).toHaveBeenCalledWith(text);
    expect(notify).not.toHaveBeenCalledWith('Bild kopiert');
  });
});
