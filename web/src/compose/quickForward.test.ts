import { describe, expect, it, vi } from 'vitest';
import type { MailEngine } from '../store/engine.ts';
import type { AttachmentInfo, ComposedMail, MailBody, MailMessage, SendOptions } from '../store/types.ts';
import { quickForward, replyWithAttachment } from './ComposeHost.tsx';

const message: MailMessage = {
  id: 'acc:7',
  accountId: 'acc',
  remoteId: '7',
  folderId: 'acc:INBOX',
  conversationId: 'c7',
  subject: 'AW: Rechnung',
  from: { name: 'Bea', address: 'bea@kunde.de' },
  to: [{ name: 'Anna', address: 'anna@firma.de' }],
  cc: [],
  receivedAt: '2024-05-06T08:00:00.000Z',
  preview: 'Vorschau',
  isRead: true,
  isFlagged: false,
  hasAttachments: true,
};

const files: AttachmentInfo[] = [
  { id: 'a1', name: 'rechnung.pdf', contentType: 'application/pdf', size: 3, isInline: false },
  { id: 'a2', name: 'logo.png', contentType: 'image/png', size: 3, isInline: true, contentId: 'logo' },
];

function stub(options: { body?: MailBody; sendFails?: string } = {}) {
  const sent: [string, ComposedMail, SendOptions][] = [];
  const undo = vi.fn(async () => undefined);
  const engine = {
    loadBody: async () => options.body,
    listAttachments: async () => files,
    getAttachment: async () => new Uint8Array([1, 2, 3]),
    send: async (accountId: string, mail: ComposedMail, sendOptions: SendOptions) => {
      if (options.sendFails) throw new Error(options.sendFails);
      sent.push([accountId, mail, sendOptions]);
      return { undo };
    },
  } as unknown as MailEngine;
  const notify = vi.fn<(text: string, undo?: () => void, until?: number) => void>();
  return { engine, sent, notify, undo };
}

describe('quick forward', () => {
  it('sends the header lines, the text of the HTML body and the files to the one recipient at once', async () => {
    const { engine, sent, notify, undo } = stub({ body: { messageId: '7', contentType: 'html', content: '<p>Hallo</p><p>Gruß</p>' } });
    expect(await quickForward({ services: { engine }, notify, online: () => true }, message, { name: 'Steuerbüro', address: 'post@steuer.de' })).toBe(true);
    expect(sent).toHaveLength(1);
    const [accountId, mail, options] = sent[0]!;
    expect(accountId).toBe('acc');
    expect(mail.to).toEqual([{ name: 'Steuerbüro', address: 'post@steuer.de' }]);
    expect(mail.subject).toBe('WG: Rechnung');
    const body = String(mail.body);
    const lines = body.split('\n');
    expect(lines[0]).toBe('---------- Weitergeleitete Nachricht ----------');
    expect(lines.slice(1, 3)).toEqual(['Von: Bea <bea@kunde.de>', 'An: Anna <anna@firma.de>']);
    expect(body.endsWith('Betreff: AW: Rechnung\n\nHallo\n\nGruß')).toBe(true);
    expect(mail.attachments).toEqual([{ name: 'rechnung.pdf', contentType: 'application/pdf', contentBase64: 'AQID' }]);
    expect(options).toEqual({ undoSeconds: 10 });
    expect(notify).toHaveBeenCalledWith('An Steuerbüro weitergeleitet', expect.any(Function), expect.any(Number));
    notify.mock.calls[0]![1]!();
    expect(undo).toHaveBeenCalled();
  });

  it.each([
    ['refuses offline when the mail has files', { online: false, sendFails: undefined }, 'Offline – die Anhänge können erst mit Internetverbindung mitgesendet werden.'],
    ['names the error of the send', { online: true, sendFails: 'Postausgang voll' }, 'Nicht an post@steuer.de weitergeleitet: Postausgang voll'],
  ])('%s', async (_name, { online, sendFails }, notice) => {
    const { engine, sent, notify } = stub(sendFails ? { sendFails } : {});
    // A refused or failed forward answers false, so the reader does not show it as sent.
    expect(await quickForward({ services: { engine }, notify, online: () => online }, message, { name: '', address: 'post@steuer.de' })).toBe(false);
    expect(sent).toEqual([]);
    expect(notify).toHaveBeenCalledWith(notice);
  });

  it('leaves a mail for the tax office to its own sender', async () => {
    const { engine, sent, notify } = stub();
    const datev = { isTarget: (r: { address: string }) => r.address === 'belege@datev.de', send: vi.fn(async () => false) };
    // What the DATEV sender answers (false: nothing went out) is the forward's answer.
    expect(await quickForward({ services: { engine }, notify, online: () => false, datev }, message, { name: '', address: 'belege@datev.de' })).toBe(false);
    expect(datev.send).toHaveBeenCalledWith(message, { name: '', address: 'belege@datev.de' });
    expect([sent, notify.mock.calls]).toEqual([[], []]);
  });
});

describe('reply with a file', () => {
  it('answers the sender only and carries the file', async () => {
    const { engine } = stub({ body: { messageId: '7', contentType: 'text', content: 'Bitte prüfen' } });
    const request = await replyWithAttachment(
      { engine, ownAddresses: ['anna@firma.de'], online: true },
      { ...message, cc: [{ name: '', address: 'carl@kunde.de' }] },
      new File([new Uint8Array([1, 2, 3])], 'vertrag.pdf', { type: 'application/pdf' }),
    );
    expect(request.verb).toBe('reply');
    expect(request.init).toMatchObject({ to: [message.from], cc: [], subject: 'AW: Rechnung' });
    expect(request.init.attachments).toEqual([{ name: 'vertrag.pdf', contentType: 'application/pdf', contentBase64: 'AQID' }]);
  });
});
