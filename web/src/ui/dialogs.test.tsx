import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ask, askText, tell } from './dialogs.tsx';
import { Modal } from './Modal.tsx';

function shownTitle(): string | null {
  return document.querySelector('#ask-dialog-host .modal-head h2')?.textContent ?? null;
}

async function dialogTitled(title: string): Promise<HTMLElement> {
  return waitFor(() => {
    const box = document.querySelector<HTMLElement>(`#ask-dialog-host [aria-modal="true"][aria-label="${title}"]`);
    if (!box) throw new Error(`no dialog "${title}"`);
    return box;
  });
}

describe('ask, tell and askText', () => {
  it('shows queued requests one at a time in call order, each with its own answer', async () => {
    const answers: string[] = [];
    const first = ask({ title: 'Eins', message: 'Erste Frage', confirmLabel: 'Ja' }).then((a) => answers.push(`eins:${a}`));
    const second = ask({ title: 'Zwei', message: 'Zweite Frage', confirmLabel: 'Ja' }).then((a) => answers.push(`zwei:${a}`));
    const third = tell({ message: 'Dritte Nachricht' }).then(() => answers.push('drei'));

    const one = await dialogTitled('Eins');
    expect(document.querySelectorAll('#ask-dialog-host .overlay')).toHaveLength(1);
    expect(one.getAttribute('aria-describedby')).toBe(screen.getByText('Erste Frage').id);
    fireEvent.click(screen.getByRole('button', { name: 'Ja' }));
    await first;

    await dialogTitled('Zwei');
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    await second;

    await dialogTitled('Hinweis');
    expect(screen.getByRole('button', { name: 'OK' })).toHaveProperty('type', 'submit');
    fireEvent.keyDown(screen.getByText('Dritte Nachricht'), { key: 'Escape' });
    await third;

    expect(answers).toEqual(['eins:true', 'zwei:false', 'drei']);
    await waitFor(() => expect(shownTitle()).toBeNull());
  });

  it('puts the focus on cancel for a dangerous question and marks the confirm button', async () => {
    const answer = ask({ message: 'Alles löschen?', confirmLabel: 'Löschen', danger: true });
    await dialogTitled('Bitte bestätigen');
    const cancel = screen.getByRole('button', { name: 'Abbrechen' });
    const confirm = screen.getByRole('button', { name: 'Löschen' });
    expect(document.activeElement).toBe(cancel);
    expect(confirm.className).toBe('primary ask-danger');
    fireEvent.click(screen.getByRole('button', { name: 'Schließen' }));
    expect(await answer).toBe(false);
  });

  it('askText answers the typed text (also an empty one) or null when cancelled', async () => {
    const typed = askText({ message: 'Ordnername', initial: 'Neu', confirmLabel: 'Anlegen' });
    const input = await screen.findByRole('textbox', { name: 'Ordnername' });
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: '' } });
    fireEvent.submit(input.closest('form')!);
    expect(await typed).toBe('');

    const cancelled = askText({ message: 'Ordnername', confirmLabel: 'Anlegen' });
    await screen.findByRole('textbox', { name: 'Ordnername' });
    fireEvent.mouseDown(document.querySelector('#ask-dialog-host .overlay')!);
    expect(await cancelled).toBeNull();
  });

  it('keeps keys other than Tab from reaching the application shortcuts', async () => {
    const seen = vi.fn();
    window.addEventListener('keydown', (event) => seen(event.key));
    const answer = ask({ message: 'Weiter?', confirmLabel: 'Ja' });
    const dialog = await dialogTitled('Bitte bestätigen');
    fireEvent.keyDown(dialog, { key: 'k' });
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(seen.mock.calls).toEqual([['Tab']]);
    fireEvent.click(screen.getByRole('button', { name: 'Ja' }));
    expect(await answer).toBe(true);
  });

  it('answers at once as cancelled without a document body', async () => {
    const body = document.body;
    body.remove();
    try {
      expect(await ask({ message: 'x', confirmLabel: 'y' })).toBe(false);
      expect(await askText({ message: 'x', confirmLabel: 'y' })).toBeNull();
      await expect(tell({ message: 'x' })).resolves.toBeUndefined();
    } finally {
      document.documentElement.appendChild(body);
    }
  });
});

function Stack({ onClosed }: { onClosed: (name: string) => void }) {
  const [open, setOpen] = useState({ lower: true, upper: true });
  const close = (name: 'lower' | 'upper') => {
    onClosed(name);
    setOpen((state) => ({ ...state, [name]: false }));
  };
  return (
    <>
      {open.lower && (
        <Modal title="Unten" onClose={() => close('lower')}>
          <button type="button">unten</button>
        </Modal>
      )}
      {open.upper && (
        <Modal title="Oben" onClose={() => close('upper')} wide className="extra">
          <button type="button">oben</button>
        </Modal>
      )}
    </>
  );
}

describe('Modal', () => {
  it('closes only the top dialog on Escape and backdrop press, and gives the focus back', async () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const closed: string[] = [];
    render(<Stack onClosed={(name) => closed.push(name)} />);
    const upper = screen.getByRole('dialog', { name: 'Oben' });
    expect(upper.className).toBe('modal wide extra');
    expect(upper.getAttribute('aria-modal')).toBe('true');

    screen.getByRole('button', { name: 'oben' }).focus();
    await act(async () => {
      fireEvent.keyDown(window, { key: 'Escape' });
    });
    expect(closed).toEqual(['upper']);
    // The focus was inside the closed dialog: it goes back to where it was
    // when both dialogs opened together.
    expect(document.activeElement).toBe(opener);

    const lowerOverlay = screen.getByRole('dialog', { name: 'Unten' }).parentElement!;
    await act(async () => {
      fireEvent.mouseDown(screen.getByRole('button', { name: 'unten' }));
    });
    expect(closed).toEqual(['upper']);
    await act(async () => {
      fireEvent.mouseDown(lowerOverlay);
    });
    expect(closed).toEqual(['upper', 'lower']);
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
