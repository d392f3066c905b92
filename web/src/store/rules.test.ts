// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { evaluateRules, normalizeRule, ruleHasAction, ruleHasCondition, ruleMatches, ruleSummary, type MailRule } from './rules.ts';
import { FakeConnector, storedMessage, testMailbox } from './testing/index.ts';
import type { MailFolder, MailMessage } from './types.ts';

const ME = ['ich@firma.de'];

function folder(id: string, role: MailFolder['role'] = 'other'): MailFolder {
  return { id, accountId: 'k', remoteId: id, name: id, role, totalCount: 0, unreadCount: 0 } as MailFolder;
}
const FOLDERS = [folder('k:INBOX', 'inbox'), folder('k:A'), folder('k:B')];

function rule(fields: Partial<MailRule>): MailRule {
  return normalizeRule({ id: fields.name ?? 'r', name: 'r', ...fields });
}

describe('normalizeRule and the condition and action checks', () => {
  it('trims lists, drops non-texts, keeps other fields, and reads booleans strictly', () => {
    const r = normalizeRule({ fromContains: [' Anna ', '', 7, null, 'x'], categories: ['A', ' A', 'B'], markRead: 'true', stopProcessing: 0, enabled: false, extra: 1, moveToFolderId: 5 });
    expect(r).toMatchObject({ fromContains: ['Anna', 'x'], categories: ['A', 'B'], markRead: false, stopProcessing: true, enabled: false, extra: 1, moveToFolderId: '' });
  });

  it.each([
    ['categories are an action, never a condition', { categories: ['A'] }, false, true],
    ['a blank entry is no condition', { fromContains: [' '], markRead: true }, false, true],
    ['attachment condition, move action', { hasAttachment: true, moveToFolderId: 'k:A' }, true, true],
    ['nothing at all', {}, false, false],
  ] as const)('%s', (_name, fields, condition, action) => {
    expect(ruleHasCondition(fields)).toBe(condition);
    expect(ruleHasAction(fields)).toBe(action);
  });

  it('summarises the lists comma-joined', () => {
    expect(ruleSummary({ fromContains: ['a', 'b'], toContains: ['c'] })).toEqual({ from: 'a, b', subject: '', to: 'c', body: '' });
  });
});

describe('ruleMatches', () => {
  const base = storedMessage('1', {
    from: { name: 'Anna Beispiel', address: 'anna@shop.de' },
    subject: 'Ihre Rechnung 42',
    to: [{ name: '', address: 'ich@firma.de' }],
    preview: 'Vorschau',
  });
  it.each([
    ['sender name, any entry suffices', { fromContains: ['nobody', 'BEISPIEL'] }, base, true],
    ['all kinds must hold', { fromContains: ['anna'], subjectContains: ['mahnung'] }, base, false],
    ['body searches the given text and the preview', { bodyContains: ['vorschau'] }, base, true],
    ['sentOnlyToMe with one own To', { sentOnlyToMe: true }, base, true],
    ['sentOnlyToMe fails with a Cc', { sentOnlyToMe: true }, { ...base, cc: [{ name: '', address: 'x@y.de' }] }, false],
    ['sentOnlyToMe fails with two To', { sentOnlyToMe: true }, { ...base, to: [...base.to, { name: '', address: 'b@y.de' }] }, false],
    ['disabled never matches', { fromContains: ['anna'], enabled: false }, base, false],
    ['no condition never matches', { markRead: true }, base, false],
    ['importance high', { importanceHigh: true }, { ...base, importance: 'high' as const }, true],
  ] as [string, Partial<MailRule>, MailMessage, boolean][])('%s', (_name, fields, message, expected) => {
    expect(ruleMatches(fields, message, { me: ME, body: 'Text' })).toBe(expected);
  });

  it('sentOnlyToMe fails for an account without a known address', () => {
    expect(ruleMatches({ sentOnlyToMe: true }, base, { me: [] })).toBe(false);
  });
});

