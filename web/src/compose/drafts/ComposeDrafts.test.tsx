import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ComposedMail } from '../../store/types.ts';
import { ComposeDialog, type ComposeDialogProps, type DraftRef } from '../ComposeDialog.tsx';
import { LOCAL_DRAFT_KEY, readLocalDraft, writeLocalDraft } from './localDraft.ts';

const senders = [
  { id: 'main', address: 'ich@beispiel.de', name: 'Ich' },
  { id: 'team', address: 'team@beispiel.de', name: 'Team' },
];

function open(props: Partial<ComposeDialogProps> = {}) {
  const onSend = vi.fn<(mail: ComposedMail) => Promise<void>>(() => Promise.resolve());
  const onClose = vi.fn();
  const view = render(
    <ComposeDialog initial={{}} onSend={onSend} onClose={onClose} fromOptions={senders} fromId="main" {...props} />,
  );
  return { onSend, onClose, view };
}

const subjectField = () => screen.getByLabelText('Betreff', { selector: 'input' });
const status = () => screen.getByTestId('draft-status');

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('composer drafts', () => {
  it('restores the crash copy into an empty composer, with its sender, and not into a reply', () => {
    writeLocalDraft({
      to: 'anna@beispiel.de', cc: '', bcc: '', subject: 'Angebot', body: 'Hallo Anna', bodyHtml: '<div>Hallo Anna</div>',
      accountId: 'team', savedAt: new Date().toISOString(), owner: 'ffffffffffffffff',
    });
    const onFromChange = vi.fn();
    const { view } = open({ onFromChange });
    expect(screen.getByText('Neue E-Mail (Entwurf wiederhergestellt)')).toBeTruthy();
    expect((subjectField() as HTMLInputElement).value).toBe('Angebot');
    expect(screen.getByRole('textbox', { name: 'Nachricht' }).textContent).toBe('Hallo Anna');
    expect(onFromChange).toHaveBeenCalledWith('team');
    view.unmount();
    open({ initial: { subject: 'AW: Frage', to: [{ name: '', address: 'bob@beispiel.de' }] } });
    expect((subjectField() as HTMLInputElement).value).toBe('AW: Frage');
  });

  it.each([
    { name: 'offline', online: false, fails: false, text: 'Offline – auf diesem Gerät gespeichert' },
    { name: 'a save failing online', online: true, fails: true, text: 'Auf diesem Gerät gespeichert' },
    { name: 'a saved draft', online: true, fails: false, text: /^✓ Gespeichert · \d\d:\d\d$/ },
  ])('shows the status for $name and keeps the crash copy', async ({ online, fails, text }) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const saveDraft = vi.fn(async (): Promise<DraftRef> => {
      if (fails) throw new Error('Server weg');
      return { accountId: 'main', id: 'd1' };
    });
    open({ online, saveDraft });
    fireEvent.change(subjectField(), { target: { value: 'Angebot' } });
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(readLocalDraft()).toMatchObject({ subject: 'Angebot' });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    await waitFor(() => expect(status().textContent).toMatch(text));
    if (fails) expect(status().title).toContain('wird erneut versucht');
    expect(saveDraft).toHaveBeenCalledTimes(online ? 1 : 0);
  });

  it('deletes the old mailbox draft only after the new mailbox holds it', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const order: string[] = [];
    const saveDraft = vi.fn(async (_mail: ComposedMail, previous: DraftRef | undefined): Promise<DraftRef> => {
      order.push(`save ${previous?.id ?? 'neu'}`);
      return { accountId: saveDraft.mock.calls.length === 1 ? 'main' : 'team', id: `d${saveDraft.mock.calls.length}` };
    });
    const deleteDraft = vi.fn((draft: DraftRef) => void order.push(`delete ${draft.accountId}/${draft.id}`));
    const { view } = open({ saveDraft, deleteDraft });
    fireEvent.change(subjectField(), { target: { value: 'Angebot' } });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    view.rerender(<ComposeDialog initial={{}} onSend={vi.fn()} onClose={vi.fn()} fromOptions={senders} fromId="team" saveDraft={saveDraft} deleteDraft={deleteDraft} />);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    await waitFor(() => expect(order).toEqual(['save neu', 'save neu', 'delete main/d1']));
  });

  it('on "Verwerfen" deletes the draft that a running save creates and removes the crash copy', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let finish: (ref: DraftRef) => void = () => undefined;
    const saveDraft = vi.fn(() => new Promise<DraftRef>((resolve) => (finish = resolve)));
    const deleteDraft = vi.fn();
    const onDiscarded = vi.fn();
    open({ saveDraft, deleteDraft, onDiscarded });
    fireEvent.change(subjectField(), { target: { value: 'Angebot' } });
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(saveDraft).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Verwerfen' }));
    finish({ accountId: 'main', id: 'neu' });
    await waitFor(() => expect(deleteDraft).toHaveBeenCalledWith({ accountId: 'main', id: 'neu' }));
    expect(deleteDraft).toHaveBeenCalledTimes(1);
    expect(onDiscarded).toHaveBeenCalledWith(expect.objectContaining({ subject: 'Angebot' }));
    expect(localStorage.getItem(LOCAL_DRAFT_KEY)).toBeNull();
  });

  it('keeps the crash copy when the send throws, and drops it once the send was handed over', async () => {
    const onSend = vi.fn<(mail: ComposedMail) => Promise<void>>().mockRejectedValueOnce(new Error('Postausgang voll'));
    open({ onSend, initial: {} });
    fireEvent.change(screen.getByLabelText('An', { selector: 'input' }), { target: { value: 'anna@beispiel.de' } });
    fireEvent.change(subjectField(), { target: { value: 'Angebot' } });
    fireEvent.click(screen.getByRole('button', { name: 'Senden' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Postausgang voll');
    expect(readLocalDraft()).toMatchObject({ subject: 'Angebot', to: 'anna@beispiel.de' });
    onSend.mockResolvedValueOnce(undefined);
    fireEvent.click(screen.getByRole('button', { name: 'Senden' }));
    await waitFor(() => expect(onSend).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(readLocalDraft()).toBeUndefined());
  });
});
