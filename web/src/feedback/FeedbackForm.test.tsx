import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FeedbackForm, feedbackTech } from './FeedbackForm.tsx';
import { configureFeedback, readOutbox } from './send.ts';

const bodies: unknown[] = [];
beforeEach(() => {
  localStorage.clear();
  bodies.length = 0;
  configureFeedback({
    gatewayUrl: () => 'http://gateway.test',
    fetch: async (_url, init) => {
      bodies.push(JSON.parse(String(init.body)));
      return new Response('{"ok":true}', { status: 200 });
    },
  });
});
afterEach(cleanup);

function fill(text: string, email = '') {
  fireEvent.change(screen.getByRole('textbox', { name: /Was würden Sie sich wünschen/ }), { target: { value: text } });
  fireEvent.change(screen.getByPlaceholderText('Leer lassen = anonym'), { target: { value: email } });
  fireEvent.click(screen.getByRole('button', { name: 'Senden' }));
}

describe('feedback form', () => {
  it.each<[string, string, string]>([
    ['blanks around two letters', '   ab   ', 'Bitte ein paar Worte schreiben.'],
    ['a bad address', 'Das Suchfeld ist zu klein', 'Bitte eine gültige E-Mail-Adresse angeben oder das Feld leer lassen.'],
  ])('refuses %s', async (_name, text, message) => {
    render(<FeedbackForm onClose={vi.fn()} />);
    fill(text, message.includes('E-Mail') ? 'nicht-gueltig@' : '');
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(bodies).toEqual([]);
  });

  it('refuses an unusable image and stays usable', async () => {
    render(<FeedbackForm onClose={vi.fn()} />);
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    fireEvent.change(input, { target: { files: [new File(['x'], 'a.txt', { type: 'text/plain' })] } });
    expect((await screen.findByRole('alert')).textContent).toBe('Dieses Bild lässt sich nicht verwenden (PNG oder JPEG wählen).');
    fill('Trotzdem senden');
    await screen.findByText(/Ihre Rückmeldung ist angekommen/);
    expect(bodies).toHaveLength(1);
  });

  it('sends the trimmed text, the address, the trap field and the tech block, and thanks by address', async () => {
    render(<FeedbackForm initialType="problem" view="calendar" onClose={vi.fn()} />);
    fireEvent.change(document.querySelector('input[name="website"]')!, { target: { value: 'robot' } });
    fireEvent.change(screen.getByRole('textbox', { name: /Was ist passiert/ }), { target: { value: '  Absturz beim Drucken  ' } });
    fireEvent.change(screen.getByPlaceholderText('Leer lassen = anonym'), { target: { value: ' ich@example.org ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Senden' }));
    await screen.findByText(/melden wir uns unter ich@example.org/);
    expect(bodies[0]).toMatchObject({ website: 'robot', type: 'problem', text: 'Absturz beim Drucken', email: 'ich@example.org', tech: { view: 'calendar' } });
    expect(bodies[0]).not.toHaveProperty('screenshot');
  });

  it('tells the user when the post was queued offline', async () => {
    configureFeedback({ gatewayUrl: () => 'http://gateway.test', fetch: () => Promise.reject(new TypeError('offline')) });
    render(<FeedbackForm onClose={vi.fn()} />);
    fill('Kommt später an');
    await waitFor(() => expect(screen.getByText(/Sie sind gerade offline/)).toBeTruthy());
    expect(readOutbox()).toHaveLength(1);
  });

  it.each<[string, string, string, string]>([
    ['Edge on Windows', 'Mozilla/5.0 (Windows NT 10.0) AppleWebKit Chrome/120 Safari/537 Edg/120', 'Windows', 'Edge'],
    ['Safari on iPhone', 'Mozilla/5.0 (iPhone; CPU iPhone OS 17 like Mac OS X) Version/17 Mobile Safari/604', 'iOS', 'Safari'],
    ['Firefox on Linux', 'Mozilla/5.0 (X11; Linux x86_64; rv:120) Gecko/20100101 Firefox/120', 'Linux', 'Firefox'],
    ['Chrome on Android', 'Mozilla/5.0 (Linux; Android 14) Chrome/120 Mobile Safari/537', 'Android', 'Chrome'],
  ])('names system and browser: %s', (_name, agent, system, browser) => {
    expect(feedbackTech(agent, 'Mail-1')).toMatchObject({ system, browser });
    expect(feedbackTech(agent, 'Mail-1')).not.toHaveProperty('view');
  });
});
