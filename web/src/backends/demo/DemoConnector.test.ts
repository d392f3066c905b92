// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { MailEngine } from '../../store/engine.ts';
import { memoryDatabase } from '../../store/testing/index.ts';
import type { MailFolder } from '../../store/types.ts';
import { makePdf, makeWav, WAV_SAMPLES } from './attachments.ts';
import { appendedMessageId, DemoConnector, DemoMoveTarget, DemoTeamConnector } from './DemoConnector.ts';

const NOW = Date.UTC(2024, 4, 2, 10, 0, 0);
const clock = () => NOW;

async function folder(demo: DemoConnector, remoteId: string): Promise<MailFolder> {
  const found = (await demo.listFolders()).find((entry) => entry.remoteId === remoteId);
  if (!found) throw new Error('no folder ' + remoteId);
  return found;
}

describe('DemoConnector', () => {
  it('lists the fixed folders with counts from the mails', async () => {
    const demo = new DemoConnector({ now: clock });
    const folders = await demo.listFolders();
    expect(folders.map((entry) => [entry.remoteId, entry.name, entry.role])).toEqual([
      ['inbox', 'Posteingang', 'inbox'],
      ['sent', 'Gesendete Elemente', 'sent'],
      ['drafts', 'Entwürfe', 'drafts'],
      ['archive', 'Archiv', 'archive'],
      ['junk', 'Junk-E-Mail', 'junk'],
      ['trash', 'Gelöschte Elemente', 'trash'],
    ]);
    const inbox = folders[0]!;
    expect(inbox.id).toBe('demo:inbox');
    expect(inbox.totalCount).toBe(9);
    expect(inbox.unreadCount).toBe(4);
    expect(folders[1]!.totalCount).toBe(2);
  });

  it('delta: everything without a token, nothing with the current one, everything again after a change', async () => {
    const demo = new DemoConnector({ now: clock });
    const inbox = await folder(demo, 'inbox');
    const first = await demo.delta(inbox);
    expect(first.upserted).toHaveLength(9);
    expect(first.removedRemoteIds).toEqual([]);
    expect((await demo.delta(inbox, first.nextToken)).upserted).toEqual([]);
    await demo.setRead(first.upserted[0]!, true);
    const third = await demo.delta(inbox, first.nextToken);
    expect(third.upserted).toHaveLength(9);
    expect(third.nextToken).not.toBe(first.nextToken);
  });

  it('maps mails to rows: ids, conversation, preview, attachments, bulk signals', async () => {
    const demo = new DemoConnector({ now: clock });
    const rows = (await demo.delta(await folder(demo, 'inbox'))).upserted;
    const byId = new Map(rows.map((row) => [row.remoteId, row]));
    const question = byId.get('m1')!;
    expect(question).toMatchObject({ id: 'demo:m1', accountId: 'demo', folderId: 'demo:inbox', isRead: false, isFlagged: false });
    expect(question.receivedAt).toBe(new Date(NOW - 12 * 60_000).toISOString());
    expect(question.to).toEqual([{ name: 'Demo Nutzer', address: 'demo@nordwind-demo.de' }]);
    for (const row of rows) {
      expect(row.preview.length).toBeLessThanOrEqual(120);
      expect(row.preview).not.toMatch(/<|\s{2}/);
    }
    expect(byId.get('m3')!.hasAttachments).toBe(true);
    // Its logo arrives as an attachment, but the mail says it has none.
    expect(byId.get('m6')!.hasAttachments).toBe(false);
    expect(byId.get('m7')!.classSignals).toEqual({
      unsub: true,
      listId: 'Werkstattbrief <news.werkstattbrief.de>',
      esp: 'CleverReach',
    });
    expect(byId.get('m1')!.classSignals).toBeUndefined();
  });

  it('bodies carry the authentication summary, the Reply-To and the unsubscribe way', async () => {
    const demo = new DemoConnector({ now: clock });
    const rows = (await demo.delta(await folder(demo, 'inbox'))).upserted;
    const fraud = await demo.getBody(rows.find((row) => row.remoteId === 'm5')!);
    expect(fraud).toMatchObject({
      messageId: 'demo:m5',
      contentType: 'html',
      auth: { spf: 'fail', dkim: 'none', dmarc: 'fail' },
      replyTo: ['buchhaltung.nordwind@freemail-beispiel.de'],
    });
    const newsletter = await demo.getBody(rows.find((row) => row.remoteId === 'm8')!);
    expect(newsletter.contentType).toBe('text');
    expect(newsletter.unsubscribe).toEqual({ mailto: 'mailto:abmelden@werkstattbrief.de?subject=abmelden' });
  });

  it('attachments: listed with sizes, read back as bytes, a missing one fails', async () => {
    const demo = new DemoConnector({ now: clock });
    const invoice = demo.toMessage(demo.find('m3')!);
    const list = await demo.listAttachments(invoice);
    expect(list.map((entry) => [entry.id, entry.name, entry.contentType, entry.isInline])).toEqual([
      ['0', 'Rechnung_RE-2024-0815.pdf', 'application/pdf', false],
      ['1', 'RE-2024-0815.xml', 'application/xml', false],
      ['2', 'AGB_Buerobedarf_Lindner.pdf', 'application/pdf', false],
    ]);
    const xml = new TextDecoder().decode(await demo.getAttachment(invoice, list[1]!));
    expect(xml).toContain('<cbc:ID>RE-2024-0815</cbc:ID>');
    // The base64 size estimate stays within the padding of the real size.
    const pdf = await demo.getAttachment(invoice, list[0]!);
    expect(list[0]!.size - pdf.length).toBeGreaterThanOrEqual(0);
    expect(list[0]!.size - pdf.length).toBeLessThan(3);
    await expect(demo.getAttachment(invoice, { ...list[0]!, id: '7' })).rejects.toThrow('Anhang nicht gefunden');
    const inline = await demo.listAttachments(demo.toMessage(demo.find('m6')!));
    expect(inline[0]).toMatchObject({ isInline: true, contentId: 'logo@moewe', contentType: 'image/png' });
  });

  it('raw message: From and Subject, a blank line, the body, CRLF', async () => {
    const demo = new DemoConnector({ now: clock });
    const raw = new TextDecoder().decode(await demo.getRawMessage(demo.toMessage(demo.find('m2')!)));
    expect(raw).toBe(
      'From: Mira Yilmaz <mira.yilmaz@nordwind-demo.de>\r\nSubject: Kurz 15 Minuten morgen früh?\r\n\r\n' +
        demo.find('m2')!.body +
        '\r\n',
    );
  });

  it('send files the mail in sent; drafts saved twice stay one; ids are never reused', async () => {
    const demo = new DemoConnector({ now: clock });
    await demo.send({ to: [{ name: 'X', address: 'x@example.org' }], cc: [], bcc: [], subject: '', body: 'Hallo' });
    const sent = demo.mails.at(-1)!;
    expect(sent).toMatchObject({ folder: 'sent', subject: '(kein Betreff)', body: 'Hallo', isRead: true, at: NOW });
    expect(sent.remoteId).toBe('s' + demo.mails.length);

    const draft = { to: [], cc: [], bcc: [], subject: 'Entwurf', body: 'eins' };
    const id = await demo.saveDraft(draft);
    expect(await demo.saveDraft({ ...draft, bodyHtml: '<p>zwei</p>' }, id)).toBe(id);
    const drafts = demo.mails.filter((mail) => mail.folder === 'drafts');
    expect(drafts).toHaveLength(1);
    expect(drafts[0]).toMatchObject({ body: '<p>zwei</p>', html: true });
    await demo.deleteDraft(id);
    expect(demo.mails.filter((mail) => mail.folder === 'drafts')).toHaveLength(0);

    // After a permanent delete the count drops; the next id must not hit a live one.
    await demo.deletePermanently([demo.toMessage(demo.find('m1')!)]);
    const delivered = demo.deliver({ from: { name: 'Y', address: 'y@example.org' }, subject: 'Neu' });
    await demo.send({ to: [], cc: [], bcc: [], subject: 'Noch eine', body: '' });
    const ids = demo.mails.map((mail) => mail.remoteId);
    expect(new Set(ids).size).toBe(ids.length);
    expect(demo.find(delivered)).toMatchObject({ folder: 'inbox', isRead: false });
  });

  it('deleting an extra folder removes its sub-folders of every level and their mails', async () => {
    const demo = new DemoConnector({ now: clock, random: () => 0.5 });
    const top = await demo.createFolder('Projekte');
    expect(top.remoteId).toMatch(/^folder-[0-9a-z]+-[0-9a-z]{6}$/);
    // Same clock and same random digits: the ids must still differ.
    const middle = await demo.createFolder('2024', top);
    const bottom = await demo.createFolder('Mai', middle);
    const other = await demo.createFolder('Sonstiges');
    expect(bottom.parentId).toBe(middle.id);
    expect(new Set([top, middle, bottom, other].map((entry) => entry.remoteId)).size).toBe(4);
    await demo.move(demo.toMessage(demo.find('m1')!), bottom);
    await demo.move(demo.toMessage(demo.find('m2')!), other);
    await demo.deleteFolder(top);
    expect((await demo.listFolders()).map((entry) => entry.name)).toContain('Sonstiges');
    expect(demo.extraFolders.map((entry) => entry.name)).toEqual(['Sonstiges']);
    expect(demo.find('m1')).toBeUndefined();
    expect(demo.find('m2')?.folder).toBe(other.remoteId);
    await expect(demo.deleteFolder(await folder(demo, 'inbox'))).rejects.toThrow('Dieser Ordner lässt sich nicht löschen.');
  });

  it('folder jobs change every mail of the folder and report progress once', async () => {
    const demo = new DemoConnector({ now: clock });
    const inbox = await folder(demo, 'inbox');
    const progress: [number, number | undefined][] = [];
    expect(await demo.markFolderRead(inbox, { onProgress: (done, total) => progress.push([done, total]) })).toBe(9);
    expect(progress).toEqual([[9, 9]]);
    expect((await folder(demo, 'inbox')).unreadCount).toBe(0);
    expect(await demo.moveFolderContents(inbox, await folder(demo, 'archive'), {})).toBe(9);
    expect((await folder(demo, 'archive')).totalCount).toBe(9);
    expect(await demo.emptyFolder(await folder(demo, 'archive'), {})).toBe(9);
    expect((await folder(demo, 'archive')).totalCount).toBe(0);
  });

  it('search looks at subject, body and sender, ignoring case', async () => {
    const demo = new DemoConnector({ now: clock });
    expect((await demo.search('WERKSTATTBRIEF', {})).map((row) => row.remoteId).sort()).toEqual(['m7', 'm8']);
    expect((await demo.search('mira.yilmaz', {})).map((row) => row.remoteId)).toEqual(['m2']);
  });

  it('the engine synchronises the demo mailbox into the database', async () => {
    const db = memoryDatabase();
    const demo = new DemoConnector({ now: clock });
    const engine = new MailEngine(db, new Map([[demo.account.id, demo]]), { now: clock });
    await engine.syncAll();
    const inbox = await db.listNewest('demo:inbox', 50);
    expect(inbox).toHaveLength(9);
    expect(inbox[0]!.subject).toBe('Frage zu Ihrem Angebot 2024-117');
    expect((await db.getFolders()).find((entry) => entry.role === 'inbox')?.unreadCount).toBe(4);
    db.close();
  });
});

