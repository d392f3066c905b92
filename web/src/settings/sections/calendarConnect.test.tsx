// The group "Kalender und Kontakte verbinden" by what is stored: without an
// account every hoster and every guide is offered; a groupware account
// shows only its guide, connected, and a hoster account only its own card.
// The guide form connects through the guide's paths and shows what it found;
// the Zoho form guesses the data centre from the address; a Nextcloud
// connected for files is offered for calendar and contacts in one step.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Services } from '../../services/contracts.ts';

const fake = vi.hoisted(() => ({ secrets: new Map<string, string>() }));
vi.mock('../../core/secrets.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../core/secrets.ts')>()),
  getSecret: (name: string) => fake.secrets.get(name) ?? '',
  setSecret: (name: string, value: string) => {
    if (value === '') fake.secrets.delete(name);
    else fake.secrets.set(name, value);
    return Promise.resolve(true);
  },
}));
const { CalendarConnectSettings } = await import('./calendarConnect.tsx');
const { FakeGroupwareDav } = await import('../../backends/dav/testing/fakeGroupwareDav.ts');

const servicesOf = (kind: string) => ({ account: { id: 'a1', kind, displayName: 'Anna', address: 'anna@example.org' } }) as Services;
const services = servicesOf('imap');
const names = (group: string) =>
  within(screen.getByRole('group', { name: group }))
    .getAllByRole('button')
    .map((button) => button.textContent);

