import { describe, expect, it } from 'vitest';
import type { MailMessage } from '../store/types.ts';
import {
  buildQuote,
  buildReplyBody,
  contextForSend,
  replyContextFromReferences,
  replyRecipients,
  replySubject,
} from './replyContext.ts';
import { testMailbox } from '../store/testing/index.ts';

const ME = 'Anna@Firma.de';
const person = (address: string, name = '') => ({ name, address });

function message(over: Partial<MailMessage> = {}): MailMessage {
  return {
    id: 'acc:1',
    accountId: 'acc',
    remoteId: '1',
    folderId: 'acc:INBOX',
    conversationId: 'c1',
    internetMessageId: '<orig@x.de>',
    subject: 'Angebot',
    from: person('bea@kunde.de', 'Bea'),
    to: [person('anna@firma.de', 'Anna')],
    cc: [],
    receivedAt: '2024-05-06T08:00:00.000Z',
    preview: 'Vorschau',
    isRead: true,
    isFlagged: false,
    hasAttachments: false,
    ...over,
  };
}

describe('reply recipients', () => {
  const cases: [string, Partial<MailMessage>, boolean, string[], string[]][] = [
    ['reply goes to the sender', {}, false, ['bea@kunde.de'], []],
    [
      'reply to a mail the user sent goes to its recipients',
      { from: person('anna@firma.de'), to: [person('carl@x.de'), person('dora@x.de')] },
      false,
      ['carl@x.de', 'dora@x.de'],
      [],
    ],
    [
      'reply to all copies the others and never an own address, whatever its case',
      { to: [person('ANNA@firma.de'), person('carl@x.de')], cc: [person('team@firma.de'), person('dora@x.de'), person('bea@kunde.de')] },
      true,
      ['bea@kunde.de'],
      ['carl@x.de', 'dora@x.de'],
    ],
  ];
  it.each(cases)('%s', (_name, over, toAll, to, cc) => {
    const result = replyRecipients(message(over), toAll, [ME, 'team@firma.de']);
    expect(result.to.map((p) => p.address)).toEqual(to);
    expect(result.cc.map((p) => p.address)).toEqual(cc);
  });
});

describe('subjects', () => {
  it.each([
    ['Angebot', 'reply', 'AW: Angebot'],
    ['AW: WG: Angebot', 'reply', 'AW: Angebot'],
    ['Re[2]: Fwd: Angebot', 'replyAll', 'AW: Angebot'],
    ['AW: Angebot', 'forward', 'WG: Angebot'],
  ] as const)('%s (%s) -> %s', (subject, verb, expected) => {
    expect(replySubject(subject, verb)).toBe(expected);
  });
});

describe('quotes', () => {
  it('cites every line of a reply, an empty line as ">" alone, under the head line', () => {
    const quote = buildQuote('reply', ['Am Montag schrieb Bea:'], { contentType: 'text', content: 'Hallo\r\n\r\nGruß' }, '');
    expect(quote.text).toBe('\n\nAm Montag schrieb Bea:\n> Hallo\n>\n> Gruß');
    expect(quote.html).toBe(
      '<p><br></p><div data-qvl-quote="reply"><div>Am Montag schrieb Bea:</div><blockquote type="cite">Hallo<br><br>Gruß</blockquote></div>',
    );
  });

  it('keeps a forwarded text unchanged below an empty line', () => {
    const quote = buildQuote('forward', ['---', 'Von: Bea'], undefined, '  nur Vorschau ');
    expect(quote.text).toBe('\n\n---\nVon: Bea\n\nnur Vorschau');
    expect(quote.html).toContain('<div data-qvl-quote="forward"><div>---</div><div>Von: Bea</div><div>nur Vorschau</div></div>');
  });

  it('cuts a source text of 200001 characters to 200000 and marks the cut', () => {
    const quote = buildQuote('forward', [], { contentType: 'text', content: 'x'.repeat(200_001) }, '');
    expect(quote.text.endsWith('x'.repeat(10) + '\n[…]')).toBe(true);
    expect(quote.text.length).toBe(4 + 200_000 + 4);
  });

  it('quotes cleaned HTML, but an HTML source over 400000 characters as escaped text', () => {
    const sanitize = (html: string) => html.replace(/<script[\s\S]*?<\/script>/g, '');
    const small = buildQuote('reply', [], { contentType: 'html', content: '<html><head><style>p{}</style></head><body><p><b>fett</b></p></body></html>' }, '', sanitize);
    expect(small.html).toContain('<blockquote type="cite"><p><b>fett</b></p></blockquote>');
    const big = buildQuote('reply', [], { contentType: 'html', content: '<p><b>a&lt;b</b></p>' + ' '.repeat(400_000) }, '', sanitize);
    expect(big.html).toContain('<blockquote type="cite">a&lt;b</blockquote>');
  });

  it('heads a forward with the hyphen line and the source headers, Cc only when present', () => {
    const quote = buildReplyBody(message({ cc: [person('carl@x.de', 'Carl')] }), 'forward', { messageId: 'acc:1', contentType: 'text', content: 'Text' });
    const lines = quote.text.split('\n');
    expect(lines[2]).toBe('---------- Weitergeleitete Nachricht ----------');
    expect(lines.slice(3, 6)).toEqual(['Von: Bea <bea@kunde.de>', 'An: Anna <anna@firma.de>', 'Cc: Carl <carl@x.de>']);
    expect(lines[7]).toBe('Betreff: Angebot');
    expect(buildReplyBody(message(), 'forward').text).not.toContain('Cc:');
  });
});

describe('threading', () => {
  it.each([
    ['<a@x> <b@x> <c@x>', 'AW: Angebot', { kind: 'reply', internetMessageId: '<c@x>', references: '<a@x> <b@x>' }],
    ['<c@x>', '  wg: Angebot', { kind: 'forward', internetMessageId: '<c@x>' }],
    ['<c@x>', 'Fwd: Angebot', { kind: 'forward', internetMessageId: '<c@x>' }],
    ['<c@x>', 'Info: Angebot', { kind: 'reply', internetMessageId: '<c@x>' }],
  ] as const)('rebuilds %s with subject %j', (refs, subject, expected) => {
    const context = replyContextFromReferences('acc', refs, 'c9', subject);
    expect(context).toEqual({ accountId: 'acc', messageId: '', conversationId: 'c9', ...expected });
  });

  it('has no context without Message-IDs', () => {
    expect(replyContextFromReferences('acc', ' ', undefined, 'AW: x')).toBeUndefined();
  });

  it('builds the send context from the source with its References, and none for another sender account', async () => {
    const box = testMailbox();
    const source = box.fake.addMessage('INBOX', { subject: 'Frage', internetMessageId: '<q@x.de>', body: 'Text' });
    await box.engine.syncAll();
    const [row] = await box.db.messages.toArray();
    const context = await contextForSend(box.engine, { source: row!, verb: 'reply' }, row!.accountId, undefined);
    expect(context).toMatchObject({ kind: 'reply', accountId: row!.accountId, messageId: source.remoteId, internetMessageId: '<q@x.de>' });

    const own = { kind: 'reply' as const, accountId: 'other', messageId: '', internetMessageId: '<o@x>' };
    expect(await contextForSend(box.engine, { source: row!, verb: 'reply' }, 'other', undefined)).toBeUndefined();
    expect(await contextForSend(box.engine, { source: row!, verb: 'reply' }, 'other', own)).toEqual(own);
  });
});
