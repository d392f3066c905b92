import { describe, expect, it } from 'vitest';
import { cleanEntries } from '../../ui/menuEntries.ts';
import { collectMenuTarget, textMenuEntries } from './textMenu.ts';

function element(html: string, pick: string): Element {
  const box = document.createElement('div');
  box.innerHTML = html;
  return box.querySelector(pick)!;
}

function ids(list: ReturnType<typeof cleanEntries>): string[] {
  return list.filter((e) => e !== '---').map((e) => (e as { id: string }).id);
}

describe('collectMenuTarget', () => {
  it.each([
    ['an address selection', null, '  anna.b@example.org ', { selection: 'anna.b@example.org', address: { address: 'anna.b@example.org' } }],
    ['no address with a one-letter top label', null, 'a@b.c', { selection: 'a@b.c' }],
    ['a phone selection', null, '+49 (30) 123-456', { selection: '+49 (30) 123-456', phone: '+49 (30) 123-456' }],
    ['fewer than 6 digits is no phone', null, '12-345', { selection: '12-345' }],
    ['mailto with query and name', element('<a href="mailto:b%C3%A4r@example.org?subject=x">Bär</a>', 'a'), '', { address: { address: 'bär@example.org', name: 'Bär' } }],
    ['mailto whose text is the address', element('<a href="mailto:x@example.org">x@example.org</a>', 'a'), '', { address: { address: 'x@example.org' } }],
    ['tel', element('<a href="tel:%2B4930123456"><b>anrufen</b></a>', 'b'), '', { phone: '+4930123456' }],
    ['link', element('<a href="https://shop.example/x"><span>Zum Shop</span></a>', 'span'), '', { link: { address: 'https://shop.example/x', text: 'Zum Shop' } }],
    ['other schemes are no link', element('<a href="javascript:alert(1)">x</a>', 'a'), '', {}],
    ['image inside a link', element('<a href="https://x.example/"><img src="https://x.example/logo.png" alt="Logo"></a>', 'img'), '', { link: { address: 'https://x.example/', text: '' }, image: { source: 'https://x.example/logo.png', alt: 'Logo' } }],
    ['blocked image', element('<img src="about:blank" data-blocked="1">', 'img'), '', {}],
  ])('%s', (_name, target, selection, expected) => {
    expect(collectMenuTarget(target, selection)).toEqual(expected);
  });

  it('cuts a selection to 2000 characters', () => {
    expect(collectMenuTarget(null, 'x'.repeat(5000)).selection).toHaveLength(2000);
  });
});

describe('textMenuEntries', () => {
  const all = { search: () => undefined, translate: () => undefined, addTask: () => undefined, openLink: () => undefined, mailTo: () => undefined, call: () => undefined };
  it('shows the groups of what was hit, the caller extra only when nothing was', () => {
    expect(ids(cleanEntries(textMenuEntries({ selection: 'Hallo' }, all)))).toEqual(['copy', 'search', 'translate', 'task']);
    expect(ids(cleanEntries(textMenuEntries({ phone: '0301234567' }, {})))).toEqual(['copy-phone']);
    const tracked = ids(cleanEntries(textMenuEntries({ link: { address: 'https://shop.example/a?utm_source=x', text: 'Shop' } }, all)));
    expect(tracked).toEqual(['open-link', 'open-clean', 'copy-link', 'copy-clean', 'real-target']);
    const extra = [{ id: 'reply', label: 'Antworten', run: () => undefined }];
    expect(ids(cleanEntries(textMenuEntries({}, all, extra)))).toEqual(['reply']);
  });

  it('warns when the link text names another site', () => {
    const list = cleanEntries(textMenuEntries({ link: { address: 'https://evil.example/login', text: 'www.meine-bank.de' } }, {}));
    const real = list.find((e) => e !== '---' && e.id === 'real-target') as { submenu: { id: string; label: string; disabled?: unknown }[] };
    expect(real.submenu.map((e) => e.id)).toEqual(['real-copy', 'real-warning']);
    expect(real.submenu[1]!.label).toContain('meine-bank.de');
    expect(real.submenu[1]!.disabled).toBeTruthy();
  });
});
