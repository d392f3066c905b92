import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AttachmentInfo, ComposedMail, MailMessage } from '../../store/types.ts';
import { datevSentInfo, DATEV_SENT_KEY } from '../../compose/model/mailDrops.ts';
import { readValueCounters, valueTotals } from '../../core/valueCounters.ts';
import { datevSubject, planDatevBatches, sendToDatev, withDatevRecord } from './datevSend.ts';

const asked: { message: string; confirmLabel: string }[] = [];
let answer = true;
vi.mock('../../ui/dialogs.tsx', () => ({
  ask: async (options: { message: string; confirmLabel: string }) => {
    asked.push(options);
    return answer;
  },
}));

const MB = 1_000_000;
const MIB = 1024 * 1024;
const file = (name: string, size: number, extra: Partial<AttachmentInfo> = {}): AttachmentInfo => ({ id: name, name, contentType: 'application/octet-stream', size, isInline: false, ...extra });
const pdfs = (n: number, size: number) => Array.from({ length: n }, (_, i) => file(`rechnung-${i + 1}.pdf`, size));

describe('planDatevBatches', () => {
  it.each([
    { what: 'eleven 1 MB PDFs and an XML invoice', files: [...pdfs(11, MB), file('xrechnung.xml', 5000, { contentType: 'application/xml' })], sizes: [10, 1], skipped: [['xrechnung.xml', 'xrechnung']] },
    { what: 'two 8 MiB PDFs', files: pdfs(2, 8 * MIB), sizes: [1, 1], skipped: [] },
    { what: 'a 15 MiB PDF, a TIFF by type and a Word file', files: [file('gross.pdf', 15 * MIB), file('scan', 1000, { contentType: 'image/tiff' }), file('brief.docx', 10)], sizes: [1], skipped: [['gross.pdf', 'size'], ['brief.docx', 'format']] },
    { what: 'an inline picture only', files: [file('logo.png', 10, { isInline: true })], sizes: [], skipped: [['logo.png', 'inline']] },
  ])('$what', ({ files, sizes, skipped }) => {
    const plan = planDatevBatches(files);
    expect(plan.batches.map((batch) => batch.length)).toEqual(sizes);
    expect(plan.skipped.map((s) => [s.name, s.reason])).toEqual(skipped);
  });

  it.each([
    ['Rechnung', 1, 1, 'Beleg: Rechnung'],
    ['Rechnung', 2, 2, 'Beleg: Rechnung (2/2)'],
    ['  ', 1, 1, 'Beleg'],
  ])('datevSubject(%j, %i, %i) is %j', (subject, n, total, want) => {
    expect(datevSubject(subject, n, total)).toBe(want);
  });
});

describe('the DATEV ledger', () => {
  it('drops the oldest record when the 5001st arrives', () => {
    const ledger = Object.fromEntries(
      Array.from({ length: 5000 }, (_, i) => [`a|m${i}`, { at: new Date(Date.UTC(2026, 0, 1) + (i + 1) * 60_000).toISOString(), address: 'x', files: [] }]),
    );
    ledger['a|m4999'] = { at: '2025-01-01T00:00:00.000Z', address: 'x', files: [] };
    const next = withDatevRecord(JSON.stringify(ledger), 'a|new', { at: '2027-01-01T00:00:00.000Z', address: 'x', files: ['r.pdf'] });
    expect(Object.keys(next)).toHaveLength(5000);
    expect(next['a|m4999']).toBeUndefined();
    expect(next['a|m0']).toBeDefined();
    expect(next['a|new']?.files).toEqual(['r.pdf']);
    expect(withDatevRecord('kaputt', 'k', { at: 'x', address: 'y', files: [] })).toEqual({ k: { at: 'x', address: 'y', files: [] } });
  });
});

