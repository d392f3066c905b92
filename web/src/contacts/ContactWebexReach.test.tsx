// „In Webex-App“ of a found Webex person: on the desktop the click stays in
// the page and the shell is asked to open the app for the address (a refusal
// shows), on the web build the link's own navigation is left to the browser.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({ desktop: true, invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>() }));
vi.mock('../shell/transport.ts', () => ({ isDesktop: () => host.desktop, invoke: host.invoke }));
vi.mock('./webexReach.ts', () => ({ webexReach: async () => ({ id: 'p1', displayName: 'Ben Kraus' }) }));

import { ContactWebexReach } from './ContactWebexReach.tsx';

beforeEach(() => {
  host.invoke.mockReset();
  host.invoke.mockResolvedValue(null);
});
afterEach(cleanup);

const appLink = () => screen.findByRole('link', { name: /In Webex-App/ });

describe('ContactWebexReach „In Webex-App“', () => {
  it('carries the app link and, on the desktop, asks the shell with the address instead of navigating', async () => {
    host.desktop = true;
    render(<ContactWebexReach addresses={['ben+chat@example.org']} name="Ben" />);
    const link = await appLink();
    expect(link.getAttribute('href')).toBe('webexteams://im?email=ben%2Bchat@example.org');
    expect(fireEvent.click(link)).toBe(false);
    expect(host.invoke.mock.calls).toEqual([['plugin:opener|open_webex_im', { email: 'ben+chat@example.org' }]]);
  });

  it('shows the shell\'s refusal', async () => {
    host.desktop = true;
    host.invoke.mockRejectedValue(new Error('Adresse konnte nicht geöffnet werden: kein Programm'));
    render(<ContactWebexReach addresses={['ben@example.org']} name="Ben" />);
    fireEvent.click(await appLink());
    expect((await screen.findByRole('alert')).textContent).toBe('Die Webex-App ließ sich nicht öffnen: Adresse konnte nicht geöffnet werden: kein Programm');
  });

  it('leaves the navigation to the browser on the web build', async () => {
    host.desktop = false;
    render(<ContactWebexReach addresses={['ben@example.org']} name="Ben" />);
    // Seen after the page's own handlers; the test document itself does not navigate.
    const prevented: boolean[] = [];
    const stop = (event: Event) => {
      prevented.push(event.defaultPrevented);
      event.preventDefault();
    };
    window.addEventListener('click', stop);
    fireEvent.click(await appLink());
    window.removeEventListener('click', stop);
    expect(prevented).toEqual([false]);
    expect(host.invoke).not.toHaveBeenCalled();
  });

  it('offers no app link for an address the link may not carry', async () => {
    host.desktop = true;
    render(<ContactWebexReach addresses={['ben@localhost']} name="Ben" />);
    await screen.findByRole('button', { name: 'Chat hier öffnen' });
    expect(screen.queryByRole('link', { name: /In Webex-App/ })).toBeNull();
  });
});
