import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { EInvoiceCard, paymentTask, unitLabel } from './EInvoiceCard.tsx';
import { readEInvoice } from './einvoice.ts';
import ubl from './fixtures/ubl-invoice.xml?raw';
import cii from './fixtures/cii-credit-note.xml?raw';

const read = (xml: string) => readEInvoice(new TextEncoder().encode(xml), 'application/xml', 'x.xml')!.invoice;

describe('EInvoiceCard', () => {
  afterEach(cleanup);

  it('shows an invoice with the IBAN in groups of four and offers the payment task', () => {
    const { container } = render(<EInvoiceCard invoice={read(ubl)} onAddTask={() => true} />);
    expect(container.textContent).toContain('DE02 1203 0000 0000 2020 51');
    expect(container.textContent).toContain('XRechnung (UBL)');
    expect(container.textContent).toContain('Std.');
    expect(screen.getByRole('button', { name: /Als Aufgabe: bezahlen bis \S*30\S*2026/ })).toBeTruthy();
  });

  it('shows a CII credit note as "Gutschrift" without a payment task', () => {
    const { container } = render(<EInvoiceCard invoice={read(cii)} onAddTask={() => true} />);
    expect(container.textContent).toContain('Gutschrift');
    expect(container.textContent).toContain('ZUGFeRD / Factur-X / XRechnung (CII)');
    expect(container.textContent).toContain('Gutschriftsbetrag');
    expect(screen.queryByRole('button', { name: /Als Aufgabe/ })).toBeNull();
  });

  it('writes the payment task with amount, bank details and reference', () => {
    expect(paymentTask(read(ubl))).toEqual({
      title: 'Rechnung RE-2026-0815 bezahlen – Meier & Söhne GmbH',
      due: '2026-12-30',
      notes: expect.stringMatching(/^Betrag: \S*1.190.00\S*\nIBAN: DE02 1203 0000 0000 2020 51\nBIC: BYLADEM1001\nVerwendungszweck: RE-2026-0815 \/ Kd 4711$/),
    });
  });

  it.each([
    ['H87', 'Stk.'],
    ['MTK', 'm²'],
    ['XYZ', 'XYZ'],
  ])('unit %s reads %s', (code, label) => {
    expect(unitLabel(code)).toBe(label);
  });
});
