import { describe, expect, it, vi } from 'vitest';
import { cleanEntries, type ContextMenuEntry } from '../../ui/menuEntries.ts';
import type { MailEngine } from '../../store/engine.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { messageMenu, type MessageActionContext } from './messageMenu.ts';

function mail(id: string, extra: Partial<MailMessage> = {}): MailMessage {
  return {
    id,
    accountId: 'a',
    remoteId: id,
    folderId: 'a:inbox',
    conversationId: id,
    subject: 'Angebot',
    from: { name: 'Bea', address: 'bea@example.org' },
    to: [],
    cc: [],
    receivedAt: '2026-12-15T10:00:00Z',
    preview: '',
    isRead: false,
    isFlagged: false,
    hasAttachments: false,
    ...extra,
  };
}

/** An engine over a map of rows, with just the calls the menu makes. */
function fakeEngine(rows: MailMessage[], raw?: Uint8Array) {
  const store = new Map(rows.map((m) => [m.id, { ...m }]));
  const engine = {
    db: { getMessage: async (id: string) => store.get(id) },
    setRead: vi.fn(async (m: MailMessage, isRead: boolean) => void Object.assign(store.get(m.id)!, { isRead })),
    setFlag: vi.fn(async (m: MailMessage, isFlagged: boolean) => void Object.assign(store.get(m.id)!, { isFlagged })),
    setReminder: vi.fn(async (m: MailMessage, at: Date | string | null, note?: string) => {
      const row = store.get(m.id)!;
      if (at === null) {
        delete row.reminderAt;
        delete row.reminderNote;
      } else Object.assign(row, { reminderAt: new Date(at).toISOString(), reminderNote: note });
      return { undo: async () => undefined };
    }),
    getRawMessage: vi.fn(async () => raw),
  };
  return { engine, store };
}

function context(engine: unknown, checked: MailMessage[] = [], extra: Partial<MessageActionContext> = {}): MessageActionContext & { notify: ReturnType<typeof vi.fn> } {
  return {
    engine: engine as MailEngine,
    online: true,
    folders: [{ id: 'a:inbox', accountId: 'a', role: 'inbox', name: 'Posteingang' } as MailFolder],
    categories: [],
    checkedMessages: () => checked,
    membersOf: (m) => [m],
    isMine: () => false,
    isMuted: () => false,
    isDraft: () => false,
    purgeFolder: false,
    notify: vi.fn(),
    select: vi.fn(),
    clearChecked: vi.fn(),
    reply: vi.fn(),
    forward: vi.fn(),
    openCompose: vi.fn(),
    editDraft: vi.fn(),
    quickAction: vi.fn(),
    applyOne: vi.fn(async () => undefined),
    applyMany: vi.fn(async () => undefined),
    deleteForever: vi.fn(),
    toggleMute: vi.fn(),
    decideSenders: vi.fn(),
    search: vi.fn(),
    accountId: 'a',
    now: () => new Date(2026, 11, 16, 10),
    ...extra,
  } as MessageActionContext & { notify: ReturnType<typeof vi.fn> };
}