describe('DemoTeamConnector', () => {
  it('keeps categories, team notes and reply presence', async () => {
    const team = new DemoTeamConnector({ now: clock });
    expect(team.account).toEqual({
      id: 'demo-team',
      kind: 'mock',
      displayName: 'Team-Postfach (info@)',
      address: 'info@nordwind-demo.de',
    });
    const rows = (await team.delta(await folder(team, 'inbox'))).upserted;
    expect(rows).toHaveLength(5);
    expect(rows.every((row) => row.to[0]?.address === 'info@nordwind-demo.de')).toBe(true);

    const printer = rows.find((row) => row.remoteId === 't2')!;
    expect(printer.categories).toEqual(['Zuständig: Jonas Berger']);
    const notes = await team.getTeamNotes(printer);
    expect(notes.status).toBe('ok');
    expect(notes.notes).toHaveLength(1);
    expect(notes.notes[0]).toMatchObject({ author: { name: 'Jonas Berger' }, at: new Date(NOW - 45 * 60_000).toISOString() });

    const added = { id: 'n2', text: 'Erledigt', at: new Date(NOW).toISOString(), author: { name: 'Demo', address: 'demo@x' } };
    await team.setTeamNotes(printer, [...notes.notes, added], notes);
    expect((await team.getTeamNotes(printer)).notes.map((note) => note.id)).toEqual(['note-1', 'n2']);

    await team.setCategories(printer, ['Erledigt']);
    expect(await team.getCategories(printer)).toEqual(['Erledigt']);

    const long = rows.find((row) => row.remoteId === 't5')!;
    const presence = (await team.getReplyPresence(long)) as { raw: string };
    expect(JSON.parse(presence.raw)).toMatchObject({
      v: 1,
      entries: [{ name: 'Mira Yilmaz', at: new Date(NOW - 20_000).toISOString() }],
    });
    expect(await team.getReplyPresence(printer)).toEqual({ raw: null });
    await team.setReplyPresence(long, null);
    expect(await team.getReplyPresence(long)).toEqual({ raw: null });
  });
});

