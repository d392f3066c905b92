import { describe, expect, it } from 'vitest';
import type { SentEvent } from '../../store/engine.ts';
import { autoLogSentMail, crmAutoLogLedger, crmAutoLogRecipients, sentMailAsMessage, AUTOLOG_LEDGER_KEY } from './autoLog.ts';
import type { CrmConnector, CrmContact } from './types.ts';

const to = (...addresses: string[]) => addresses.map((address) => ({ name: '', address }));

function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, v),
    removeItem: (k) => void map.delete(k),
    clear: () => map.clear(),
    key: () => null,
    get length() {
      return map.size;
    },
  };
}

describe('crmAutoLogRecipients', () => {
  it.each([
    { name: 'a colleague at the own company domain is left out', own: ['anna@firma.example'], to: ['kollege@firma.example', 'kunde@brandt.example'], cc: [], want: ['kunde@brandt.example'] },
    { name: 'a free-mail domain shared with the user is no company', own: ['anna@gmail.com'], to: ['kunde@gmail.com'], cc: [], want: ['kunde@gmail.com'] },
    { name: 'own addresses, doubles and addresses without a dotted domain are left out', own: ['anna@firma.example'], to: ['Anna@Firma.example', 'x@localhost', 'K@B.example'], cc: ['k@b.example', 'kein blank@b.example'], want: ['k@b.example'] },
    { name: 'Cc counts after To', own: [], to: ['a@x.example'], cc: ['c@y.example'], want: ['a@x.example', 'c@y.example'] },
  ])('$name', ({ own, to: list, cc, want }) => {
    expect(crmAutoLogRecipients({ to: to(...list), cc: to(...cc) }, { ownAddresses: own, internalDomains: ['@intern.example'] })).toEqual(want);
  });

  it('an internal domain of the settings counts as own', () => {
    expect(crmAutoLogRecipients({ to: to('a@intern.example', 'b@x.example') }, { internalDomains: ['@intern.example'] })).toEqual(['b@x.example']);
  });
});

const entry = (id: string, draft: Partial<SentEvent['draft']> & Record<string, unknown>): SentEvent => ({
  entryId: id,
  accountId: 'imap-anna',
  sentAt: '2026-12-17T10:00:00.000Z',
  crmAutoLog: true,
  draft: { to: [], cc: [], bcc: [], subject: 'Angebot', ...draft },
});

function crm(contacts: Record<string, CrmContact>, label = 'Odoo'): CrmConnector & { filed: unknown[][] } {
  const filed: unknown[][] = [];
  return {
    label,
    filed,
    findContact: async (address) => contacts[address] ?? null,
    logEmail: async (partnerId, message, body) => {
      filed.push([partnerId, message.internetMessageId, body?.contentType]);
      return { duplicate: false };
    },
  };
}

const person = (partnerId: string, extra: Partial<CrmContact> = {}): CrmContact => ({ partnerId, name: 'P', email: '', url: '', openLeads: [], ...extra });
const sender = { name: 'Anna', address: 'anna@firma.example' };

describe('autoLogSentMail', () => {
  it('files once per contact, never for Bcc or colleagues, and names the system', async () => {
    const system = crm({ 'h@brandt.example': person('0::11', { source: 'Odoo' }), 'info@brandt.example': person('0::11'), 'geheim@bcc.example': person('0::99') });
    const sent = entry('e1', { to: to('h@brandt.example', 'kollege@firma.example'), cc: to('info@brandt.example'), bcc: to('geheim@bcc.example'), bodyHtml: '<p>Hallo</p>' });
    const result = await autoLogSentMail(system, sent, sender, crmAutoLogLedger(memoryStorage()));
    expect(result).toEqual({ logged: 1, duplicates: 0, sources: ['Odoo'], errors: [] });
    expect(system.filed).toEqual([['0::11', '<sent-e1@mail.quorvel.app>', 'html']]);
  });

  it('the same entry reported again files nothing and counts a duplicate', async () => {
    const system = crm({ 'h@brandt.example': person('11') });
    const ledger = crmAutoLogLedger(memoryStorage());
    const sent = entry('e2', { to: to('h@brandt.example'), body: 'Text' });
    await autoLogSentMail(system, sent, sender, ledger);
    expect(await autoLogSentMail(system, sent, sender, ledger)).toMatchObject({ logged: 0, duplicates: 1 });
    expect(system.filed).toHaveLength(1);
  });

  it('a failing recipient is listed and the others still get the mail', async () => {
    const system = crm({ 'b@y.example': person('2') });
    const find = system.findContact!;
    system.findContact = async (address) => (address === 'a@x.example' ? Promise.reject(new Error('Netz weg')) : find(address));
    const result = await autoLogSentMail(system, entry('e3', { to: to('a@x.example', 'b@y.example') }), sender, crmAutoLogLedger(memoryStorage()));
    expect(result.logged).toBe(1);
    expect(result.errors.map((e) => e.address)).toEqual(['a@x.example']);
  });

  it('a contact that forbids filing is skipped', async () => {
    const system = crm({ 'a@x.example': person('1', { actions: { log: false, lead: true, linkedin: false } }) });
    expect((await autoLogSentMail(system, entry('e4', { to: to('a@x.example') }), sender, crmAutoLogLedger(memoryStorage()))).logged).toBe(0);
  });
});

describe('ledger and sent message', () => {
  it('keeps the last 500 keys and reads a damaged entry as empty', () => {
    const storage = memoryStorage();
    const ledger = crmAutoLogLedger(storage);
    for (let n = 0; n < 501; n++) ledger.add('k' + n);
    expect(ledger.has('k0')).toBe(false);
    expect(ledger.has('k500')).toBe(true);
    storage.setItem(AUTOLOG_LEDGER_KEY, '{kaputt');
    expect(ledger.has('k500')).toBe(false);
  });

  it('marks the mail as sent with a made-up Message-ID and a 200-character preview', () => {
    const { message, body } = sentMailAsMessage(entry('e9', { to: to('a@x.example'), body: 'x'.repeat(300), inReplyTo: '<r@x>', attachments: [{}] }), sender);
    expect(message).toMatchObject({ id: 'imap-anna:sent-e9', folderId: 'imap-anna:sent', conversationId: '<r@x>', internetMessageId: '<sent-e9@mail.quorvel.app>', hasAttachments: true, from: sender });
    expect(message.preview).toHaveLength(200);
    expect(body).toEqual({ messageId: 'imap-anna:sent-e9', contentType: 'text', content: 'x'.repeat(300) });
  });
});
