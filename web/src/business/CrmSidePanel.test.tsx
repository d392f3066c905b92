import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { MailMessage } from '../store/types.ts';
import { CRM_OPEN_KEY, CrmSidePanel } from './CrmSidePanel.tsx';
import { CombinedCrm } from './model/combined.ts';
import type { CrmConnector, CrmContact } from './model/types.ts';

const message = (id: string, address: string): MailMessage =>
  ({ id, accountId: 'a', remoteId: id, folderId: 'a:INBOX', conversationId: id, subject: 'S', from: { name: '', address }, to: [], cc: [], receivedAt: '2026-12-17T10:00:00Z', preview: '', isRead: true, isFlagged: false, hasAttachments: false }) as MailMessage;

const contact = (extra: Partial<CrmContact> = {}): CrmContact => ({ partnerId: 1, name: 'Lea Kunde', email: 'lea@kunde.example', url: 'javascript:alert(1)', openLeads: [], ...extra });

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const notices: string[] = [];
const show = (crm: CrmConnector, mail: MailMessage) => (
  <CrmSidePanel services={{ crm }} message={mail} online onNotice={(text) => notices.push(text)} onPlanMeeting={() => undefined} />
);

beforeEach(() => {
  localStorage.clear();
  notices.length = 0;
});
afterEach(cleanup);

describe('CrmSidePanel', () => {
  it('drops an answer that arrives after the mail changed and never links a non-web address', async () => {
    const first = deferred<CrmContact | null>();
    const answers: Record<string, Promise<CrmContact | null>> = { 'a@x.example': first.promise, 'b@y.example': Promise.resolve(contact({ name: 'Bea Zwei' })) };
    const crm: CrmConnector = { label: 'Odoo', findContact: (address) => answers[address]! };
    const view = render(show(crm, message('m1', 'a@x.example')));
    screen.getByText('Kontakt wird gesucht …');
    view.rerender(show(crm, message('m2', 'b@y.example')));
    await screen.findByText('Bea Zwei');
    await act(async () => first.resolve(contact({ name: 'Zu spät' })));
    expect(screen.queryByText('Zu spät')).toBeNull();
    expect(screen.getByText('Bea Zwei').closest('a')).toBeNull();
  });

  it('a Zoho CRM lead offers filing but no deal button, and a duplicate filing says so', async () => {
    const zoho: CrmConnector = {
      label: 'Zoho CRM',
      kind: 'zohocrm',
      findContact: async () => contact({ openLeads: [{ id: 9, name: 'Deal A', url: 'https://crm.zoho.example/deal/9' }] }),
      logEmail: async () => ({ duplicate: true }),
    };
    const other: CrmConnector = { label: 'Lexware Office', kind: 'lexware', findContact: async () => null };
    const crm = CombinedCrm.of([zoho, other])!;
    render(show(crm, message('m1', 'lea@kunde.example')));
    await screen.findByText('Offene Deals (1)');
    expect(screen.getByText('Deal A').closest('a')?.getAttribute('href')).toBe('https://crm.zoho.example/deal/9');
    expect(screen.queryByRole('button', { name: /Deal aus Mail anlegen/ })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Mail in Zoho CRM ablegen/ }));
    await act(async () => undefined);
    expect(notices).toEqual(['Mail lag bereits in Zoho CRM']);
  });

  it('stays collapsed across a new mount once collapsed, and looks nothing up then', async () => {
    let lookups = 0;
    const crm: CrmConnector = { label: 'Odoo', findContact: async () => (lookups++, null) };
    const view = render(show(crm, message('m1', 'a@x.example')));
    await screen.findByText('Kein Kontakt zu a@x.example in Odoo.');
    fireEvent.click(screen.getByTitle('Kundenleiste ausblenden'));
    expect(localStorage.getItem(CRM_OPEN_KEY)).toBe('false');
    view.unmount();
    render(show(crm, message('m2', 'b@y.example')));
    screen.getByTitle('Kundenleiste (Odoo) einblenden');
    expect(lookups).toBe(1);
  });
});
