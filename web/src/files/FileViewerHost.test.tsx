import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { FileViewerHost } from './FileViewerHost.tsx';
import { VIEW_FILE_EVENT } from './files.ts';

afterEach(cleanup);

function request(name: string, text: string): CustomEvent {
  return new CustomEvent(VIEW_FILE_EVENT, { detail: { name, contentType: 'text/plain', bytes: new TextEncoder().encode(text) }, cancelable: true });
}

describe('FileViewerHost', () => {
  it('takes requests before the viewer is there and shows each in turn once it has loaded', async () => {
    render(<FileViewerHost />);
    expect(screen.queryByRole('dialog')).toBeNull();
    const first = request('eins.txt', 'Erster Inhalt');
    const second = request('zwei.txt', 'Zweiter Inhalt');
    act(() => {
      window.dispatchEvent(first);
      window.dispatchEvent(second);
    });
    // Taken at once: the caller must not hand the file to an outside program.
    expect(first.defaultPrevented).toBe(true);
    expect(second.defaultPrevented).toBe(true);
    expect((await screen.findByRole('dialog')).textContent).toContain('Zweiter Inhalt');

    // The loaded viewer itself answers later requests, once.
    const third = request('drei.txt', 'Dritter Inhalt');
    act(() => void window.dispatchEvent(third));
    expect(third.defaultPrevented).toBe(true);
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.getByRole('dialog').textContent).toContain('Dritter Inhalt');
    // The viewer checks each file for an e-invoice with code it loads then; let that load end within the test.
    await import('../einvoice/einvoice.ts');
  });
});