type Entry = ContextMenuEntry & { submenu?: Entry[] };
function entries(ctx: MessageActionContext, message: MailMessage): Entry[] {
  return cleanEntries(messageMenu(ctx, message).items).filter((e): e is Entry => e !== '---');
}
function find(list: Entry[], id: string): Entry | undefined {
  for (const e of list) {
    if (e.id === id) return e;
    const inner = e.submenu && find(e.submenu, id);
    if (inner) return inner;
  }
  return undefined;
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('message menu entries', () => {
  it.each([
    ['three checked, one read: both read entries', [mail('1', { isRead: true }), mail('2'), mail('3')], ['read', 'unread']],
    ['three checked, all read: only unread', [mail('1', { isRead: true }), mail('2', { isRead: true }), mail('3', { isRead: true })], ['unread']],
    ['none read: only read', [mail('1'), mail('2'), mail('3')], ['read']],
  ])('%s', (_name, checked, expected) => {
    const list = entries(context({}, checked), checked[0]!);
    expect(list.map((e) => e.id).filter((id) => id === 'read' || id === 'unread').sort()).toEqual([...expected].sort());
    expect(messageMenu(context({}, checked), checked[0]!).title).toBe('3 E-Mails ausgewählt');
  });

  it('hides entries whose provider is missing and shows them once given', () => {
    const m = mail('1');
    expect(find(entries(context({}), m), 'automate')?.submenu?.map((e) => (e as Entry).id)).toBeUndefined();
    const withRules = entries(context({}, [], { createRule: () => undefined }), m);
    expect(find(withRules, 'automate')?.submenu?.map((e) => (e as Entry).id)).toEqual(['rule']);
    expect(find(entries(context({}), m), 'reply-meeting')).toBeUndefined();
  });

  it('offers „An DATEV senden“ for the checked mails once there are DATEV drops, with a choice of several', () => {
    const checked = [mail('1'), mail('2')];
    expect(find(entries(context({}, checked), checked[0]!), 'datev')).toBeUndefined();
    const sendToDatev = vi.fn();
    const one = { name: 'DATEV Eingang', address: 'in@uploadmail.datev.de' };
    const entry = find(entries(context({}, checked, { datevTargets: [one], sendToDatev }), checked[0]!), 'datev')!;
    expect(entry.label).toBe('An DATEV senden');
    entry.run!();
    expect(sendToDatev).toHaveBeenCalledWith(checked, one);
    const two = [one, { name: 'DATEV Ausgang', address: 'out@uploadmail.datev.de' }];
    const choice = find(entries(context({}, [], { datevTargets: two, sendToDatev }), mail('3')), 'datev')!;
    expect(choice.submenu?.map((e) => (e as Entry).label)).toEqual(['DATEV Eingang', 'DATEV Ausgang']);
  });

  it('in trash offers permanent deletion only, and the draft its editor', () => {
    const list = entries(context({}, [], { purgeFolder: true }), mail('1'));
    expect(find(list, 'delete')).toBeUndefined();
    expect(list[list.length - 1]!.id).toBe('delete-forever');
    const draft = entries(context({}, [], { isDraft: () => true }), mail('1'));
    expect(draft[0]!.id).toBe('edit-draft');
    expect(find(draft, 'reply')).toBeUndefined();
  });
});

describe('message menu handlers', () => {
  it('"Morgen" then "Kennzeichnung löschen" removes the "Fällig" reminder only', async () => {
    const flagged = mail('1');
    const other = mail('2', { isFlagged: true, reminderAt: '2026-12-20T08:00:00.000Z', reminderNote: 'Anrufen' });
    const { engine, store } = fakeEngine([flagged, other]);
    const ctx = context(engine);
    find(entries(ctx, flagged), 'flag-tomorrow')!.run!();
    await settle();
    expect(store.get('1')).toMatchObject({ isFlagged: true, reminderNote: 'Fällig', reminderAt: new Date(2026, 11, 17, 9).toISOString() });
    expect(ctx.notify.mock.calls[0]![0]).toMatch(/^Gekennzeichnet – fällig /);

    const again = context(engine, [store.get('1')!, store.get('2')!]);
    find(entries(again, store.get('1')!), 'flag-clear')!.run!();
    await settle();
    expect(store.get('1')!.isFlagged).toBe(false);
    expect(store.get('1')!.reminderAt).toBeUndefined();
    expect(store.get('2')).toMatchObject({ reminderNote: 'Anrufen', reminderAt: '2026-12-20T08:00:00.000Z' });
    expect(again.notify.mock.calls[0]![0]).toBe('Kennzeichnung gelöscht');

    // The undo of the clearing brings the flag and its reminder back.
    again.notify.mock.calls[0]![1]();
    await settle();
    await settle();
    expect(store.get('1')).toMatchObject({ isFlagged: true, reminderNote: 'Fällig' });
  });

  it('"Datum wählen …" shows only with a date picker and flags all targets due at the picked time', async () => {
    const a = mail('1');
    const b = mail('2');
    expect(find(entries(context({}), a), 'flag-date')).toBeUndefined();
    const { engine, store } = fakeEngine([a, b]);
    const picked = new Date(2026, 11, 18, 14, 30);
    const pickDate = vi.fn((_title: string, pick: (at: Date) => void) => pick(picked));
    const ctx = context(engine, [a, b], { pickDate });
    find(entries(ctx, a), 'flag-date')!.run!();
    await settle();
    expect(pickDate.mock.calls[0]![0]).toBe('Fällig am …');
    for (const id of ['1', '2']) expect(store.get(id)).toMatchObject({ isFlagged: true, reminderNote: 'Fällig', reminderAt: picked.toISOString() });
    expect(ctx.notify.mock.calls[0]![0]).toMatch(/^Gekennzeichnet – fällig /);
  });

  it('forwarding as attachments names the files and the subject; a mailbox without the original stops it', async () => {
    const a = mail('1', { subject: 'AW: Plan: Q1' });
    const b = mail('2', { subject: '' });
    const { engine } = fakeEngine([a, b], new TextEncoder().encode('Subject: x\r\n\r\nHallo'));
    const ctx = context(engine, [a, b]);
    find(entries(ctx, a), 'forward-attachment')!.run!();
    await settle();
    await settle();
    const request = (ctx.openCompose as ReturnType<typeof vi.fn>).mock.calls[0]![0];
    expect(request.init.subject).toBe('WG: 2 E-Mails');
    expect(request.init.attachments.map((x: { name: string; contentType: string }) => [x.name, x.contentType])).toEqual([
      ['Plan_ Q1.eml', 'message/rfc822'],
      ['E-Mail.eml', 'message/rfc822'],
    ]);

    const empty = fakeEngine([a]).engine;
    const none = context(empty);
    find(entries(none, a), 'forward-attachment')!.run!();
    await settle();
    expect(none.notify).toHaveBeenCalledWith('Dieses Postfach liefert die Originaldatei nicht.', undefined, undefined, { tone: 'error' });
    expect(none.openCompose).not.toHaveBeenCalled();
  });

  it('a failing handler becomes an error notice', async () => {
    const a = mail('1');
    const ctx = context({ getRawMessage: async () => Promise.reject(new Error('Server weg')) }, []);
    find(entries(ctx, a), 'forward-attachment')!.run!();
    await settle();
    expect(ctx.notify).toHaveBeenCalledWith('Server weg', undefined, undefined, { tone: 'error' });
  });
});

describe('message menu team entry', () => {
  const team = { accountIds: ['a'], me: { name: 'Anna Roth', addresses: ['anna@firma.de'] } };
  const engine = { supportsTeamNotes: () => true, updateCategories: vi.fn() };
  it.each([
    { name: 'one mail of a shared mailbox', checked: [] as MailMessage[], extra: { team }, shown: true },
    { name: 'several checked mails', checked: [mail('1'), mail('2')], extra: { team }, shown: false },
    { name: 'a mailbox that is not shared', checked: [], extra: { team: { ...team, accountIds: ['b'] } }, shown: false },
    { name: 'no shared mailboxes', checked: [], extra: {}, shown: false },
  ])('$name', ({ checked, extra, shown }) => {
    const list = entries(context(engine, checked, extra), mail('1', { categories: ['Zuständig: Ben'] }));
    expect(find(list, 'team')?.label).toBe(shown ? 'Team: Ben' : undefined);
  });
});

describe('message menu categories', () => {
  it('adds to the stored list when the shown mail lags behind, and its undo restores that list', async () => {
    const shown = mail('1', { categories: [] });
    const { engine, store } = fakeEngine([shown]);
    const updateCategories = vi.fn(async (m: MailMessage, change: (list: string[]) => string[]) => {
      const row = store.get(m.id)!;
      row.categories = change([...(row.categories ?? [])]);
      return row.categories;
    });
    const setCategories = vi.fn(async (m: MailMessage, names: string[]) => void (store.get(m.id)!.categories = names));
    const ctx = context({ ...engine, updateCategories, setCategories }, [], {
      categories: [
        { name: 'Wichtig', color: 'red' },
        { name: 'Kunde', color: 'blue' },
      ],
    });
    // Both picks come from menus of the same shown mail, which never saw the first change.
    for (const name of ['Wichtig', 'Kunde']) {
      find(entries(ctx, shown), 'category-' + name)!.run!();
      await vi.waitFor(() => expect(ctx.notify).toHaveBeenCalledWith(`Kategorie „${name}“ zugeordnet`, expect.any(Function)));
    }
    expect(store.get('1')!.categories).toEqual(['Wichtig', 'Kunde']);
    const undo = ctx.notify.mock.calls.at(-1)![1] as () => void;
    undo();
    await vi.waitFor(() => expect(store.get('1')!.categories).toEqual(['Wichtig']));
  });
});
