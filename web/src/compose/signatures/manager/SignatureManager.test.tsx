import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { emptyLibrary, type SignatureLibrary } from '../library.ts';
import type { SentSource } from './detect.ts';
import { SignatureManager } from './SignatureManager.tsx';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

let latest: SignatureLibrary = emptyLibrary();
function Host({ sentSource }: { sentSource?: SentSource }) {
  const [library, setLibrary] = useState(emptyLibrary());
  latest = library;
  return <SignatureManager value={library} onChange={setLibrary} profile={{ displayName: 'Anna Berg' }} addresses={['anna@firma.de']} {...(sentSource ? { sentSource } : {})} />;
}

const openMenu = () => fireEvent.click(screen.getByRole('button', { name: /Übernehmen ▾/ }));

function pasteHtml(html: string) {
  openMenu();
  fireEvent.click(screen.getByRole('menuitem', { name: 'HTML einfügen …' }));
  fireEvent.change(screen.getByLabelText('HTML-Quelltext der Signatur'), { target: { value: html } });
  fireEvent.click(screen.getAllByRole('button', { name: 'Übernehmen' }).at(-1)!);
}

describe('SignatureManager imports', () => {
  it.each([
    ['nothing left after cleaning', '<script>alert(1)</script>', 'Darin wurde keine Signatur gefunden.', 0],
    ['pasted HTML', '<p onclick="x()">Anna <b>Berg</b></p>', 'Signatur „Eingefügte Signatur“ übernommen.', 1],
  ])('%s', (_label, html, message, count) => {
    render(<Host />);
    pasteHtml(html);
    expect(screen.getByRole('status').textContent).toBe(message);
    expect(latest.signatures).toHaveLength(count);
    if (count) expect(latest.signatures[0]!.html).toBe('<p>Anna <b>Berg</b></p>');
  });

  it('takes a signature from sent mail with its cid logo as a data image, marked as a common ending', async () => {
    const logo = 'data:image/png;base64,iVBORw0KGgo=';
    const ending = '<p>Viele Grüße<br>Anna Berg</p><p><img src="cid:logo" alt="Logo" width="80">Firma GmbH</p>';
    const mails = [1, 2].map((n) => ({ id: String(n), subject: `Mail ${n}`, date: `2026-11-0${n}T08:00:00Z`, from: { address: 'anna@firma.de' } }));
    const source: SentSource = {
      sentMessages: async () => mails,
      body: async (mail) => ({ contentType: 'html', content: `<p>Text ${mail.id} hier.</p>${ending}` }),
      inlineImages: async () => ({ logo }),
    };
    render(<Host sentSource={source} />);
    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Aus einer gesendeten Mail' }));
    const box = await screen.findByRole('group', { name: 'Aus einer gesendeten Mail übernehmen' });
    await waitFor(() => expect(box.textContent).toContain('erkannt am gleichen Ende mehrerer Mails – bitte prüfen'));
    fireEvent.click(screen.getAllByRole('button', { name: 'Übernehmen' }).at(-1)!);
    expect(latest.signatures).toHaveLength(1);
    expect(latest.signatures[0]!.name).toBe('anna@firma.de');
    expect(latest.signatures[0]!.html).toContain(`src="${logo}"`);
    expect(screen.getByRole('status').textContent).toBe('Signatur „anna@firma.de“ übernommen.');
  });

  it('the legal check reads the filled signature and counts the missing items', () => {
    render(<Host />);
    pasteHtml('<p>Muster GmbH · Sitz: Berlin · Amtsgericht Charlottenburg HRB 12345</p>');
    expect(screen.getByText('1 fehlen')).toBeTruthy();
  });
});
