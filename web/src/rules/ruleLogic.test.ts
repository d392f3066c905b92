import { describe, expect, it } from 'vitest';
import { cleanedSubject, presetPressed, rulePresets, ruleSummaryText, splitField } from './ruleLogic.ts';
import { ruleFormProblem, RULE_NEW_FOLDER } from './RuleDialog.tsx';
import { moveInBatches, sweepNotice } from './sweepRun.ts';
import { unsubscribeFromList } from '../mail/reader/unsubscribe.ts';
import { undoInBatches } from '../store/sweeps.ts';
import { storedMessage } from '../store/testing/index.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';

describe('rule presets', () => {
  it.each([
    ['AW: WG: Rechnung Nr. 2024-05/17', 'Rechnung Nr'],
    ['Re: Fwd: Projekt Apfel #123', 'Projekt Apfel'],
    ['sv:vs: Newsletter', 'Newsletter'],
    ['Bestellung 12.05.2024', 'Bestellung'],
  ])('cleans %s', (subject, cleaned) => {
    expect(cleanedSubject(subject)).toBe(cleaned);
  });

  it('offers sender, domain and subject, but no domain for a free-mail provider and no subject under 4 characters', () => {
    const shop = storedMessage('1', { from: { name: 'Shop', address: 'News@Shop.de' }, subject: 'Re: Ihr Angebot der Woche mit vielen Rabatten 42' });
    expect(rulePresets(shop).map((p) => [p.id, p.label])).toEqual([
      ['sender', 'Nur dieser Absender'],
      ['domain', 'Alle von @shop.de'],
      ['subject', 'Betreff wie „Ihr Angebot der Woche mit viel…“'],
    ]);
    const friend = storedMessage('2', { from: { name: '', address: 'freund@gmx.de' }, subject: 'AW: Hi' });
    expect(rulePresets(friend).map((p) => p.id)).toEqual(['sender']);
    const [sender] = rulePresets(shop);
    expect(presetPressed(sender!, 'news@shop.de', '')).toBe(true);
    expect(presetPressed(sender!, 'news@shop.de, x', '')).toBe(false);
  });

  it('splits fields at commas and semicolons', () => {
    expect(splitField(' a, ;b ;; c ')).toEqual(['a', 'b', 'c']);
  });
});

describe('rule summary', () => {
  const folders = [
    { id: 'k:INBOX', accountId: 'k', name: 'INBOX', role: 'inbox' },
    { id: 'k:News', accountId: 'k', name: 'News', role: 'other', parentId: 'k:INBOX' },
  ] as MailFolder[];
  it.each([
    [{ fromContains: ['a', 'b'], moveToFolderId: 'k:News', stopProcessing: false }, 'Absender „a, b“ → Posteingang › News · weitere Regeln prüfen'],
    [{ subjectContains: ['x'], hasAttachment: true, delete: true, moveToFolderId: 'k:News', enabled: false }, 'Betreff „x“ · mit Anhang → löschen · ausgeschaltet'],
    [{ sentOnlyToMe: true, moveToFolderId: 'k:weg', partial: true }, 'nur an mich → ? · weitere Einstellungen nur im Postfach'],
    [{ toContains: ['c'] }, 'An/Cc „c“ → –'],
  ])('%j', (rule, text) => {
    expect(ruleSummaryText(rule, folders)).toBe(text);
  });
});

describe('the checks of "Regel anlegen", in order', () => {
  const ok = { hasCondition: true, moving: true, target: 'k:A', newName: '', categorising: false, categories: [], hasAction: true, online: true };
  it.each([
    [{ hasCondition: false, target: '' }, 'Bitte mindestens eine Bedingung angeben.'],
    [{ target: '' }, 'Bitte einen Zielordner wählen.'],
    [{ target: RULE_NEW_FOLDER, newName: ' ' }, 'Bitte einen Namen für den neuen Ordner angeben.'],
    [{ target: RULE_NEW_FOLDER, newName: 'a/b' }, 'Der Ordnername darf keinen Schrägstrich enthalten.'],
    [{ categorising: true }, 'Bitte eine Kategorie angeben.'],
    [{ moving: false, hasAction: false }, 'Bitte mindestens eine Aktion wählen.'],
    [{ online: false }, 'Regeln lassen sich nur mit Internetverbindung anlegen.'],
    [{}, undefined],
  ])('%j', (change, text) => {
    expect(ruleFormProblem({ ...ok, ...change })).toBe(text);
  });
});

