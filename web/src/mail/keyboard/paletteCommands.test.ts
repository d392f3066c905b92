import { afterEach, describe, expect, it, vi } from 'vitest';
import { filterPaletteCommands } from '../../keyboard/palette.ts';
import { storedMessage } from '../../store/testing/index.ts';
import type { MailFolder } from '../../store/types.ts';
import { mainPaletteCommands, type PaletteHost } from './paletteCommands.ts';

afterEach(() => localStorage.clear());

const folder = (remoteId: string, role: MailFolder['role']): MailFolder => ({ id: 'k:' + remoteId, accountId: 'k', remoteId, name: remoteId, role, unreadCount: 0, totalCount: 0 });
const FOLDERS = [folder('INBOX', 'inbox'), folder('Gesendet', 'sent'), folder('Archiv', 'archive')];

/** A host whose every handler is a spy. */
function host(fields: Partial<PaletteHost>): PaletteHost {
  const spies = new Map<string | symbol, ReturnType<typeof vi.fn>>();
  const base = { message: undefined, mine: false, folders: FOLDERS, mainAccountId: 'k', searchView: false, muted: () => false, now: new Date(2026, 11, 16, 9), senders: { held: () => false, decide: vi.fn() }, ...fields };
  return new Proxy(base as PaletteHost, {
    get(target, name) {
      if (name in target) return target[name as keyof PaletteHost];
      if (!spies.has(name)) spies.set(name, vi.fn());
      return spies.get(name);
    },
  });
}

const mail = storedMessage('1', { subject: 'Angebot' });

describe('main palette commands', () => {
  it.each([
    { query: 'archiv', message: mail, first: 'archive' },
    { query: 'gehe zu gesendet', message: undefined, first: 'go-k:Gesendet' },
    { query: 'quicksteps', message: undefined, first: 'guide-switch-quicksteps' },
    { query: 'hilfe', message: undefined, first: 'guide-help' },
    { query: 'regel', message: mail, first: 'rule' },
    { query: 'regel', message: undefined, first: 'rules-manage' },
    { query: 'textbausteine', message: undefined, first: 'snippets' },
    { query: 'bereiche verwalten', message: undefined, first: 'sections' },
    { query: 'bereich domain', message: mail, first: 'section-domain' },
    { query: 'erinnerungen', message: undefined, first: 'reminders-window' },
    { query: 'blockieren', message: mail, first: 'sender-block' },
    { query: 'jetzt besprechen', message: undefined, first: 'meetnow' },
  ])('"$query" offers $first first', ({ query, message, first }) => {
    const list = filterPaletteCommands(mainPaletteCommands(host({ message })), query);
    expect(list[0]?.id).toBe(first);
  });

  it('archives the selected mail, and offers no archiving without one', () => {
    const withMail = host({ message: mail });
    filterPaletteCommands(mainPaletteCommands(withMail), 'archiv')[0]!.run();
    expect(withMail.archive).toHaveBeenCalledWith(mail);
    expect(filterPaletteCommands(mainPaletteCommands(host({})), 'archivieren').map((c) => c.id)).not.toContain('archive');
  });

  it('lists the settings places after the screen commands', () => {
    const ids = mainPaletteCommands(host({})).map((c) => c.id);
    const settings = ids.indexOf('settings');
    const places = ids.filter((id) => id.startsWith('setting-'));
    expect(places.length).toBeGreaterThan(10);
    expect(ids.indexOf(places[0]!)).toBeGreaterThan(settings);
    expect(new Set(ids).size).toBe(ids.length);
  });
});

describe('main palette dialogs', () => {
  it('hands the selected mail to the rule and sweep dialogs, and leaves out what the screen does not offer', () => {
    const withMail = host({ message: mail });
    const list = mainPaletteCommands(withMail);
    list.find((c) => c.id === 'rule')!.run();
    list.find((c) => c.id === 'sweep')!.run();
    expect(withMail.createRule).toHaveBeenCalledWith(mail);
    expect(withMail.sweep).toHaveBeenCalledWith(mail);
    // Own mails are not swept by sender; dialogs the screen lacks are not listed.
    const own = mainPaletteCommands(host({ message: mail, mine: true, sweep: undefined, sectionFrom: undefined, templates: undefined })).map((c) => c.id);
    expect(own).toContain('rule');
    expect(own).not.toContain('sweep');
    expect(own).not.toContain('section-sender');
    expect(own).not.toContain('templates');
  });
});

describe('main palette sender decisions', () => {
  it.each([
    { name: 'a held-back sender can be accepted or blocked', held: true, mine: false, ids: ['sender-accept', 'sender-block'] },
    { name: 'an accepted sender can only be blocked', held: false, mine: false, ids: ['sender-block'] },
    { name: 'an own mail offers neither', held: true, mine: true, ids: [] },
  ])('$name', ({ held, mine, ids }) => {
    const decide = vi.fn();
    const list = mainPaletteCommands(host({ message: mail, mine, senders: { held: (m) => held && m === mail, decide } }));
    expect(list.map((c) => c.id).filter((id) => id.startsWith('sender-'))).toEqual(ids);
    for (const command of list.filter((c) => c.id.startsWith('sender-'))) command.run();
    expect(decide.mock.calls).toEqual(ids.map((id) => [mail, id === 'sender-accept' ? 'accepted' : 'blocked']));
  });
});
