import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { POLICY_CACHE_KEY } from '../../core/companyPolicy.ts';
import type { ComposedMail } from '../../store/types.ts';
import { ComposeDialog, type ComposeDialogProps } from '../ComposeDialog.tsx';
import { forgetSignatureCache, LIBRARY_KEY, PROFILE_KEY } from './store.ts';

const senders = [
  { id: 'a', address: 'anna@nordwind.example', name: 'Anna Berg' },
  { id: 'b', address: 'info@sued.example', name: 'Info' },
];

function store(library: unknown, policy?: unknown): void {
  localStorage.setItem(LIBRARY_KEY, JSON.stringify(library));
  localStorage.setItem(PROFILE_KEY, JSON.stringify({ jobTitle: 'Einkauf', phone: '030 1' }));
  if (policy) localStorage.setItem(POLICY_CACHE_KEY, JSON.stringify({ domains: { 'nordwind.example': { policy, at: Date.now() } } }));
  window.dispatchEvent(new StorageEvent('storage', { key: POLICY_CACHE_KEY }));
  forgetSignatureCache();
}

const library = {
  v: 1,
  signatures: [
    { id: 'lang', name: 'Lang', html: '<p>{Name} | {Position}<br>Tel. {Telefon} | Mobil {Mobil}</p>', vcard: true },
    { id: 'kurz', name: 'Kurz', html: '<p>Gruß {Vorname}</p>' },
    { id: 'info', name: 'Info', html: '<p>Info-Team</p>' },
  ],
  defaults: { '*': { new: 'lang', reply: 'kurz' }, 'info@sued.example': { new: 'info', reply: 'info' } },
};

function open(props: Partial<ComposeDialogProps> = {}) {
  const onSend = vi.fn<(mail: ComposedMail) => void>();
  const view = render(
    <ComposeDialog
      initial={{ to: [{ name: '', address: 'bob@example.org' }], subject: 'Hallo' }}
      fromOptions={senders}
      fromId="a"
      onSend={onSend}
      onClose={() => undefined}
      {...props}
    />,
  );
  return { onSend, view };
}

const area = () => screen.getByRole('textbox', { name: 'Nachricht' });
const block = () => area().querySelector('[data-qvl-signature]');

beforeEach(() => localStorage.clear());
afterEach(() => {
  localStorage.clear();
  window.dispatchEvent(new StorageEvent('storage', { key: POLICY_CACHE_KEY }));
  document.body.innerHTML = '';
});

describe('the signature in the composer', () => {
  it('starts a new mail with the default, switches only the block and sends the vCard with it', async () => {
    store(library);
    const { onSend } = open();
    expect(block()?.getAttribute('data-qvl-signature')).toBe('lang');
    expect(block()?.textContent).toContain('Anna Berg | Einkauf');
    expect(block()?.textContent).not.toMatch(/Mobil|\{/);
    expect(screen.getByText('📇 Anna Berg.vcf')).toBeTruthy();

    area().firstElementChild!.textContent = 'Mein Text';
    fireEvent.input(area());
    fireEvent.click(screen.getByRole('button', { name: 'Signatur: Lang – andere wählen' }));
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Kurz' }));
    expect(block()?.getAttribute('data-qvl-signature')).toBe('kurz');
    expect(area().textContent).toMatch(/^Mein Text/);
    expect(area().querySelectorAll('[data-qvl-signature]')).toHaveLength(1);
    expect(screen.queryByText('📇 Anna Berg.vcf')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Signatur: Kurz – andere wählen' }));
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Lang' }));
    fireEvent.click(screen.getByRole('button', { name: 'Senden' }));
    await waitFor(() => expect(onSend).toHaveBeenCalledTimes(1));
    const mail = onSend.mock.calls[0]![0];
    expect((mail.attachments as { name: string }[]).map((a) => a.name)).toEqual(['Anna Berg.vcf']);
    expect(mail.bodyHtml).toContain('Anna Berg | Einkauf');
    expect(mail.bodyHtml).not.toContain('data-qvl');
  });

  it('uses the reply default for a reply and leaves a given HTML alone', () => {
    store(library);
    open({ verb: 'reply', quoteHtml: '<p><br></p><div data-qvl-quote="reply">Zitat</div>' });
    expect(block()?.getAttribute('data-qvl-signature')).toBe('kurz');
    expect(block()?.nextElementSibling?.outerHTML).toBe('<p><br></p>');
    document.body.innerHTML = '';
    open({ initial: { subject: 'Entwurf', bodyHtml: '<div>Schon geschrieben</div>' } });
    expect(block()).toBeNull();
    expect(screen.getByRole('button', { name: 'Signatur: Keine Signatur – andere wählen' })).toBeTruthy();
  });

  it('takes the signature along when the sender changes, keeping the typed text', () => {
    store(library);
    const { view } = open();
    area().firstElementChild!.textContent = 'Mein Text';
    view.rerender(
      <ComposeDialog initial={{ to: [{ name: '', address: 'bob@example.org' }], subject: 'Hallo' }} fromOptions={senders} fromId="b" onSend={() => undefined} onClose={() => undefined} />,
    );
    expect(block()?.getAttribute('data-qvl-signature')).toBe('info');
    expect(area().textContent).toMatch(/^Mein Text/);
  });

  it('keeps an enforced company signature: no other choice, and back in the mail when deleted', async () => {
    store(library, { signature: { html: '<p>Nordwind GmbH · {Telefon}</p>', name: 'Nordwind', enforced: 'ja' } });
    const { onSend } = open();
    expect(block()?.getAttribute('data-qvl-signature')).toBe('firma');
    fireEvent.click(screen.getByRole('button', { name: 'Signatur: Nordwind (von Ihrer Firma vorgegeben)' }));
    expect(screen.getAllByRole('menuitemradio').map((item) => item.textContent)).toEqual(['🔒 Nordwind']);
    block()!.remove();
    fireEvent.click(screen.getByRole('button', { name: 'Senden' }));
    await waitFor(() => expect(onSend).toHaveBeenCalledTimes(1));
    expect(onSend.mock.calls[0]![0].bodyHtml).toContain('Nordwind GmbH · 030 1');
  });
});
