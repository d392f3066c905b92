import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Services } from '../services/contracts.ts';
import { testMailbox, type TestMailbox } from '../store/testing/index.ts';
import type { ComposedMail } from '../store/types.ts';
import { ComposeDialog, type ComposeDialogProps } from './ComposeDialog.tsx';
import { ComposeHost } from './ComposeHost.tsx';
import type { ComposeRequest } from './replyContext.ts';

// Unmounted, not only emptied: a composer left mounted keeps its timers,
// which then fire after the test environment is gone.
afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

function open(props: Partial<ComposeDialogProps> = {}) {
  const onSend = vi.fn<(mail: ComposedMail) => void>();
  render(<ComposeDialog initial={{ subject: 'Betreff' }} onSend={onSend} onClose={() => undefined} {...props} />);
  return { onSend };
}

const field = (name: string) => screen.getByLabelText(name, { selector: 'input' });
const clickSend = () => fireEvent.click(screen.getByRole('button', { name: 'Senden' }));

async function answer(question: string, button: string): Promise<void> {
  await screen.findByText(question);
  fireEvent.click(screen.getByRole('button', { name: button }));
}

describe('compose dialog checks before sending', () => {
  it('marks an invalid recipient in its field and refuses to send with the address named', async () => {
    const { onSend } = open();
    fireEvent.change(field('An'), { target: { value: 'bob@example.org, kaputt@' } });
    fireEvent.blur(field('An'));
    expect(field('An').getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByText('Ungültige Adresse: kaputt@')).toBeTruthy();
    clickSend();
    expect((await screen.findByRole('alert')).textContent).toBe('Ungültige Adresse: kaputt@');
    expect(onSend).not.toHaveBeenCalled();
  });

  it('needs a To or Bcc recipient; a Cc alone is not enough', async () => {
    const { onSend } = open({ initial: { subject: 'x', cc: [{ name: '', address: 'carl@x.de' }] } });
    clickSend();
    expect((await screen.findByRole('alert')).textContent).toBe('Bitte mindestens einen Empfänger angeben.');
    expect(onSend).not.toHaveBeenCalled();
  });

  it('asks before sending without subject and before sending a mail that mentions an attachment without one', async () => {
    const { onSend } = open({ initial: { to: [{ name: 'Bob', address: 'bob@example.org' }], body: 'Anbei das Angebot.' } });
    clickSend();
    await answer('Ohne Betreff senden?', 'Abbrechen');
    expect(onSend).not.toHaveBeenCalled();

    clickSend();
    await answer('Ohne Betreff senden?', 'Ohne Betreff senden');
    await answer('Im Text steht „Anhang“ oder „anbei“ – trotzdem ohne Anhang senden?', 'Ohne Anhang senden');
    await waitFor(() => expect(onSend).toHaveBeenCalledTimes(1));
    const mail = onSend.mock.calls[0]![0];
    expect(mail).toMatchObject({ to: [{ name: 'Bob', address: 'bob@example.org' }], subject: '', body: 'Anbei das Angebot.' });
    expect(mail.bodyHtml).toMatch(/^<!DOCTYPE html>/);
    expect(mail.bodyHtml).not.toContain('data-qvl');
  });

  it.each([
    ['only the quoted original says "attached"', 'Betreff', '<div>Danke, passt.</div><div data-qvl-quote="reply"><blockquote type="cite">The file is attached.</blockquote></div>', false],
    ['only the signature names an "Anhang"', 'Betreff', '<div>Hallo</div><div data-qvl-signature="s1">Anhang: AGB unter agb.example</div>', false],
    ['the own text above the quote says "anbei"', 'Betreff', '<div>Anbei die Liste.</div><div data-qvl-quote="reply"><blockquote type="cite">alt</blockquote></div>', true],
    ['the subject says "Anhang"', 'Anhang: Vertrag', '<div>Hallo</div>', true],
  ])('asks about a missing attachment only for what the user wrote: %s', async (_case, subject, bodyHtml, asks) => {
    const { onSend } = open({ initial: { to: [{ name: '', address: 'bob@example.org' }], subject, bodyHtml } });
    clickSend();
    if (asks) await answer('Im Text steht „Anhang“ oder „anbei“ – trotzdem ohne Anhang senden?', 'Ohne Anhang senden');
    await waitFor(() => expect(onSend).toHaveBeenCalledTimes(1));
    expect(screen.queryByText('Im Text steht „Anhang“ oder „anbei“ – trotzdem ohne Anhang senden?')).toBeNull();
  });

  it('shows a prefilled Bcc at once and sends it', async () => {
    const { onSend } = open({ initial: { to: [{ name: '', address: 'a@x.de' }], bcc: [{ name: '', address: 'geheim@x.de' }], subject: 'S' } });
    expect((field('Bcc') as HTMLInputElement).value).toBe('geheim@x.de');
    clickSend();
    await waitFor(() => expect(onSend).toHaveBeenCalled());
    expect(onSend.mock.calls[0]![0].bcc).toEqual([{ name: '', address: 'geheim@x.de' }]);
  });

  it('names the real undo time in the footer', () => {
    open({ undoSeconds: 30 });
    expect(screen.getByText('Nach dem Senden 30 Sekunden lang rückgängig zu machen.')).toBeTruthy();
  });
});

