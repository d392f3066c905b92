import { describe, expect, it } from 'vitest';
import { findPhoneNumbers, linkPhoneNumbers } from './phoneNumbers.ts';

const found = (text: string) => findPhoneNumbers(text).map((hit) => hit.text);

describe('findPhoneNumbers', () => {
  it.each([
    ['Tel. +49 30 1234567', ['+49 30 1234567']],
    ['Telefon: (030) 123 45-67', ['(030) 123 45-67']],
    ['Mobil 0171/2345678 oder Handy: 0160 9876543', ['0171/2345678', '0160 9876543']],
    ['T +49 89 5556677 · M 0151 22334455', ['+49 89 5556677', '0151 22334455']],
    ['Rufen Sie +44 20 7946 0958 an.', ['+44 20 7946 0958']],
    ['Durchwahl:\u00a0030\u00a0987654', ['030\u00a0987654']],
    // Labels must be whole words, a one-letter label too.
    ['Hotel 030 1234567', []],
    ['Gesamt 030 1234567', []],
    ['Art_m 030 1234567', []],
    // Numbers after "Fax", dates, plain numbers and runs with too few or too many digits stay text.
    ['Fax: +49 30 7654321', []],
    ['Tel./Fax: 030 7654321', []],
    ['Telefax 030 7654321', []],
    ['Termin am 12.10.2024', []],
    ['Tel. 12.10.2024', []],
    ['Rechnung 2024-10-12 Nr. 4711 über 1.234,56 €', []],
    ['Tel. 12345', []],
    ['Tel. 0123 4567 8901 2345 678', []],
    ['ID+49301234567', []],
    ['Tel. +49 30 1234567, Fax: +49 30 7654321', ['+49 30 1234567']],
  ])('%s', (text, numbers) => {
    expect(found(text)).toEqual(numbers);
  });

  it('answers the place of each hit', () => {
    const text = 'Zentrale: 030 1234567 – direkt 030 1234568';
    const hits = findPhoneNumbers(text);
    expect(hits.map((hit) => text.slice(hit.start, hit.end))).toEqual(['030 1234567', '030 1234568']);
  });
});

describe('linkPhoneNumbers', () => {
  it('links numbers in text as tel: addresses of the normalised number, leaving links, code and fax alone', () => {
    const root = document.createElement('div');
    root.innerHTML =
      '<p>Tel. +49 30 1234567<br>Fax: +49 30 7654321</p>' +
      '<p><a href="https://example.org">Tel. 030 1111111</a> <code>Tel. 030 2222222</code></p>' +
      '<p>Am 12.10.2024 unter Mobil: 0171 2345678 &lt;b&gt;</p>';
    expect(linkPhoneNumbers(root)).toBe(2);
    const links = [...root.querySelectorAll('a[href^="tel:"]')];
    expect(links.map((a) => [a.getAttribute('href'), a.getAttribute('title'), a.textContent])).toEqual([
      ['tel:+49301234567', '+49301234567', '+49 30 1234567'],
      ['tel:01712345678', '01712345678', '0171 2345678'],
    ]);
    // The text around the links stays text, also where it reads like markup.
    expect(root.textContent).toContain('Fax: +49 30 7654321');
    expect(root.querySelector('b')).toBeNull();
    expect(root.lastElementChild!.textContent).toBe('Am 12.10.2024 unter Mobil: 0171 2345678 <b>');
  });
});
