import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ComposedMail, Snippet } from '../../store/types.ts';
import { ComposeDialog } from '../ComposeDialog.tsx';
import { snippetTrigger } from './SnippetPalette.tsx';

afterEach(() => {
  cleanup();
});

const SNIPPETS: Snippet[] = [
  { id: 'danke', name: 'Danke, melde mich', shortcut: 'danke', body: 'Hallo {vorname},\nvielen Dank <3\n{meinname}', subject: 'Danke {vorname}' },
  { id: 'termin', name: 'Terminvorschlag', shortcut: 'termin', body: 'Passt {datum}?' },
];

/** Types text into the editor as the browser would: content, caret at its end, an input event. */
function typeInEditor(text: string) {
  const area = screen.getByRole('textbox', { name: 'Nachricht' });
  area.innerHTML = '';
  const node = document.createTextNode(text);
  area.appendChild(node);
  const range = document.createRange();
  range.setStart(node, text.length);
  range.collapse(true);
  document.getSelection()!.removeAllRanges();
  document.getSelection()!.addRange(range);
  fireEvent.input(area);
  return area;
}

describe('the ";" snippet palette', () => {
  it.each([
    ['Hallo ;dan', 'dan'],
    [';', ''],
    ['Hallo\u00a0;termin', 'termin'],
    ['a;dan', null],
    ['Hallo ;dan ke', null],
  ])('finds the trigger in %j: %j', (text, query) => {
    expect(snippetTrigger(text)).toBe(query);
  });

  it('inserts the chosen snippet filled and escaped in place of the trigger, and the subject only when empty', async () => {
    const onSend = vi.fn<(mail: ComposedMail) => void>();
    render(
      <ComposeDialog
        initial={{ to: [{ name: 'Müller, Anna', address: 'anna@beispiel.de' }] }}
        onSend={onSend}
        onClose={() => undefined}
        snippets={SNIPPETS}
        myName="Ich Selbst"
      />,
    );
    const area = typeInEditor('Vorweg ;dan');
    const options = await screen.findAllByRole('option');
    expect(options.map((o) => o.textContent)).toEqual([expect.stringContaining(';danke')]);
    fireEvent.keyDown(area, { key: 'Enter' });
    await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
    expect(area.innerHTML).toBe('Vorweg Hallo Anna,<br>vielen Dank &lt;3<br>Ich Selbst');
    expect((screen.getByLabelText('Betreff', { selector: 'input' }) as HTMLInputElement).value).toBe('Danke Anna');
  });

  it('closes with Escape and leaves the text as typed', async () => {
    render(<ComposeDialog initial={{ subject: 'Schon da' }} onSend={vi.fn()} onClose={() => undefined} snippets={SNIPPETS} />);
    const area = typeInEditor(';');
    expect(await screen.findAllByRole('option')).toHaveLength(2);
    fireEvent.keyDown(area, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('listbox')).toBeNull());
    expect(area.textContent).toBe(';');
  });

  it('Ctrl+K outside the text opens the picker; the pick goes in filled, and the manager entry opens the manager', async () => {
    const manage = vi.fn();
    render(
      <ComposeDialog
        initial={{ to: [{ name: 'Anna Beispiel', address: 'anna@beispiel.de' }], subject: 'Da' }}
        onSend={vi.fn()}
        onClose={() => undefined}
        snippets={SNIPPETS}
        onManageSnippets={manage}
      />,
    );
    const area = typeInEditor('Vorweg ');
    const subject = screen.getByLabelText('Betreff', { selector: 'input' });
    // Inside the text the key belongs to the link editor.
    fireEvent.keyDown(area, { key: 'k', ctrlKey: true });
    expect(screen.queryByRole('dialog', { name: 'Textbaustein einfügen' })).toBeNull();

    fireEvent.keyDown(subject, { key: 'k', ctrlKey: true });
    const search = await screen.findByRole('textbox', { name: 'Textbaustein einfügen' });
    fireEvent.change(search, { target: { value: 'term' } });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Terminvorschlag ;termin', 'Textbausteine verwalten …']);
    fireEvent.keyDown(search, { key: 'Enter' });
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Textbaustein einfügen' })).toBeNull());
    expect(area.textContent).toMatch(/^Vorweg Passt .*\d{4}\?$/);

    fireEvent.keyDown(subject, { key: 'k', ctrlKey: true });
    fireEvent.click(await screen.findByRole('option', { name: 'Textbausteine verwalten …' }));
    expect(manage).toHaveBeenCalledTimes(1);
  });
});