function services(box: TestMailbox): Services {
  return { account: box.fake.account, db: box.db, engine: box.engine, sharedAccounts: [] } as unknown as Services;
}

describe('undo of a send from the composer', () => {
  async function sendFromHost(box: TestMailbox) {
    const notify = vi.fn<(text: string, undo?: () => void) => void>();
    const requests: (ComposeRequest | null)[] = [];
    const request: ComposeRequest = { init: { to: [{ name: 'Bob', address: 'bob@example.org' }], subject: 'Knapp' }, accountId: box.fake.account.id };
    render(<ComposeHost services={services(box)} request={request} onRequestChange={(r) => requests.push(r)} notify={notify} />);
    clickSend();
    await waitFor(() => expect(notify).toHaveBeenCalledWith('Wird gesendet …', expect.any(Function), expect.any(Number)));
    return { undo: notify.mock.calls[0]![1]!, notify, requests };
  }

  it('reopens the mail when taken back in time', async () => {
    const box = testMailbox();
    const { undo, requests } = await sendFromHost(box);
    await act(async () => box.clock.advance(5_000));
    undo();
    await waitFor(() => expect(requests.at(-1)).toMatchObject({ init: { subject: 'Knapp' }, startDirty: true }));
    await act(async () => box.clock.advance(20_000));
    expect(box.fake.sent).toEqual([]);
  });

  it('says the mail already left instead of reopening it when undo comes as the countdown ends', async () => {
    const box = testMailbox();
    const { undo, notify, requests } = await sendFromHost(box);
    const held = box.fake.hold('send');
    let countdown!: Promise<void>;
    act(() => {
      countdown = box.clock.advance(10_100);
    });
    await held.reached;
    undo();
    await waitFor(() => expect(notify).toHaveBeenCalledWith('Die Mail wurde bereits gesendet.'));
    held.release();
    await act(async () => countdown);
    expect(box.fake.sent.map((m) => m.subject)).toEqual(['Knapp']);
    expect(requests.filter((r) => r !== null)).toEqual([]);
  });
});

describe('recipient warnings before sending', () => {
  const own = [{ id: 'a1', address: 'ich@firma.de', name: 'Ich' }];
  const lookalikeQuestion = 'anna@kunde-muller.de ähnelt anna@kunde-mueller.de – vielleicht ein Tippfehler. Trotzdem an diese Adresse senden?';

  it('shows a lookalike hint, stops on "Adresse prüfen" and sends after "Trotzdem senden"', async () => {
    const { onSend } = open({
      fromOptions: own,
      fromId: 'a1',
      knownAddresses: async () => ['anna@kunde-mueller.de'],
      initial: { to: [{ name: 'Anna', address: 'anna@kunde-muller.de' }], subject: 'Angebot' },
    });
    // The hint counts external recipients first and names the lookalike once the known addresses are read.
    await waitFor(() => expect(screen.getByTestId('recipient-hint').textContent).toBe('Prüfen: anna@kunde-muller.de ähnelt anna@kunde-mueller.de – Tippfehler?'));
    clickSend();
    await answer(lookalikeQuestion, 'Adresse prüfen');
    expect(onSend).not.toHaveBeenCalled();
    clickSend();
    await answer(lookalikeQuestion, 'Trotzdem senden');
    await waitFor(() => expect(onSend).toHaveBeenCalledTimes(1));
  });

  it.each([
    [10, true],
    [9, false],
  ])('asks about an open list of %i external recipients: %s', async (count, asks) => {
    const people = Array.from({ length: count }, (_, i) => ({ name: '', address: `p${i}@extern.org` }));
    const { onSend } = open({ fromOptions: own, fromId: 'a1', initial: { to: people, bcc: [{ name: '', address: 'z@extern.org' }], subject: 'Rundmail' } });
    expect(screen.getByTestId('recipient-hint').textContent).toBe(`${count + 1} externe Empfänger`);
    clickSend();
    if (asks) {
      await answer(`${count} externe Empfänger stehen offen in „An“/„Cc“ und sehen alle Adressen. Trotzdem so senden? (Besser: „Bcc“)`, 'Abbrechen');
      expect(onSend).not.toHaveBeenCalled();
    } else {
      await waitFor(() => expect(onSend).toHaveBeenCalledTimes(1));
    }
  });
});