describe('evaluateRules', () => {
  const message = storedMessage('1', { from: { name: '', address: 'news@shop.de' } });
  it('a move into the current folder neither acts nor stops later rules', () => {
    const outcome = evaluateRules([rule({ name: 'here', fromContains: ['shop'], moveToFolderId: 'k:INBOX' }), rule({ name: 'next', fromContains: ['shop'], markRead: true })], message, FOLDERS, { me: ME });
    expect(outcome?.rules.map((r) => r.name)).toEqual(['next']);
    expect(outcome?.moveToFolderId).toBeUndefined();
  });

  it('with stopProcessing false the first target wins and both categories are added; by default only the first acts', () => {
    const first = { name: 'eins', fromContains: ['shop'], moveToFolderId: 'k:A', categories: ['X'] };
    const second = rule({ name: 'zwei', fromContains: ['shop'], moveToFolderId: 'k:B', categories: ['Y', 'X'] });
    const going = evaluateRules([rule({ ...first, stopProcessing: false }), second], message, FOLDERS, { me: ME });
    expect(going).toMatchObject({ moveToFolderId: 'k:A', categories: ['X', 'Y'] });
    expect(going?.rules).toHaveLength(2);
    const stopping = evaluateRules([rule(first), second], message, FOLDERS, { me: ME });
    expect(stopping?.rules.map((r) => r.name)).toEqual(['eins']);
  });

  it('an unknown target does not count; no acting rule gives no outcome', () => {
    expect(evaluateRules([rule({ fromContains: ['shop'], moveToFolderId: 'k:gone' })], message, FOLDERS, { me: ME })).toBeUndefined();
  });
});

async function ruleBox(options: { moveIds?: 'new' } = {}) {
  const box = testMailbox({ ...options, folders: [{ remoteId: 'INBOX', role: 'inbox' }, { remoteId: 'Archive', role: 'archive' }, { remoteId: 'Trash', role: 'trash' }, { remoteId: 'Shop', role: 'other' }] });
  box.fake.addMessage('INBOX', { remoteId: '1', from: { name: 'Shop', address: 'news@shop.de' } });
  box.fake.addMessage('INBOX', { remoteId: '2', from: { name: 'Shop', address: 'news@shop.de' } });
  box.fake.addMessage('INBOX', { remoteId: '3', from: { name: 'Anna', address: 'anna@x.de' } });
  await box.engine.syncAll();
  return box;
}

const row = async (box: Awaited<ReturnType<typeof ruleBox>>, id: string) => (await box.db.getMessage('konto1:' + id))!;

