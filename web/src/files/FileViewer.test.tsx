import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { FileViewer, nextImageZoom } from './FileViewer.tsx';
import { VIEW_FILE_EVENT } from './files.ts';
import cii from '../einvoice/fixtures/cii-credit-note.xml?raw';

afterEach(cleanup);

function view(name: string, contentType: string, text: string): boolean {
  const event = new CustomEvent(VIEW_FILE_EVENT, { detail: { name, contentType, bytes: new TextEncoder().encode(text) }, cancelable: true });
  let taken = false;
  act(() => {
    taken = !window.dispatchEvent(event);
  });
  return taken;
}

describe('FileViewer', () => {
  it('takes the view request, shows text, and closes on Escape', () => {
    render(<FileViewer />);
    expect(view('notiz.txt', 'text/plain', 'Hallo')).toBe(true);
    expect(screen.getByRole('dialog').textContent).toContain('Hallo');
    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows an XML invoice as its card first', async () => {
    render(<FileViewer />);
    view('factur-x.xml', 'application/xml', cii);
    expect(await screen.findByText('Kabelwerk Nord AG')).toBeTruthy();
  });
});

it.each([
  ['fit', 1, 1.5],
  ['fit', -1, 0.75],
  [4, 1, 4],
  [0.25, -1, 0.25],
] as const)('zoom from %s by %s gives %s', (from, dir, want) => {
  expect(nextImageZoom(from, dir)).toBe(want);
});
