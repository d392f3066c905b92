// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setPref } from '../../core/prefs.ts';
import type { Services } from '../../services/contracts.ts';
import { testMailbox, type TestMailbox } from '../../store/testing/index.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import { ReadingPane, type ReadingPaneProps } from './ReadingPane.tsx';
import { authFailureHint, imagesAllowed, nextZoom, readZoom, recipientsSummary, splitConversation } from './readerLogic.ts';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

function servicesOf(box: TestMailbox): Services {
  return {
    account: box.fake.account,
    db: box.db,
    engine: box.engine,
    sharedAccounts: [],
    calendar: { kind: 'local', ownerId: box.fake.account.id, listEvents: async () => [] },
    calendarLabel: '',
    crm: null,
    meetings: [],
  };
}

async function mailbox(bodies: Record<string, string> = {}) {
  const box = testMailbox();
  const at = (minute: number) => new Date(Date.UTC(2025, 4, 10, 9, minute)).toISOString();
  box.fake.addMessage('INBOX', { remoteId: '1', subject: 'Angebot', conversationId: 'c1', receivedAt: at(10), isRead: false, body: bodies['1'] ?? 'Hallo Welt', from: { name: 'Anna', address: 'anna@example.com' } });
  box.fake.addMessage('INBOX', { remoteId: '0', subject: 'Anfrage', conversationId: 'c1', receivedAt: at(0), isRead: true, preview: 'Erste Frage' });
  box.fake.addMessage('INBOX', { remoteId: '2', subject: 'Re: Angebot', conversationId: 'c1', receivedAt: at(20), isRead: true, preview: 'Danke' });
  await box.engine.syncAll();
  return box;
}

function pane(box: TestMailbox, props: Partial<ReadingPaneProps> = {}) {
  const handlers = { onReply: vi.fn(), onReplyAll: vi.fn(), onForward: vi.fn(), onBack: vi.fn(), onNotice: vi.fn() };
  render(<ReadingPane services={servicesOf(box)} messageId="konto1:1" online notice={null} {...handlers} {...props} />);
  return handlers;
}

