// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { screenSender, type ScreeningContext, type SenderDecision } from './screening.ts';
import { FakeConnector, storedMessage, testMailbox } from './testing/index.ts';
import type { MailMessage } from './types.ts';

const JUNK_FOLDERS = [
  { remoteId: 'INBOX', role: 'inbox' as const },
  { remoteId: 'Sent', role: 'sent' as const },
  { remoteId: 'Junk', role: 'junk' as const },
  { remoteId: 'Trash', role: 'trash' as const },
];

function decision(address: string, status: 'accepted' | 'blocked'): [string, SenderDecision] {
  return [address, { address, status, source: 'user', decidedAt: '2024-01-01T00:00:00.000Z' }];
}

describe('screenSender', () => {
  const context: ScreeningContext = {
    ownAddresses: ['Ich@Firma.de', 'privat@gmail.com'],
    knownRecipients: new Set(['kundin@kunde.de']),
    decisions: new Map([decision('spam@x.de', 'blocked'), decision('ok@x.de', 'accepted')]),
    since: '2024-05-01T00:00:00.000Z',
    authFailures: new Set(['forged']),
  };
  const cases: [string, Partial<MailMessage>, string][] = [
    ['company domain is allowed', { from: { name: '', address: 'kollege@firma.de' } }, 'allowed'],
    ['the same free-mail domain is not', { from: { name: '', address: 'fremd@gmail.com' } }, 'screen'],
    ['a sub-domain of the company is not', { from: { name: '', address: 'a@mail.firma.de' } }, 'screen'],
    ['company domain with failed authentication is not', { id: 'forged', from: { name: '', address: 'chef@firma.de' } }, 'screen'],
    ['written to before, mixed case and blanks', { from: { name: '', address: '  Kundin@Kunde.DE ' } }, 'allowed'],
    ['accepted sender', { from: { name: '', address: 'ok@x.de' } }, 'allowed'],
    ['own address', { from: { name: '', address: 'ICH@firma.de' } }, 'allowed'],
    ['no sender address', { from: { name: 'Niemand', address: '' } }, 'allowed'],
    ['unknown sender before screening began', { receivedAt: '2024-04-01T00:00:00.000Z', from: { name: '', address: 'neu@x.de' } }, 'allowed'],
    ['blocked sender before screening began', { receivedAt: '2024-04-01T00:00:00.000Z', from: { name: '', address: 'SPAM@x.de' } }, 'blocked'],
    ['unknown sender', { from: { name: '', address: 'neu@x.de' } }, 'screen'],
  ];
  it.each(cases)('%s', (_name, fields, verdict) => {
    const message = storedMessage(fields.id ?? 'm1', { receivedAt: '2024-05-06T00:00:00.000Z', ...fields });
    expect(screenSender(message, context)).toBe(verdict);
  });
});

async function screenedBox(options: { contacts?: { findContact(address: string): Promise<unknown> }; extra?: FakeConnector[] } = {}) {
  const box = testMailbox({ folders: JUNK_FOLDERS, engine: options.contacts ? { contacts: options.contacts } : {}, ...(options.extra ? { extra: options.extra } : {}) });
  return box;
}

async function folderOf(box: { db: { getMessage(id: string): Promise<MailMessage | undefined> } }, id: string) {
  return (await box.db.getMessage(id))?.folderId;
}

describe('blocking and junk', () => {
  it('moves the sender’s inbox mail of every account to junk, catches later mail, and undo restores the former decision', async () => {
    const second = new FakeConnector({ account: { id: 'konto2', address: 'zwei@example.org' }, folders: JUNK_FOLDERS });
    const box = await screenedBox({ extra: [second] });
    const { engine, fake, db } = box;
    fake.addMessage('INBOX', { remoteId: '1', from: { name: 'Spam', address: 'spam@x.de' } });
    fake.addMessage('INBOX', { remoteId: '2', from: { name: 'Anna', address: 'anna@x.de' } });
    second.addMessage('INBOX', { remoteId: '9', from: { name: 'Spam', address: 'Spam@X.de' } });
    await engine.syncAll();
    await engine.setSenderStatus(['anna@x.de', 'spam@x.de'], 'accepted');

    const undo = await engine.setSenderStatus([' SPAM@x.de', 'spam@x.de'], 'blocked');
    expect(await folderOf(box, 'konto1:1')).toBe('konto1:Junk');
    expect(await folderOf(box, 'konto2:9')).toBe('konto2:Junk');
    expect(await folderOf(box, 'konto1:2')).toBe('konto1:INBOX');
    expect((await engine.senderDecisions()).get('spam@x.de')).toMatchObject({ status: 'blocked', source: 'user' });

    await box.clock.advance(10_000);
    fake.addMessage('INBOX', { remoteId: '3', from: { name: 'Spam', address: 'spam@x.de' } });
    await engine.syncAll();
    expect(await folderOf(box, 'konto1:3')).toBe('konto1:Junk');

    await undo.undo();
    await box.clock.advance(10_000);
    expect((await engine.senderDecisions()).get('spam@x.de')?.status).toBe('accepted');
    const back = (await db.messages.toArray()).filter((m) => m.subject !== undefined && m.folderId.endsWith(':INBOX')).map((m) => m.remoteId);
    expect(back).toContain('2');
    expect(await engine.inboxMessages()).toHaveLength(3);
  });

  it('falls back to trash without junk, and stores the decision with neither', async () => {
    const trashOnly = testMailbox({ folders: [{ remoteId: 'INBOX', role: 'inbox' }, { remoteId: 'Trash', role: 'trash' }] });
    trashOnly.fake.addMessage('INBOX', { remoteId: '1', from: { name: '', address: 'b@x.de' } });
    await trashOnly.engine.syncAll();
    await trashOnly.engine.setSenderStatus(['b@x.de'], 'blocked');
    expect(await folderOf(trashOnly, 'konto1:1')).toBe('konto1:Trash');

    const bare = testMailbox({ folders: [{ remoteId: 'INBOX', role: 'inbox' }] });
    bare.fake.addMessage('INBOX', { remoteId: '1', from: { name: '', address: 'b@x.de' } });
    await bare.engine.syncAll();
    await bare.engine.markJunk((await bare.db.getMessage('konto1:1'))!);
    expect(await folderOf(bare, 'konto1:1')).toBe('konto1:INBOX');
    expect((await bare.engine.senderDecisions()).get('b@x.de')?.status).toBe('blocked');
  });

  it('not junk accepts the sender and brings the mail back; undo reverses both', async () => {
    const box = await screenedBox();
    box.fake.addMessage('Junk', { remoteId: '1', from: { name: '', address: 'neu@x.de' } });
    await box.engine.syncAll();
    const undo = await box.engine.markNotJunk((await box.db.getMessage('konto1:1'))!);
    expect(await folderOf(box, 'konto1:1')).toBe('konto1:INBOX');
    expect((await box.engine.senderDecisions()).get('neu@x.de')?.status).toBe('accepted');
    await undo.undo();
    expect(await folderOf(box, 'konto1:1')).toBe('konto1:Junk');
    expect((await box.engine.senderDecisions()).has('neu@x.de')).toBe(false);
  });
});