describe('DemoMoveTarget', () => {
  const raw = (head: string) => new TextEncoder().encode(head + '\r\n\r\nText\r\n');

  it('appends to its folders, reads the Message-ID, refuses a missing folder', async () => {
    const target = new DemoMoveTarget();
    const [inbox] = await target.listFolders();
    await target.append(inbox!, raw('Subject: x\r\nMessage-ID:\r\n  < ABC@Example.ORG >'), {});
    expect(await target.messageIds(inbox!)).toEqual(new Set(['<abc@example.org>']));
    const created = await target.createFolder('Projekte', inbox);
    expect(created).toEqual({ path: 'INBOX/Projekte', name: 'Projekte', role: 'other', parentPath: 'INBOX' });
    expect(await target.createFolder('Projekte', inbox)).toEqual(created);
    await expect(target.append({ path: 'Fehlt', name: 'Fehlt', role: 'other' }, raw('Subject: y'), {})).rejects.toThrow(
      'Ordner fehlt: Fehlt',
    );
    expect(target.count('INBOX')).toBe(1);
    expect((await target.quota()).usedBytes).toBeGreaterThan(0);
  });

  it('the failure hook sees the call number', async () => {
    const target = new DemoMoveTarget((call) => {
      if (call === 2) throw new Error('Verbindung weg');
    });
    const [inbox] = await target.listFolders();
    await target.append(inbox!, raw('Subject: 1'), {});
    await expect(target.append(inbox!, raw('Subject: 2'), {})).rejects.toThrow('Verbindung weg');
    expect(target.count('INBOX')).toBe(1);
    expect(appendedMessageId(raw('Subject: ohne'))).toBeUndefined();
  });
});