describe('sendToDatev', () => {
  const target = { name: 'DATEV Eingang', address: 'eingang@uploadmail.datev.de' };
  let sent: ComposedMail[];
  let notices: string[];
  const message = (id: string, subject: string): MailMessage =>
    ({ id, accountId: 'acc', remoteId: id, internetMessageId: `<${id}@example.org>`, subject, hasAttachments: true, from: { name: 'Lieferant', address: 'l@example.org' }, receivedAt: '2026-03-01T10:00:00.000Z' }) as unknown as MailMessage;
  const engine = (lists: Record<string, AttachmentInfo[] | Error>) => ({
    listAttachments: async (m: MailMessage) => {
      const list = lists[m.id]!;
      if (list instanceof Error) throw list;
      return list;
    },
    getAttachment: async () => new Uint8Array([37, 80, 68, 70]),
    send: async (_account: string, mail: ComposedMail, options?: object) => {
      expect(options).toEqual({ undoSeconds: 0 });
      sent.push(mail);
      return { undo: async () => undefined };
    },
  });
  const deps = (lists: Record<string, AttachmentInfo[] | Error>, online = true) => ({ engine: engine(lists), online, notify: (text: string) => notices.push(text) });

  beforeEach(() => {
    sent = [];
    notices = [];
    asked.length = 0;
    answer = true;
  });
  afterEach(() => localStorage.clear());

  it('sends eleven PDFs as two mails, names the XRechnung reason, records the send and counts it once', async () => {
    const rechnung = message('r1', 'AW: Rechnung');
    const ok = await sendToDatev(deps({ r1: [...pdfs(11, MB), file('rechnung.xml', 900, { contentType: 'text/xml' })] }), [rechnung], target);
    expect(ok).toBe(true);
    expect(asked[0]!.confirmLabel).toBe('11 Belege senden');
    expect(asked[0]!.message).toContain('Empfänger: DATEV Eingang <eingang@uploadmail.datev.de>');
    expect(asked[0]!.message).toContain('Wegen der DATEV-Grenzen (10 Dateien, 20 MB je Mail) gehen 2 Mails hinaus.');
    expect(asked[0]!.message).toContain('Nicht gesendet: rechnung.xml (reine XRechnung (XML) nimmt DATEV Upload Mail nicht an – bitte über DATEV Upload online)');
    expect(sent.map((mail) => [mail.subject, (mail.attachments as unknown[]).length])).toEqual([
      ['Beleg: Rechnung (1/2)', 10],
      ['Beleg: Rechnung (2/2)', 1],
    ]);
    expect(sent[0]!.to).toEqual([target]);
    expect(sent[0]!.body).toMatch(/^Beleg aus der E-Mail von Lieferant vom /);
    expect(notices).toEqual(['Beleg an DATEV gesendet']);
    expect(datevSentInfo(rechnung)?.files).toHaveLength(11);
    const totals = valueTotals(readValueCounters(), '2000-01-01', '2999-12-31');
    expect(totals.invoicesToAccounting).toBe(1);
  });

  it('asks "Erneut senden" for a single mail sent before, and a bulk send skips it', async () => {
    const first = message('r1', 'Rechnung');
    const second = message('r2', 'Rechnung 2');
    const lists = { r1: pdfs(1, MB), r2: pdfs(1, MB) };
    await sendToDatev(deps(lists), [first], target);
    expect(asked[0]!.confirmLabel).toBe('Beleg senden');
    await sendToDatev(deps(lists), [first], target);
    expect(asked[1]!.confirmLabel).toBe('Erneut senden');
    expect(asked[1]!.message).toContain('Achtung: Diese Mail wurde am ');
    sent = [];
    await sendToDatev(deps(lists), [first, second], target);
    expect(asked[2]!.message).toContain('1 Mails wurden schon an DATEV gesendet und werden übersprungen.');
    expect(sent.map((mail) => mail.subject)).toEqual(['Beleg: Rechnung 2']);
    await sendToDatev(deps(lists), [first, second], target);
    expect(notices.at(-1)).toBe('Alle markierten Mails wurden schon an DATEV gesendet.');
  });

  it.each([
    { what: 'offline', lists: { r1: pdfs(1, MB) }, online: false, notice: 'Offline – Belege können erst mit Internetverbindung an DATEV gesendet werden.' },
    { what: 'no qualifying file', lists: { r1: [file('brief.docx', 10)] }, online: true, notice: 'Kein Beleg für DATEV: brief.docx (DATEV Upload Mail nimmt nur PDF und TIFF an)' },
    { what: 'a failed listing', lists: { r1: new Error('Server antwortet nicht') }, online: true, notice: 'Anhänge konnten nicht geladen werden: Server antwortet nicht' },
  ])('$what: says so and sends nothing', async ({ lists, online, notice }) => {
    expect(await sendToDatev(deps(lists, online), [message('r1', 'Rechnung')], target)).toBe(false);
    expect(notices).toEqual([notice]);
    expect(sent).toEqual([]);
    expect(localStorage.getItem(DATEV_SENT_KEY)).toBeNull();
  });

  it('sends nothing and records nothing when the confirmation is declined', async () => {
    answer = false;
    expect(await sendToDatev(deps({ r1: pdfs(2, MB) }), [message('r1', 'Rechnung')], target)).toBe(false);
    expect(sent).toEqual([]);
    expect(localStorage.getItem(DATEV_SENT_KEY)).toBeNull();
  });
});