describe('ReadingPane', () => {
  it('asks for a message when none is chosen', () => {
    const box = testMailbox();
    pane(box, { messageId: null });
    expect(screen.getByRole('region', { name: 'Lesebereich' }).textContent).toBe('Wählen Sie eine Nachricht aus, um sie zu lesen.');
  });

  it('loads the body, marks the message read through the engine and lists the conversation', async () => {
    const box = await mailbox();
    const handlers = pane(box);
    expect(await screen.findByText('Hallo Welt')).toBeTruthy();
    await waitFor(async () => expect((await box.db.getMessage('konto1:1'))?.isRead).toBe(true));
    // The change reaches the server through the engine's outbox.
    await waitFor(async () => {
      await box.engine.flushOutbox();
      expect(box.fake.serverMessage('1')?.isRead).toBe(true);
    });

    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe('Angebot');
    expect(screen.getByText('1 neuere Mail')).toBeTruthy();
    expect(screen.getByText('Erste Frage')).toBeTruthy();
    expect(screen.getByText('Danke')).toBeTruthy();
    fireEvent.click(screen.getByText('Antworten'));
    expect(handlers.onReply).toHaveBeenCalledWith(expect.objectContaining({ id: 'konto1:1' }));

    // Opening an entry loads its body without marking it read.
    await box.db.messages.update('konto1:2', { isRead: false });
    fireEvent.click(screen.getByText('Danke'));
    expect(await screen.findByText('Inhalt von 2')).toBeTruthy();
    expect((await box.db.getMessage('konto1:2'))?.isRead).toBe(false);
  });

  it('marks read even when the body cannot be loaded offline and shows the preview', async () => {
    const box = await mailbox();
    box.online.value = false;
    pane(box, { online: false });
    expect(await screen.findByText('Offline – der Inhalt wird beim nächsten Abgleich geladen.')).toBeTruthy();
    await waitFor(async () => expect((await box.db.getMessage('konto1:1'))?.isRead).toBe(true));
  });

  it('says so when the body fails to load online', async () => {
    const box = await mailbox();
    box.fake.failNext('getBody', new Error('kaputt'));
    pane(box);
    expect(await screen.findByText('Inhalt konnte nicht geladen werden.')).toBeTruthy();
  });

  it('shows the loading state until the body arrives', async () => {
    const box = await mailbox();
    const held = box.fake.hold('getBody');
    pane(box);
    await held.reached;
    expect(screen.getAllByText('Wird geladen …').length).toBeGreaterThan(0);
    held.release();
    expect(await screen.findByText('Hallo Welt')).toBeTruthy();
  });

  it('keeps the body and the sender lookup of the opened id when its row changes while they load', async () => {
    setPref('externalImages', 'known');
    const box = await mailbox({ '1': '<p>Bild unten</p><img src="https://cdn.example.com/a.png" alt="A">' });
    await box.db.contacts.put({ id: 'k1', lastName: 'A', emails: ['anna@example.com'] });
    const serve = box.fake.getBody.bind(box.fake);
    box.fake.getBody = async (message) => ({ ...(await serve(message)), contentType: 'html' });
    const held = box.fake.hold('getBody');
    pane(box);
    await held.reached;
    // Opening marked the row read; the engine stores body signals on it as well.
    await waitFor(async () => expect((await box.db.getMessage('konto1:1'))?.isRead).toBe(true));
    await act(async () => {
      await box.db.messages.update('konto1:1', { isFlagged: true, preview: 'geändert' });
    });
    expect(screen.getAllByText('Wird geladen …').length).toBeGreaterThan(0);
    held.release();
    // The body shows, with the images of the known sender.
    await waitFor(() =>
      expect(document.querySelector('iframe.mail-frame')?.getAttribute('srcdoc')).toContain('src="https://cdn.example.com/a.png"'),
    );
    expect(document.querySelector('iframe.mail-frame')!.getAttribute('srcdoc')).toContain('Bild unten');
    expect(screen.queryByText('Wird geladen …')).toBeNull();
  });

  it('shows only the answer of the id that is open now', async () => {
    const box = await mailbox();
    const first = box.fake.hold('getBody');
    const handlers = { onReply: vi.fn(), onReplyAll: vi.fn(), onForward: vi.fn(), onBack: vi.fn(), onNotice: vi.fn() };
    const view = render(<ReadingPane services={servicesOf(box)} messageId="konto1:1" online notice={null} {...handlers} />);
    await first.reached;
    view.rerender(<ReadingPane services={servicesOf(box)} messageId="konto1:2" online notice={null} {...handlers} />);
    expect(await screen.findByText('Inhalt von 2')).toBeTruthy();
    await act(async () => first.release());
    await act(async () => undefined);
    expect(screen.queryByText('Hallo Welt')).toBeNull();
    expect(screen.getByText('Inhalt von 2')).toBeTruthy();
    // Back to the first: its body is loaded again and shown.
    view.rerender(<ReadingPane services={servicesOf(box)} messageId="konto1:1" online notice={null} {...handlers} />);
    expect(await screen.findByText('Hallo Welt')).toBeTruthy();
  });

  it('blocks remote images of an HTML body, names the trackers and allows images on request', async () => {
    const box = await mailbox();
    const html: MailBody = {
      messageId: 'konto1:1',
      contentType: 'html',
      content: '<p>Hi</p><img src="https://cdn.example.com/a.png" alt="Bild A"><img src="https://sendgrid.net/wf/open?u=1" width="1" height="1">',
    };
    await box.db.putBody(html);
    pane(box, { notice: 'Notiz vom Hauptfenster' });
    await waitFor(() => expect(document.querySelector('iframe.mail-frame')).not.toBeNull());
    const frame = () => document.querySelector('iframe.mail-frame')!;
    expect(frame().getAttribute('sandbox')).toBe('allow-same-origin');
    expect(frame().getAttribute('srcdoc')).toContain('data-blocked-src="https://cdn.example.com/a.png"');
    // The main screen's notice comes first; the privacy line waits behind the button.
    expect(screen.getByText('Notiz vom Hauptfenster')).toBeTruthy();
    fireEvent.click(await screen.findByText(/\+1 Hinweis/));
    expect(screen.getByText('Externe Bilder blockiert')).toBeTruthy();
    expect(screen.getByText(/1 Zählpixel blockiert \(SendGrid\)/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Bilder anzeigen')));
    expect(frame().getAttribute('srcdoc')).toContain('src="https://cdn.example.com/a.png"');
    expect(frame().getAttribute('srcdoc')).not.toContain('sendgrid');
    expect(screen.queryByText('Externe Bilder blockiert')).toBeNull();
  });

  it('trusts a known sender with images only without an authentication failure', async () => {
    setPref('externalImages', 'known');
    const box = await mailbox();
    await box.db.contacts.put({ id: 'k1', lastName: 'A', emails: ['anna@example.com'] });
    const content = '<img src="https://cdn.example.com/a.png" alt="A">';
    await box.db.putBody({ messageId: 'konto1:1', contentType: 'html', content, auth: { spf: 'fail', dkim: 'pass' } });
    pane(box);
    await waitFor(() => expect(document.querySelector('iframe.mail-frame')).not.toBeNull());
    await act(async () => undefined);
    expect(document.querySelector('iframe.mail-frame')!.getAttribute('srcdoc')).toContain('data-blocked-src');
    cleanup();

    await box.db.putBody({ messageId: 'konto1:1', contentType: 'html', content, auth: { spf: 'pass', dkim: 'pass' } });
    pane(box);
    await waitFor(() =>
      expect(document.querySelector('iframe.mail-frame')?.getAttribute('srcdoc')).toContain('src="https://cdn.example.com/a.png"'),
    );
  });
});

describe('reader rules', () => {
  const person = (address: string, name = '') => ({ name, address });
  it.each([
    [[person('ich@x.de')], [], 'An Sie'],
    [[person('ich@x.de'), person('b@x.de', 'Ben')], [], 'An Sie und Ben'],
    [[person('ich@x.de'), person('b@x.de')], [person('c@x.de')], 'An Sie und 2 weitere'],
    [[], [], 'An: –'],
    [[person('a@x.de', 'Anna'), person('b@x.de')], [], 'An: Anna, b@x.de'],
    [[person('a@x.de', 'Anna'), person('b@x.de', 'Ben')], [person('c@x.de'), person('d@x.de')], 'An: Anna, Ben und 2 weitere'],
  ])('recipients line %#', (to, cc, expected) => {
    expect(recipientsSummary({ to, cc }, 'ICH@x.de')).toBe(expected);
  });

  it('steps the zoom within its bounds and ignores stored values outside them', () => {
    expect(nextZoom(2, 1)).toBe(2);
    expect(nextZoom(1, 1)).toBe(1.1);
    expect(nextZoom(0.8, -1)).toBe(0.8);
    expect(nextZoom(1.3, -1)).toBe(1.25);
    expect(nextZoom(1.5, 0)).toBe(1);
    localStorage.setItem('quorvel.reader-zoom', '3');
    expect(readZoom()).toBe(1);
    localStorage.setItem('quorvel.reader-zoom', '1.25');
    expect(readZoom()).toBe(1.25);
  });

  it('allows images per preference, sender and authentication', () => {
    const body = (auth?: unknown): MailBody => ({ messageId: 'm', contentType: 'html', content: '', ...(auth ? { auth } : {}) });
    expect(imagesAllowed('always', false, undefined)).toBe(true);
    expect(imagesAllowed('never', true, body())).toBe(false);
    expect(imagesAllowed('known', true, body())).toBe(true);
    expect(imagesAllowed('known', false, body())).toBe(false);
    expect(imagesAllowed('known', true, undefined)).toBe(false);
    expect(imagesAllowed('known', true, body({ dmarc: 'fail' }))).toBe(false);
    expect(authFailureHint(body({ spf: 'softfail' }))).toBe(true);
    expect(authFailureHint(body({ spf: 'pass', dkim: 'none' }))).toBe(false);
  });

  it('splits the conversation at the current message by time', () => {
    const m = (id: string, receivedAt: string) => ({ id, receivedAt }) as MailMessage;
    const current = m('b', '2025-01-02');
    const { older, newer } = splitConversation(current, [m('c', '2025-01-03'), current, m('a', '2025-01-01'), m('s', '2025-01-02')]);
    expect(older.map((x) => x.id)).toEqual(['a', 's']);
    expect(newer.map((x) => x.id)).toEqual(['c']);
    // A copy of the current mail in another folder is left out; mails without a Message-ID stay.
    const copy = { ...m('b-archive', '2025-01-02'), internetMessageId: '<b@x>' };
    const other = { ...m('d', '2025-01-04'), internetMessageId: '<d@x>' };
    const shown = splitConversation({ ...current, internetMessageId: '<b@x>' }, [copy, other, m('e', '2025-01-05')]);
    expect([...shown.older, ...shown.newer].map((x) => x.id)).toEqual(['d', 'e']);
  });
});