beforeEach(() => fake.secrets.clear());
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('the calendar connection tiles', () => {
  it('offers every hoster and every guide without an account', () => {
    render(<CalendarConnectSettings services={services} />);
    expect(names('Anbieter (Hoster)').map((text) => text?.replace('Nicht verbunden', ''))).toEqual([
      'IiCloud (Apple)', 'Mmailbox.org', 'PPosteo', 'YYahoo', 'ZZoho', 'IIONOS & andere (CalDAV/CardDAV)',
    ]);
    expect(names('Firmen-Groupware (EU)')).toHaveLength(6);
    expect(screen.getByText(/Europäische Groupware statt Exchange/)).toBeTruthy();
  });

  it.each([
    { account: { provider: 'groupware', system: 'sogo', user: 'anna', password: 'x' }, card: 'SOGo / mailcow', detail: /steht unter „Was Ihr Server kann“/ },
    { account: { provider: 'icloud', user: 'anna@icloud.com', password: 'x' }, card: 'iCloud (Apple)', detail: /Nur ein CalDAV-Konto gleichzeitig/ },
  ])('shows only the stored $account.provider account, connected', ({ account, card, detail }) => {
    fake.secrets.set('dav-account', JSON.stringify(account));
    render(<CalendarConnectSettings services={services} />);
    const shown = screen.getByRole('group', { name: card });
    expect(within(shown).getByText(`✓ Verbunden (${account.user})`)).toBeTruthy();
    expect(within(shown).getByText(detail)).toBeTruthy();
    expect(screen.queryByRole('group', { name: 'Anbieter (Hoster)' })).toBeNull();
    expect(screen.queryByRole('group', { name: 'Firmen-Groupware (EU)' })).toBeNull();
  });

  it('connects a guide through the gateway and shows what it found; then the guide is the connected card', async () => {
    const { setEndpointForTest, resetEndpoints } = await import('../../core/endpoints.ts');
    setEndpointForTest('gateway', 'https://gw.test');
    const server = new FakeGroupwareDav();
    vi.stubGlobal('fetch', async (_input: RequestInfo | URL, init?: RequestInit) => {
      const request = JSON.parse(String(init?.body)) as { url: string; method: string; headers: Record<string, string>; body?: string };
      // The fake serves its own host; the guide asks the user's one.
      return server.fetch(request.url.replace('https://stalwart.firma.de', 'https://groupware.example'), request);
    });
    try {
      render(<CalendarConnectSettings services={services} />);
      fireEvent.click(screen.getByRole('button', { name: /^Stalwart/ }));
      const form = screen.getByRole('group', { name: 'Stalwart' });
      fireEvent.change(within(form).getByLabelText('Adresse Ihres Servers'), { target: { value: 'Stalwart.Firma.de' } });
      fireEvent.change(within(form).getByLabelText('Benutzername oder E-Mail-Adresse'), { target: { value: 'anna' } });
      fireEvent.change(within(form).getByLabelText('Passwort (bei Zwei-Faktor-Anmeldung ein App-Passwort)'), { target: { value: 'falsch' } });
      fireEvent.click(within(form).getByRole('button', { name: 'Verbinden' }));
      expect((await within(form).findByRole('alert')).textContent).toBe('Benutzername oder Passwort stimmen nicht.');
      fireEvent.change(within(form).getByLabelText('Passwort (bei Zwei-Faktor-Anmeldung ein App-Passwort)'), { target: { value: 'geheim' } });
      fireEvent.keyDown(within(form).getByLabelText('Passwort (bei Zwei-Faktor-Anmeldung ein App-Passwort)'), { key: 'Enter' });
      expect(await screen.findByText('✓ Gefunden – Kalender: 1, Adressbücher: 0. Nach dem Speichern erscheinen Termine und Kontakte.')).toBeTruthy();
      expect(within(screen.getByRole('group', { name: 'Stalwart' })).getByText('✓ Verbunden (anna)')).toBeTruthy();
      expect(JSON.parse(fake.secrets.get('dav-account')!)).toMatchObject({ provider: 'groupware', system: 'stalwart', features: { freeBusy: true, rooms: true } });
    } finally {
      resetEndpoints();
    }
  });

  it('takes calendar and contacts over from the Nextcloud connected for files', async () => {
    const { setEndpointForTest, resetEndpoints } = await import('../../core/endpoints.ts');
    setEndpointForTest('gateway', 'https://gw.test');
    const server = new FakeGroupwareDav();
    const asked: string[] = [];
    vi.stubGlobal('fetch', async (_input: RequestInfo | URL, init?: RequestInit) => {
      const request = JSON.parse(String(init?.body)) as { url: string; method: string; headers: Record<string, string>; body?: string };
      asked.push(request.url);
      return server.fetch(request.url.replace('https://cloud.firma.de', 'https://groupware.example'), request);
    });
    fake.secrets.set('nextcloud-account', JSON.stringify({ baseUrl: 'https://cloud.firma.de', user: 'anna', appPassword: 'geheim' }));
    try {
      render(<CalendarConnectSettings services={services} />);
      fireEvent.click(within(screen.getByRole('group', { name: 'Ihre Nextcloud ist schon verbunden.' })).getByRole('button', { name: 'Kalender und Kontakte der Nextcloud übernehmen' }));
      expect(await screen.findByText(/^✓ Gefunden – Kalender: 1/)).toBeTruthy();
      expect(asked[0]).toBe('https://cloud.firma.de/remote.php/dav');
      expect(JSON.parse(fake.secrets.get('dav-account')!)).toMatchObject({ provider: 'nextcloud', user: 'anna', password: 'geheim' });
      expect(screen.queryByRole('group', { name: 'Ihre Nextcloud ist schon verbunden.' })).toBeNull();
      expect(within(screen.getByRole('group', { name: 'Nextcloud' })).getByText('✓ Verbunden (anna)')).toBeTruthy();
    } finally {
      resetEndpoints();
    }
  });

  it('guesses the Zoho data centre from the address until the user picks one', () => {
    render(<CalendarConnectSettings services={services} />);
    fireEvent.click(screen.getByRole('button', { name: /^Zoho/ }));
    const form = screen.getByRole('group', { name: 'Zoho' });
    const region = within(form).getByLabelText('Rechenzentrum') as HTMLSelectElement;
    expect(region.value).toBe('com');
    fireEvent.change(within(form).getByLabelText('Zoho-Adresse (vollständige E-Mail-Adresse)'), { target: { value: 'anna@zohomail.eu' } });
    expect(region.value).toBe('eu');
    expect(within(form).getByRole('link', { name: 'App-Passwort erstellen' }).getAttribute('href')).toMatch(/^https:\/\/accounts\.zoho\.eu\//);
    fireEvent.change(region, { target: { value: 'jp' } });
    fireEvent.change(within(form).getByLabelText('Zoho-Adresse (vollständige E-Mail-Adresse)'), { target: { value: 'anna@zoho.eu' } });
    expect(region.value).toBe('jp');
  });
});

/** The menu draws in its own root after the event; wait until its entries are there. */
async function waitForMenu(open: () => (string | null)[]): Promise<(string | null)[]> {
  const { waitFor } = await import('@testing-library/react');
  let entries: (string | null)[] = [];
  await waitFor(() => {
    entries = open();
    expect(entries.length).toBeGreaterThan(0);
  });
  return entries;
}

describe('the Microsoft 365, Google and Webex cards', () => {
  const card = (name: string) => screen.getByRole('group', { name });

  it('a Microsoft 365 mailbox has its own calendar; a Gmail mailbox with two Google calendars names them', async () => {
    const { saveIcsSubscriptions } = await import('../../calendar/model/icsSubscriptions.ts');
    saveIcsSubscriptions([
      { id: 'ics:1', name: 'Google Kalender', url: 'https://calendar.google.com/calendar/ical/a%40gmail.com/private-1/basic.ics', color: '#000', enabled: true },
      { id: 'ics:2', name: 'Google Kalender', url: 'https://calendar.google.com/calendar/ical/b%40gmail.com/private-2/basic.ics', color: '#000', enabled: true },
    ]);
    render(<CalendarConnectSettings services={servicesOf('graph')} />);
    expect(within(card('Microsoft 365')).getByText('✓ Verbunden über Ihr Konto (anna@example.org)')).toBeTruthy();
    expect(within(card('Google')).getByText('✓ 2 Google-Kalender lesend eingebunden')).toBeTruthy();
    cleanup();
    render(<CalendarConnectSettings services={servicesOf('gmail')} />);
    expect(screen.queryByRole('group', { name: 'Microsoft 365' })).toBeNull();
    expect(within(card('Google')).getByText(/Ihre Mails kommen über Google; 2 Google-Kalender sind lesend eingebunden\./)).toBeTruthy();
    saveIcsSubscriptions([]);
  });

  it('takes a Google secret address (also as webcal://) once, and refuses any other address', async () => {
    const { icsSubscriptionList, saveIcsSubscriptions } = await import('../../calendar/model/icsSubscriptions.ts');
    saveIcsSubscriptions([]);
    render(<CalendarConnectSettings services={services} />);
    const open = () => fireEvent.click(within(card('Google')).getByRole('button', { name: /Google(-)? ?Kalender (lesend )?einbinden …/ }));
    const submit = (text: string) => {
      const form = screen.getByRole('form', { name: 'Google Kalender lesend einbinden' });
      fireEvent.change(within(form).getByRole('textbox'), { target: { value: text } });
      fireEvent.click(within(form).getByRole('button', { name: 'Einbinden' }));
    };
    open();
    submit('https://example.org/kalender.ics');
    expect(screen.getByRole('alert').textContent).toMatch(/^Das ist keine Adresse eines Google-Kalenders\./);
    submit('webcal://calendar.google.com/calendar/ical/a%40gmail.com/private-1/basic.ics');
    expect(await screen.findByText(/^✓ Google Kalender eingebunden/)).toBeTruthy();
    expect(icsSubscriptionList().map((entry) => entry.url)).toEqual(['https://calendar.google.com/calendar/ical/a%40gmail.com/private-1/basic.ics']);
    expect(within(card('Google')).getByText('✓ 1 Google-Kalender lesend eingebunden')).toBeTruthy();
    open();
    submit('https://calendar.google.com/calendar/ical/a%40gmail.com/private-1/basic.ics');
    expect(screen.getByRole('alert').textContent).toBe('Dieser Kalender ist schon eingebunden.');
    saveIcsSubscriptions([]);
  });
  it("a card's context menu holds the card's own actions, and an entry does what its button does", async () => {
    const { saveIcsSubscriptions } = await import('../../calendar/model/icsSubscriptions.ts');
    saveIcsSubscriptions([{ id: 'ics:1', name: 'Google Kalender', url: 'https://calendar.google.com/calendar/ical/a%40gmail.com/private-1/basic.ics', color: '#000', enabled: true }]);
    render(<CalendarConnectSettings services={servicesOf('graph')} />);
    const menuOf = (name: string) => {
      fireEvent.contextMenu(card(name), { clientX: 10, clientY: 10 });
      return screen.getAllByRole('menuitem').map((item) => item.textContent);
    };
    expect(await waitForMenu(() => menuOf('Microsoft 365'))).toEqual(['Jetzt abgleichen']);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(await waitForMenu(() => menuOf('Google'))).toEqual(['Verbinden …', 'So funktioniert es', 'Trennen']);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Verbinden …' }));
    expect(await screen.findByRole('form', { name: 'Google Kalender lesend einbinden' })).toBeTruthy();
    saveIcsSubscriptions([]);
  });
});
