import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FileViewer, nextImageZoom } from './FileViewer.tsx';
import { VIEW_FILE_EVENT } from './files.ts';
import { TEXT_PDF_FAILED, TEXT_PDF_PASSWORD } from './PdfPages.tsx';
import cii from '../einvoice/fixtures/cii-credit-note.xml?raw';

// The renderer itself runs in Chromium (e2e); here only how its outcome is shown.
const pdfOpen = vi.hoisted(() => ({ error: null as unknown }));
vi.mock('./pdfjs.ts', () => ({ openPdfDocument: () => ({ promise: Promise.reject(pdfOpen.error), destroy: () => undefined }) }));

afterEach(() => {
  cleanup();
  history.replaceState(null, '', '/');
});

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

describe('FileViewer with the app drawing PDF pages', () => {
  it.each([
    [{ name: 'PasswordException', message: 'No password given' }, TEXT_PDF_PASSWORD],
    [new Error('Invalid PDF structure.'), TEXT_PDF_FAILED],
  ])('a PDF failing with %o shows its text with the save button', async (error, text) => {
    history.replaceState(null, '', '/?pdfviewer=app');
    pdfOpen.error = error;
    render(<FileViewer />);
    view('gesperrt.pdf', 'application/pdf', '%PDF-1.7');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain(text);
    expect(alert.querySelector('button')?.textContent).toMatch(/Herunterladen|Speichern/);
    expect(screen.queryByTitle('gesperrt.pdf')).toBeNull();
  });

  it('offers sharing where the browser can share the file, and shares its bytes', async () => {
    const share = vi.fn(async () => undefined);
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: query === '(pointer: coarse)' }));
    Object.assign(navigator, { canShare: () => true, share });
    try {
      render(<FileViewer />);
      view('notiz.txt', 'text/plain', 'Hallo');
      fireEvent.click(screen.getByTitle('Mit anderer App öffnen oder teilen'));
      await vi.waitFor(() => expect(share).toHaveBeenCalledTimes(1));
      const shared = (share.mock.calls[0] as unknown as [{ files: File[] }])[0].files[0]!;
      expect([shared.name, await shared.text()]).toEqual(['notiz.txt', 'Hallo']);
    } finally {
      Reflect.deleteProperty(navigator, 'canShare');
      Reflect.deleteProperty(navigator, 'share');
    }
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