describe('generated attachments', () => {
  it('the PDF has a correct cross-reference table', () => {
    const text = new TextDecoder('latin1').decode(makePdf('Rechnung (Mai) für Kunden'));
    expect(text.startsWith('%PDF-1.4\n')).toBe(true);
    expect(text).toContain('/MediaBox [0 0 595 842]');
    expect(text).toContain('BT /F1 18 Tf 72 720 Td (Rechnung \\(Mai\\) fuer Kunden) Tj ET');
    const startxref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)![1]);
    expect(text.slice(startxref).startsWith('xref\n0 6\n')).toBe(true);
    const entries = text.slice(startxref).split('\n').slice(3, 8);
    entries.forEach((entry, index) => {
      expect(entry).toMatch(/^\d{10} 00000 n $/);
      expect(text.slice(Number(entry.slice(0, 10))).startsWith(`${index + 1} 0 obj\n`)).toBe(true);
    });
    const length = Number(/\/Length (\d+)/.exec(text)![1]);
    expect(/stream\n([\s\S]*?)\nendstream/.exec(text)![1]!.length).toBe(length);
  });

  it('the WAV is 8 kHz 8-bit mono with a faded 440 Hz tone', () => {
    const wav = makeWav();
    const view = new DataView(wav.buffer);
    expect(new TextDecoder().decode(wav.subarray(0, 4))).toBe('RIFF');
    expect(view.getUint32(4, true)).toBe(wav.length - 8);
    expect(view.getUint32(24, true)).toBe(8000);
    expect(view.getUint16(34, true)).toBe(8);
    expect(view.getUint32(40, true)).toBe(WAV_SAMPLES);
    const samples = wav.subarray(44);
    expect(samples).toHaveLength(3200);
    expect(samples[0]).toBe(128);
    expect(samples[3199]).toBe(128);
    const middle = [...samples.subarray(1000, 2000)];
    expect(Math.max(...middle)).toBe(188);
    expect(Math.min(...middle)).toBe(68);
    // 440 Hz at 8 kHz: about 55 upward zero crossings in 1000 samples.
    let crossings = 0;
    for (let i = 1; i < middle.length; i++) if (middle[i - 1]! < 128 && middle[i]! >= 128) crossings++;
    expect(crossings).toBeGreaterThanOrEqual(54);
    expect(crossings).toBeLessThanOrEqual(56);
  });
});
