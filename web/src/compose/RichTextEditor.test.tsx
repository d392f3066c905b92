import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { RichTextEditor } from './RichTextEditor.tsx';

afterEach(() => {
  document.body.innerHTML = '';
});

function editor(html: string) {
  const changes: string[] = [];
  render(<RichTextEditor initialHtml={html} ariaLabel="Nachricht" onChange={(value) => changes.push(value)} />);
  const area = screen.getByRole('textbox', { name: 'Nachricht' });
  return { area, changes };
}

function select(node: Node, start: number, end: number) {
  const range = document.createRange();
  range.setStart(node, start);
  range.setEnd(node, end);
  document.getSelection()!.removeAllRanges();
  document.getSelection()!.addRange(range);
}

describe('link dialog in the editor', () => {
  it('refuses an unsafe target and turns the selected text into the link', () => {
    const { area } = editor('Hallo Welt');
    select(area.firstChild!, 6, 10);
    fireEvent.keyDown(area, { key: 'k', ctrlKey: true });
    const address = screen.getByLabelText('Adresse');
    expect((screen.getByLabelText('Angezeigter Text') as HTMLInputElement).value).toBe('Welt');
    fireEvent.change(address, { target: { value: 'javascript:alert(1)' } });
    fireEvent.click(screen.getByRole('button', { name: 'Einfügen' }));
    expect(screen.getByRole('alert').textContent).toBe(
      'Aus Sicherheitsgründen sind nur Webseiten (https://), E-Mail-Adressen und Telefonnummern erlaubt.',
    );
    fireEvent.change(address, { target: { value: 'anna@welt.de' } });
    expect((screen.getByLabelText('E-Mail') as HTMLInputElement).checked).toBe(true);
    fireEvent.change(screen.getByLabelText('Betreff (optional)'), { target: { value: 'Hi du' } });
    expect(screen.getByRole('status').textContent).toBe('Ziel: mailto:anna@welt.de?subject=Hi%20du');
    fireEvent.click(screen.getByRole('button', { name: 'Einfügen' }));
    expect(area.innerHTML).toBe('Hallo <a href="mailto:anna@welt.de?subject=Hi%20du">Welt</a>');
  });

  it('edits and removes the link under the caret from its bubble', () => {
    const { area } = editor('Siehe <a href="tel:+4930123">Büro</a> an');
    const text = area.querySelector('a')!.firstChild!;
    select(text, 2, 2);
    fireEvent.keyUp(area, { key: 'ArrowRight' });
    const bubble = screen.getByRole('group', { name: 'Link' });
    expect(bubble.textContent).toContain('+4930123');
    fireEvent.click(screen.getByRole('button', { name: 'Bearbeiten' }));
    expect((screen.getByLabelText('Telefonnummer') as HTMLInputElement).value).toBe('+4930123');
    fireEvent.change(screen.getByLabelText('Angezeigter Text'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Übernehmen' }));
    expect(area.innerHTML).toBe('Siehe <a href="tel:+4930123">+4930123</a> an');
    select(area.querySelector('a')!.firstChild!, 1, 1);
    fireEvent.keyUp(area, { key: 'ArrowLeft' });
    fireEvent.click(screen.getByRole('button', { name: 'Link entfernen' }));
    expect(area.innerHTML).toBe('Siehe +4930123 an');
  });
});

describe('format tools and pictures', () => {
  it('removes the font from the selection with "Standardschrift"', () => {
    render(<RichTextEditor initialHtml={'<span style="font-family: Georgia; color: #b3261e">alt</span> neu'} ariaLabel="Text" formatTools="bar" />);
    const area = screen.getByRole('textbox', { name: 'Text' });
    select(area.querySelector('span')!.firstChild!, 0, 3);
    fireEvent.keyUp(area, { key: 'ArrowRight' });
    fireEvent.change(screen.getByLabelText('Schriftart'), { target: { value: '' } });
    expect(area.innerHTML).toBe('<span style="color: rgb(179, 38, 30);">alt</span> neu');
  });

  it('sizes a clicked picture from its bar, by keys and by width, and removes it', () => {
    const { area, changes } = editor('<p><img src="data:image/png;base64,AA==" width="800" height="400"></p>');
    const img = area.querySelector('img')!;
    fireEvent.click(img);
    const bar = screen.getByRole('toolbar', { name: 'Bildgröße' });
    fireEvent.click(screen.getByTitle('50 % der Originalgröße'));
    expect(img.outerHTML).toBe('<img src="data:image/png;base64,AA==" width="400" height="200" style="width: 400px; height: auto; max-width: 100%">');
    fireEvent.keyDown(area, { key: '+' });
    fireEvent.keyDown(area, { key: 'ArrowLeft', shiftKey: true });
    expect(img.getAttribute('width')).toBe('409');
    fireEvent.click(screen.getByRole('button', { name: 'Größe …' }));
    fireEvent.change(screen.getByLabelText('Breite in Pixeln'), { target: { value: '5000' } });
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect([img.getAttribute('width'), img.getAttribute('height')]).toEqual(['600', '300']);
    expect(bar.textContent).toContain('600 × 300 px');
    fireEvent.keyDown(area, { key: 'Delete' });
    expect(area.innerHTML).toBe('<p></p>');
    expect(changes.at(-1)).toBe('<p></p>');
  });
});

describe('reporting the content', () => {
  it('reports text committed without an input event when the field loses focus, once', () => {
    const { area, changes } = editor('Anna Beispiel');
    fireEvent.blur(area);
    expect(changes).toEqual([]);
    // An input method commits its last words as the field loses focus, without an input event.
    area.innerHTML = 'Anna Beispiel<div>Tel. 0421 555 77</div>';
    fireEvent.blur(area);
    expect(changes).toEqual(['Anna Beispiel<div>Tel. 0421 555 77</div>']);
    fireEvent.blur(area);
    expect(changes).toHaveLength(1);
  });
});