describe('createRule and applyRules', () => {
  it('a new mark-read rule marks the whole inbox once; later full runs touch only new mail', async () => {
    const box = await ruleBox();
    const created = await box.engine.rules.createRule('konto1', { name: 'Shop', fromContains: ['shop.de'], markRead: true });
    expect(created).toMatchObject({ location: 'local', accountId: 'konto1', id: 'id-1' });
    expect((await row(box, '1')).isRead).toBe(true);
    expect((await row(box, '2')).isRead).toBe(true);
    expect((await row(box, '3')).isRead).toBe(false);

    await box.engine.syncAll(); // records the current inbox as seen
    await box.engine.setRead(await row(box, '1'), false);
    box.fake.addMessage('INBOX', { remoteId: '4', from: { name: 'Shop', address: 'news@shop.de' } });
    await box.clock.advance(10_000);
    await box.engine.syncAll();
    expect((await row(box, '1')).isRead).toBe(false);
    expect((await row(box, '4')).isRead).toBe(true);
  });

  it('a move rule keeps moving a mail the user puts back into the inbox', async () => {
    // Moves give new remote ids here, as IMAP does.
    const box = await ruleBox({ moveIds: 'new' });
    const bySubject = async (subject: string) => (await box.db.messages.toArray()).find((m) => m.subject === subject)!;
    await box.engine.rules.createRule('konto1', { fromContains: ['news@shop.de'], moveToFolderId: 'konto1:Shop' });
    expect((await bySubject('Nachricht 1')).folderId).toBe('konto1:Shop');
    await box.clock.advance(10_000);
    await box.engine.syncAll();
    const inbox = (await box.db.folders.get('konto1:INBOX'))!;
    await box.engine.move(await bySubject('Nachricht 1'), inbox);
    await box.clock.advance(10_000);
    await box.engine.syncAll();
    await box.clock.advance(10_000);
    await box.engine.syncAll();
    expect((await bySubject('Nachricht 1')).folderId).toBe('konto1:Shop');
    expect(box.fake.serverMessages('Shop').map((m) => m.subject).sort()).toEqual(['Nachricht 1', 'Nachricht 2']);
    expect((await bySubject('Nachricht 3')).folderId).toBe('konto1:INBOX');
  });

  it('on the first full run without "rulesApplied" every inbox mail counts as new', async () => {
    const box = await ruleBox();
    await box.db.meta.delete('rulesApplied');
    await box.db.setMeta('mailRules', [{ id: 'r', accountId: 'konto1', fromContains: ['anna'], flag: true }]);
    expect(await box.engine.rules.applyRules()).toBe(1);
    expect((await row(box, '3')).isFlagged).toBe(true);
    expect(await box.db.getMeta('rulesApplied')).toHaveLength(3);
  });

  it.each([
    ['no condition', { markRead: true }, 'Bitte mindestens eine Bedingung angeben.'],
    ['no action', { fromContains: ['x'] }, 'Bitte mindestens eine Aktion wählen.'],
    ['an unknown target', { fromContains: ['x'], moveToFolderId: 'konto1:Nope' }, 'Zielordner nicht gefunden'],
    ['a target in another account', { fromContains: ['x'], moveToFolderId: 'konto2:INBOX' }, 'Zielordner nicht gefunden'],
  ])('refuses %s and stores nothing', async (_name, input, text) => {
    const other = new FakeConnector({ account: { id: 'konto2', address: 'zwei@example.org' } });
    const box = testMailbox({ extra: [other] });
    await box.engine.syncAll();
    await expect(box.engine.rules.createRule('konto1', input)).rejects.toMatchObject({ text });
    expect(await box.db.getMeta('mailRules')).toBeUndefined();
  });

  it('a delete rule clears its move target; the rule moves the mail to the trash', async () => {
    const box = await ruleBox();
    const created = await box.engine.rules.createRule('konto1', { fromContains: ['anna'], delete: true, moveToFolderId: 'konto1:Shop' });
    expect(created.moveToFolderId).toBe('');
    expect((await row(box, '3')).folderId).toBe('konto1:Trash');
  });

  it('server rules: stored through the back-end unless it refuses the rule; listed first; deleted there', async () => {
    const box = await ruleBox();
    const server: MailRule[] = [];
    Object.assign(box.fake, {
      listRules: async () => [...server, { id: 's-empty', name: 'leer' }, { id: 's-part', name: 'teil', partial: true }],
      createRule: async (r: MailRule, target?: MailFolder) => {
        const stored = { ...r, id: 'srv-' + (server.length + 1), target: target?.id };
        server.push(stored);
        return stored;
      },
      deleteRule: async (r: MailRule) => void server.splice(server.findIndex((s) => s.id === r.id), 1),
      canStoreRule: (r: MailRule) => r.flag !== true,
    });
    expect(box.engine.rules.rulesOnServer('konto1')).toBe(true);
    const onServer = await box.engine.rules.createRule('konto1', { name: 'S', fromContains: ['shop'], moveToFolderId: 'konto1:Shop' });
    expect(onServer).toMatchObject({ id: 'srv-1', location: 'server', target: 'konto1:Shop' });
    const local = await box.engine.rules.createRule('konto1', { name: 'L', fromContains: ['anna'], flag: true });
    expect(local.location).toBe('local');
    expect((await box.engine.rules.listRules('konto1')).map((r) => r.name)).toEqual(['S', 'teil', 'L']);
    await box.engine.rules.deleteRule('konto1', onServer);
    await box.engine.rules.deleteRule('konto1', local);
    expect((await box.engine.rules.listRules('konto1')).map((r) => r.name)).toEqual(['teil']);
  });
});
