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
