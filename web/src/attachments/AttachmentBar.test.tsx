import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CrmConnector, ReceiptFile, ReceiptInfo } from '../business/model/types.ts';
import type { MailEngine } from '../store/engine.ts';
import { storedMessage } from '../store/testing/index.ts';
import { AttachmentBar } from './AttachmentBar.tsx';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

const PDF = new TextEncoder().encode('%PDF-1.4');
const message = storedMessage('7', {
  hasAttachments: true,
  subject: 'AW: WG: Rechnung 2026-0412',
  from: { name: 'Brandt GmbH', address: 'buchhaltung@brandt.example' },
  receivedAt: '2026-03-04T10:00:00.000Z',
});

function system(label: string, upload?: (file: ReceiptFile, info: ReceiptInfo) => Promise<{ id: string; url: string }>): CrmConnector {
  return { label, kind: label.toLowerCase(), ...(upload ? { uploadReceipt: vi.fn(upload) } : {}) } as CrmConnector;
}

async function openMenu(crm: CrmConnector | null) {
  const engine = {
    listAttachments: vi.fn(async () => [{ id: 'a', name: 'Rechnung.pdf', contentType: 'application/pdf', size: 2048, isInline: false }]),
    getAttachment: vi.fn(async () => PDF),
  };
  const notices: string[] = [];
  render(<AttachmentBar services={{ engine: engine as unknown as MailEngine, crm }} message={message} online onNotice={(text) => notices.push(text)} />);
  fireEvent.click(await screen.findByRole('button', { name: 'Aktionen für den Anhang' }));
  // Without the submenu's arrow.
  return { notices, entries: () => screen.queryAllByRole('menuitem').map((item) => (item.textContent ?? '').replace('›', '').trim()) };
}

describe('the reader attachment menu and receipts', () => {
  it.each([
    { case: 'no CRM', crm: null, shown: [] },
    { case: 'a system without receipts', crm: system('Odoo'), shown: [] },
    { case: 'one system that takes receipts', crm: system('sevDesk', async () => ({ id: '1', url: '' })), shown: ['Als Beleg in sevDesk hochladen'] },
    {
      case: 'two such systems',
      crm: { label: 'Kombi', providers: [system('sevDesk', async () => ({ id: '1', url: '' })), system('Odoo'), system('Xero', async () => ({ id: '2', url: '' }))] } as CrmConnector,
      shown: ['Als Beleg hochladen'],
    },
  ])('with $case offers $shown', async ({ crm, shown }) => {
    const { entries } = await openMenu(crm);
    expect(entries().filter((text) => text.includes('Beleg'))).toEqual(shown);
  });

  it('hands the file with the sender, the received time and the subject without prefixes to the system', async () => {
    const crm = system('sevDesk', async () => ({ id: '99', url: 'https://my.sevdesk.example/ex/detail/id/99' }));
    const { notices } = await openMenu(crm);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Als Beleg in sevDesk hochladen' }));
    await waitFor(() => expect(notices).toEqual(['„Rechnung.pdf“ als Beleg in sevDesk angelegt – dort prüfen und buchen']));
    expect(crm.uploadReceipt).toHaveBeenCalledWith(
      { name: 'Rechnung.pdf', contentType: 'application/pdf', bytes: PDF },
      { supplierName: 'Brandt GmbH', supplierEmail: 'buchhaltung@brandt.example', date: '2026-03-04T10:00:00.000Z', subject: 'Rechnung 2026-0412' },
    );
  });

  it('says what the system answered when it refuses the receipt', async () => {
    const crm = system('sevDesk', async () => {
      throw new Error('sevDesk hat die Datei nicht angenommen.');
    });
    const { notices } = await openMenu(crm);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Als Beleg in sevDesk hochladen' }));
    await waitFor(() => expect(notices).toEqual(['Beleg nicht an sevDesk übergeben: sevDesk hat die Datei nicht angenommen.']));
  });
});
