import { describe, expect, it } from 'vitest';
import { cardPrintHtml, imagePrintHtml, pagesPrintHtml, textPrintHtml } from './print.ts';

describe('documents printed from the hidden frame', () => {
  it('prints text escaped, preformatted, 12 px monospace with a 16 px margin', () => {
    const doc = new DOMParser().parseFromString(textPrintHtml('<b>Rechnung</b> & "Summe"'), 'text/html');
    expect(doc.querySelector('pre')?.textContent).toBe('<b>Rechnung</b> & "Summe"');
    expect(doc.querySelector('b')).toBeNull();
    expect(doc.querySelector('style')?.textContent).toMatch(/body \{ margin: 16px; \}.*font: 12px monospace/);
  });

  it('prints one full-width image per PDF page with a page break after each, and a picture alone', () => {
    const pages = new DOMParser().parseFromString(pagesPrintHtml(['blob:a', 'blob:b"x']), 'text/html');
    expect([...pages.images].map((img) => img.getAttribute('src'))).toEqual(['blob:a', 'blob:b"x']);
    expect(pages.querySelector('style')?.textContent).toMatch(/@page \{ margin: 0; \}.*width: 100%; break-after: page/);
    const picture = new DOMParser().parseFromString(imagePrintHtml('blob:c'), 'text/html');
    expect(picture.images).toHaveLength(1);
    expect(picture.querySelector('style')?.textContent).toMatch(/justify-content: center.*max-height: 100vh/);
  });

  it('prints the invoice card without its buttons and leaves the card on screen intact', () => {
    const card = document.createElement('article');
    card.innerHTML = '<h3>Kabelwerk Nord AG</h3><button>Kopieren</button><p>IBAN DE02 1203</p>';
    const doc = new DOMParser().parseFromString(cardPrintHtml(card, 'button { display: none; }'), 'text/html');
    expect(doc.body.textContent).toBe('Kabelwerk Nord AGIBAN DE02 1203');
    expect(card.querySelector('button')).not.toBeNull();
  });
});