describe('screening context and the CRM', () => {
  it('sets "screeningSince" once and builds the known recipients from sent mail when missing', async () => {
    const box = await screenedBox();
    box.fake.addMessage('Sent', { remoteId: 's1', to: [{ name: '', address: ' Kundin@Kunde.de' }], cc: [{ name: '', address: 'cc@kunde.de' }] });
    await box.engine.syncAll();
    await box.db.meta.delete('knownRecipients');
    const first = await box.engine.screeningContext();
    await box.clock.advance(60_000);
    const second = await box.engine.screeningContext();
    expect(second.since).toBe(first.since);
    expect([...second.knownRecipients].sort()).toEqual(['cc@kunde.de', 'kundin@kunde.de']);
    expect(second.ownAddresses).toEqual(['test@example.org']);
  });

  it('asks the CRM once per unknown address per engine, again after a failure, and records what it knows', async () => {
    const asked: string[] = [];
    let failOnce = true;
    const contacts = {
      findContact: async (address: string) => {
        asked.push(address);
        if (address === 'wackel@x.de' && failOnce) {
          failOnce = false;
          throw new Error('CRM nicht erreichbar');
        }
        return address === 'kunde@x.de' ? { id: 7 } : null;
      },
    };
    const box = await screenedBox({ contacts });
    await box.engine.screeningContext(); // screening starts before the mail arrives
    await box.clock.advance(1000);
    for (const [id, address] of [['1', 'Kunde@x.de'], ['2', 'fremd@x.de'], ['3', 'fremd@x.de'], ['4', 'wackel@x.de']]) {
      box.fake.addMessage('INBOX', { remoteId: id!, from: { name: '', address: address! }, receivedAt: box.clock.iso(0) });
    }
    await box.engine.syncAll();
    await box.engine.applySenderRules();
    expect(asked.sort()).toEqual(['fremd@x.de', 'kunde@x.de', 'wackel@x.de', 'wackel@x.de']);
    expect((await box.engine.senderDecisions()).get('kunde@x.de')).toMatchObject({ status: 'accepted', source: 'crm' });

    box.online.value = false;
    await box.engine.applySenderRules();
    expect(asked).toHaveLength(4);
  });
});

describe('reportPhishing', () => {
  it('sends the original as "gemeldete-mail.eml", blocks the sender and deletes the mail; undo brings it back', async () => {
    const box = testMailbox({ folders: JUNK_FOLDERS, abilities: { getRawMessage: true } });
    box.fake.addMessage('INBOX', { remoteId: '1', subject: 'Konto gesperrt', from: { name: 'Bank', address: 'bank@phish.example' }, body: 'Klicken Sie hier' });
    await box.engine.syncAll();
    const message = (await box.db.getMessage('konto1:1'))!;
    const undo = await box.engine.reportPhishing(message, { to: 'it@firma.de', subject: 'Phishing-Meldung: Konto gesperrt', body: 'Text' });
    await box.clock.advance(10_000);
    expect(box.fake.sent).toHaveLength(1);
    const sent = box.fake.sent[0]!;
    expect(sent.to).toEqual([{ name: 'it@firma.de', address: 'it@firma.de' }]);
    const [attachment] = sent.attachments as { name: string; contentType: string; contentBase64: string }[];
    expect(attachment).toMatchObject({ name: 'gemeldete-mail.eml', contentType: 'message/rfc822' });
    expect(atob(attachment!.contentBase64)).toContain('Subject: Konto gesperrt');
    expect(await folderOf(box, 'konto1:1')).toBe('konto1:Trash');
    expect((await box.engine.senderDecisions()).get('bank@phish.example')?.status).toBe('blocked');

    await undo.undo();
    await box.clock.advance(10_000);
    expect(await folderOf(box, 'konto1:1')).toBe('konto1:INBOX');
    expect((await box.engine.senderDecisions()).has('bank@phish.example')).toBe(false);
  });
});