describe('sweeping in batches', () => {
  it('an abort after the first batch reports "abgebrochen nach 25 von 60" and undo returns those 25', async () => {
    const inbox = { id: 'k:INBOX' } as MailFolder;
    const archive = { id: 'k:Archive' } as MailFolder;
    const rows = new Map<string, MailMessage>(Array.from({ length: 60 }, (_, i) => [`k:${i}`, storedMessage(String(i))]));
    const controller = new AbortController();
    const engine = {
      db: { getMessage: async (id: string) => rows.get(id) },
      move: async (message: MailMessage, destination: MailFolder) => {
        rows.set(message.id, { ...message, folderId: destination.id });
        return { undo: async () => void rows.set(message.id, { ...message, folderId: inbox.id }) };
      },
    };
    // One mail left the folder meanwhile: it is skipped, not moved.
    rows.set('k:3', { ...rows.get('k:3')!, folderId: 'k:Other' });
    const result = await moveInBatches(engine, [...rows.values()], inbox, archive, { signal: controller.signal, pause: async () => controller.abort() });
    const text = sweepNotice({ action: 'archive', moved: result.undos.length, sender: 'a@b.de', folderName: 'Archiv', aborted: result.aborted, done: result.done + result.failed, total: 60, failed: result.failed, rule: undefined });
    expect(text).toBe('24 Mails von a@b.de archiviert · abgebrochen nach 25 von 60');
    expect([...rows.values()].filter((m) => m.folderId === archive.id)).toHaveLength(24);
    expect(await undoInBatches(result.undos)).toBe(24);
    expect([...rows.values()].filter((m) => m.folderId === archive.id)).toHaveLength(0);
  });

  it.each([
    [{ action: 'delete', moved: 1, rule: 'server', failed: 0 }, '1 Mail von x gelöscht (in „Gelöschte Elemente“) · Regel im Postfach angelegt'],
    [{ action: 'move', moved: 3, rule: 'local', failed: 2 }, '3 Mails von x nach „Ziel“ verschoben · 2 nicht möglich · Regel angelegt – läuft bei jedem Abgleich in der App'],
  ] as const)('notice %j', (fields, text) => {
    expect(sweepNotice({ sender: 'x', folderName: 'Ziel', aborted: false, done: 0, total: 0, ...fields })).toBe(text);
  });
});

describe('one-click unsubscribe', () => {
  const info = { url: 'https://liste.example/ab', mailto: 'mailto:ab@liste.example', oneClick: true };
  it.each([
    ['a 2xx answer', true, { ok: true }, 'unsubscribed', []],
    ['a 500 answer falls back to the mailto way', true, { ok: false }, 'opened', ['mailto:ab@liste.example']],
    ['a network failure falls back too', true, new Error('weg'), 'opened', ['mailto:ab@liste.example']],
  ] as const)('%s', async (_name, desktop, answer, result, opened) => {
    const posts: { url: string; init: RequestInit }[] = [];
    const open: string[] = [];
    const got = await unsubscribeFromList(info, {
      desktop,
      open: (target) => open.push(target),
      post: async (url, init) => {
        posts.push({ url, init });
        if (answer instanceof Error) throw answer;
        return answer;
      },
    });
    expect(got).toBe(result);
    expect(open).toEqual(opened);
    expect(posts[0]).toMatchObject({ url: info.url, init: { method: 'POST', body: 'List-Unsubscribe=One-Click', credentials: 'omit' } });
  });

  it('without one-click opens the web or mailto way; a refused question sends nothing', async () => {
    const open: string[] = [];
    expect(await unsubscribeFromList({ url: 'https://x.example/ab' }, { open: (t) => open.push(t) })).toBe('opened');
    expect(open).toEqual(['https://x.example/ab']);
    let posted = false;
    expect(await unsubscribeFromList(info, { desktop: true, confirm: async () => false, post: async () => ((posted = true), { ok: true }) })).toBe('cancelled');
    expect(posted).toBe(false);
    expect(await unsubscribeFromList(undefined)).toBe('none');
  });
});
