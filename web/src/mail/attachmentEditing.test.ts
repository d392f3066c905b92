import { describe, expect, it, vi } from 'vitest';
import type { ComposeRequest } from '../compose/replyContext.ts';
import type { MailMessage } from '../store/types.ts';
import { officeEditResult } from './attachmentEditing.ts';

const message = {
  id: '7',
  accountId: 'acc',
  subject: 'Angebot',
  from: { name: 'Bea', address: 'bea@kunde.de' },
  to: [{ name: 'Anna', address: 'anna@firma.de' }],
  cc: [{ name: '', address: 'carl@kunde.de' }],
  receivedAt: '2026-12-15T10:00:00.000Z',
  preview: 'Bitte prüfen',
} as unknown as MailMessage;
const file = { name: 'Angebot.docx', contentType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', bytes: new Uint8Array([1, 2, 3]) };

function deps() {
  const opened: ComposeRequest[] = [];
  const saved: unknown[][] = [];
  const notify = vi.fn();
  return {
    opened,
    saved,
    notify,
    deps: {
      startDeps: () => ({ engine: { loadBody: async () => null } as never, ownAddresses: ['anna@firma.de'], online: true }),
      openComposer: (request: ComposeRequest) => opened.push(request),
      notify,
      save: async (...args: unknown[]) => void saved.push(args),
    },
  };
}

describe('what an office editor hands back', () => {
  it('"reply" answers the sender with exactly that file', async () => {
    const d = deps();
    await officeEditResult(d.deps, message, 'reply', file);
    expect(d.opened).toHaveLength(1);
    expect(d.opened[0]!.init).toMatchObject({ to: [message.from], cc: [], subject: 'AW: Angebot' });
    expect(d.opened[0]!.init.attachments).toEqual([{ name: file.name, contentType: file.contentType, contentBase64: 'AQID' }]);
    expect(d.notify).toHaveBeenCalledWith('„Angebot.docx“ als Anhang der Antwort übernommen');
    expect(d.saved).toEqual([]);
  });

  it('"save" stores the file and opens nothing', async () => {
    const d = deps();
    await officeEditResult(d.deps, message, 'save', file);
    expect(d.saved).toEqual([[file.name, file.contentType, file.bytes]]);
    expect(d.opened).toEqual([]);
    expect(d.notify).toHaveBeenCalledWith('„Angebot.docx“ gespeichert');
  });
});
