import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({
  desktop: true,
  invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  secrets: {} as Record<string, string>,
}));

vi.mock('../shell/transport.ts', () => ({
  isDesktop: () => host.desktop,
  invoke: host.invoke,
}));
vi.mock('./dialogs.tsx', () => ({ ask: vi.fn(), tell: vi.fn(), askText: vi.fn() }));
vi.mock('../core/secrets.ts', () => ({ getSecret: (name: string) => host.secrets[name] ?? '' }));

import { ask, tell } from './dialogs.tsx';
import { CORVIDA_OPEN_EVENT, corvidaOfficePage, MAILTO_EVENT } from '../core/outsideLinks.ts';
import { TEXT_LINK_REFUSED, annotateMailLinks, handleLinkClick, openExternal, type LinkClickOptions } from './links.ts';
import { VALUE_STORAGE_KEY } from '../core/valueCounters.ts';

const askMock = vi.mocked(ask);
const tellMock = vi.mocked(tell);

/** Opened through the shell's opener, in call order. */
const opened = () => host.invoke.mock.calls.filter(([command]) => command === 'plugin:opener|open_url').map(([, args]) => args?.url);
const cleanedCount = () => JSON.parse(localStorage.getItem(VALUE_STORAGE_KEY) ?? '{"days":{}}').days;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function link(html: string): HTMLElement {
  document.body.innerHTML = html;
  return document.body.querySelector('[data-test]') ?? document.body.querySelector('a')!;
}

/** Clicks `target` with the document handler; answers what the handler said and did. */
function click(
  target: Element,
  options: LinkClickOptions = {},
  init: { type?: string; button?: number } = {},
): { taken: boolean; prevented: boolean } {
  let taken = false;
  let prevented = false;
  const handler = (event: Event) => {
    taken = handleLinkClick(event as MouseEvent, options);
  };
  // Records the outcome and keeps jsdom from navigating.
  const last = (event: Event) => {
    prevented = event.defaultPrevented;
    event.preventDefault();
  };
  const type = init.type ?? 'click';
  document.addEventListener(type, handler, true);
  window.addEventListener(type, last);
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: init.button ?? 0 }));
  document.removeEventListener(type, handler, true);
  window.removeEventListener(type, last);
  return { taken, prevented };
}

let windowOpen: ReturnType<typeof vi.fn>;

beforeEach(() => {
  host.desktop = true;
  host.secrets = {};
  host.invoke.mockReset();
  host.invoke.mockResolvedValue(null);
  askMock.mockReset();
  tellMock.mockReset();
  tellMock.mockResolvedValue(undefined);
  windowOpen = vi.fn();
  vi.stubGlobal('open', windowOpen);
  localStorage.clear();
});

afterEach(() => {
  document.body.innerHTML = '';
  localStorage.clear();
});

describe('link clicks in mail bodies', () => {
  const always = { always: true };

  it('opens a link without its tracking parameters and counts one cleaned link', async () => {
    const a = link('<a href="https://shop.example/angebot?utm_source=nl&id=3&fbclid=abc">Angebot</a>');
    expect(click(a, always)).toEqual({ taken: true, prevented: true });
    await settle();
    expect(opened()).toEqual(['https://shop.example/angebot?id=3']);
    const [counts] = Object.values(cleanedCount()) as Record<string, number>[];
    expect(counts).toEqual({ linksCleaned: 1 });
  });

  it('opens the link unchanged and counts nothing with cleanLinks off', async () => {
    localStorage.setItem('quorvel.pref.cleanLinks', 'off');
    const a = link('<a href="https://shop.example/angebot?utm_source=nl&id=3">Angebot</a>');
    click(a, always);
    await settle();
    expect(opened()).toEqual(['https://shop.example/angebot?utm_source=nl&id=3']);
    expect(cleanedCount()).toEqual({});
  });

  it('opens the cleaned target of a Google redirect', async () => {
    const target = encodeURIComponent('https://ziel.example/?utm_medium=mail&k=1');
    click(link(`<a href="https://www.google.de/url?q=${target}">hier</a>`), always);
    await settle();
    expect(opened()).toEqual(['https://ziel.example/?k=1']);
  });

  it('asks before opening a link whose text names another site', async () => {
    const a = link('<a href="https://login.phish.example/">www.meine-bank.de</a>');
    askMock.mockResolvedValueOnce(false);
    expect(click(a, always)).toEqual({ taken: true, prevented: true });
    await settle();
    expect(askMock).toHaveBeenCalledWith({
      title: 'Link prüfen',
      message: 'Der Link zeigt „meine-bank.de“ an, öffnet aber „login.phish.example“. Trotzdem öffnen?',
      confirmLabel: 'Trotzdem öffnen',
      cancelLabel: 'Nicht öffnen',
      danger: true,
    });
    expect(opened()).toEqual([]);

    askMock.mockResolvedValueOnce(true);
    click(a, always);
    await settle();
    expect(opened()).toEqual(['https://login.phish.example/']);
  });

  it.each([
    'https://online.meine-bank.de/login',
    'https://abc.us1.list-manage.com/track/click?u=1',
  ])('opens %s at once although the text shows meine-bank.de', async (href) => {
    click(link(`<a href="${href}">meine-bank.de</a>`), always);
    await settle();
    expect(askMock).not.toHaveBeenCalled();
    expect(opened()).toEqual([href]);
  });

  it.each([
    { what: 'a javascript: link', html: '<a href="javascript:alert(1)">x</a>', notice: true },
    { what: 'a javascript: link hidden by a tab', html: '<a href="java&#9;script:alert(1)">x</a>', notice: true },
    { what: 'a data: link', html: '<a href="data:text/html,&lt;b&gt;x">x</a>', notice: true },
    { what: 'a file: link', html: '<a href="file:///etc/passwd">x</a>', notice: true },
    { what: 'a Webex app link in a mail', html: '<a href="webexteams://im?email=a@b.example">x</a>', notice: true },
    { what: 'an in-page jump into a new window', html: '<base target="_blank"><a href="#teil">x</a>', notice: false },
  ])('cancels $what, by click and by middle click', ({ html, notice }) => {
    for (const init of [{}, { type: 'auxclick', button: 1 }]) {
      tellMock.mockClear();
      const a = link(html);
      expect(click(a, always, init)).toEqual({ taken: true, prevented: true });
      expect(tellMock).toHaveBeenCalledTimes(notice ? 1 : 0);
    }
    expect(opened()).toEqual([]);
    expect(windowOpen).not.toHaveBeenCalled();
  });

  it('leaves middle clicks on web links and plain in-page jumps to the browser', () => {
    expect(click(link('<a href="https://shop.example/">x</a>'), always, { type: 'auxclick', button: 1 })).toEqual({
      taken: false,
      prevented: false,
    });
    expect(click(link('<a href="#teil">x</a>'), always)).toEqual({ taken: false, prevented: false });
  });

  it.each([
    ['the office page', `${corvidaOfficePage()}#d=d_7`, true],
    ['a page below it', `${corvidaOfficePage()}/akte/7`, true],
    ['a longer path', `${corvidaOfficePage()}x/akte`, false],
    ['a look-alike host', 'https://app.corvida.de.example.net/app/buero', false],
    ['a user part', 'https://kunde@app.corvida.de/app/buero', false],
  ])('with Corvida connected, %s opens in the pane: %s', async (_name, address, inPane) => {
    host.secrets['crm-corvida'] = 'schlüssel';
    const seen: unknown[] = [];
    const onOpen = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(CORVIDA_OPEN_EVENT, onOpen);
    click(link(`<a href="${address}">Akte</a>`), always);
    window.removeEventListener(CORVIDA_OPEN_EVENT, onOpen);
    expect(seen).toEqual(inPane ? [new URL(address).href] : []);
    await vi.waitFor(() => expect(opened().length).toBe(inPane ? 0 : 1));
  });
});

describe('link clicks in the page', () => {
  it('leaves links inside an editable area alone', () => {
    const a = link('<div contenteditable="true"><p><a href="https://shop.example/"><b data-test>x</b></a></p></div>');
    expect(click(a, { always: true })).toEqual({ taken: false, prevented: false });
    expect(click(link('<div contenteditable><a href="mailto:a@b.example">x</a></div>'))).toEqual({
      taken: false,
      prevented: false,
    });
  });

  it('turns a mailto link into the composer event with the written address', () => {
    const seen: unknown[] = [];
    const onMail = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(MAILTO_EVENT, onMail);
    expect(click(link('<a href="mailto:Anna@Firma.example?subject=Hallo%20Welt">Anna</a>'))).toEqual({
      taken: true,
      prevented: true,
    });
    window.removeEventListener(MAILTO_EVENT, onMail);
    expect(seen).toEqual(['mailto:Anna@Firma.example?subject=Hallo%20Welt']);
  });

  it('dials a tel link with its number', async () => {
    expect(click(link('<a href="tel:+49 (30) 123-45" data-name="Anna">Anruf</a>'))).toEqual({
      taken: true,
      prevented: true,
    });
    await vi.waitFor(() => expect(opened()).toEqual(['tel:+493012345']));
  });

  it('opens outside links in the system on the desktop, leaves same-origin links to the page', async () => {
    expect(click(link('<a href="https://shop.example/">x</a>'))).toEqual({ taken: true, prevented: true });
    expect(click(link('<a href="/einstellungen">x</a>'))).toEqual({ taken: false, prevented: false });
    expect(click(link(`<a href="${location.origin}/hilfe" target="_blank">x</a>`))).toEqual({
      taken: true,
      prevented: true,
    });
    await settle();
    expect(opened()).toEqual(['https://shop.example/', `${location.origin}/hilfe`]);
  });

  it('on the web build leaves web links to the browser but opens mail-body links in a new window', async () => {
    host.desktop = false;
    expect(click(link('<a href="/einstellungen">x</a>'))).toEqual({ taken: false, prevented: false });
    expect(click(link('<a href="https://shop.example/">x</a>'))).toEqual({ taken: false, prevented: false });
    expect(click(link('<a href="https://shop.example/" target="_blank">x</a>'))).toEqual({
      taken: false,
      prevented: false,
    });
    expect(click(link('<a href="https://shop.example/">x</a>'), { always: true })).toEqual({
      taken: true,
      prevented: true,
    });
    await settle();
    expect(windowOpen).toHaveBeenCalledWith('https://shop.example/', '_blank', 'noopener,noreferrer');
    expect(host.invoke).not.toHaveBeenCalled();
  });

  it('ignores handled clicks, other buttons and links without an address', () => {
    const a = link('<a href="https://shop.example/">x</a>');
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    event.preventDefault();
    expect(handleLinkClick(event)).toBe(false);
    expect(click(a, {}, { type: 'auxclick', button: 1 }).taken).toBe(false);
    expect(click(link('<a name="anker">x</a>')).taken).toBe(false);
    expect(click(link('<span data-test>x</span>')).taken).toBe(false);
  });
});

describe('openExternal', () => {
  it('falls back to a browser window when the opener fails', async () => {
    host.invoke.mockRejectedValueOnce('Adresse konnte nicht geöffnet werden: kein Programm');
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await openExternal('https://shop.example/');
    expect(opened()).toEqual(['https://shop.example/']);
    expect(windowOpen).toHaveBeenCalledWith('https://shop.example/', '_blank', 'noopener,noreferrer');
  });

  it.each(['javascript:alert(1)', 'file:///etc/passwd', 'ms-settings:privacy', 'data:text/html,x', ' https://x.example', 'webexteams://im?email=a@b.example'])(
    'refuses %s with a notice and opens nothing',
    async (url) => {
      await openExternal(url);
      expect(tellMock).toHaveBeenCalledWith({ message: TEXT_LINK_REFUSED });
      expect(host.invoke).not.toHaveBeenCalled();
      expect(windowOpen).not.toHaveBeenCalled();
    },
  );

  it('sends the corvida office page to its pane only while corvida is connected', async () => {
    const address = `${corvidaOfficePage()}#k=k_1`;
    const seen: unknown[] = [];
    const onOpen = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(CORVIDA_OPEN_EVENT, onOpen);
    await openExternal(address);
    host.secrets['crm-corvida'] = 'schlüssel';
    await openExternal(address);
    window.removeEventListener(CORVIDA_OPEN_EVENT, onOpen);
    expect([seen, opened()]).toEqual([[address], [address]]);
  });

  it('sends an empty mailto to the composer as it is', async () => {
    const seen: unknown[] = [];
    const onMail = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(MAILTO_EVENT, onMail);
    await openExternal('MAILTO:');
    window.removeEventListener(MAILTO_EVENT, onMail);
    expect(seen).toEqual(['MAILTO:']);
    expect(host.invoke).not.toHaveBeenCalled();
  });
});

describe('annotateMailLinks', () => {
  it('titles Safe Links with their real target, keeping own titles', () => {
    const safe = 'https://eur01.safelinks.protection.outlook.com/?url=' + encodeURIComponent('https://bank.example/');
    document.body.innerHTML = `<a id="a" href="${safe}">a</a><a id="b" href="${safe}" title="eigener">b</a><a id="c" href="https://bank.example/">c</a>`;
    annotateMailLinks(document.body);
    expect(document.getElementById('a')!.title).toBe('Geprüfter Link – Ziel: https://bank.example/');
    expect(document.getElementById('b')!.title).toBe('eigener');
    expect(document.getElementById('c')!.hasAttribute('title')).toBe(false);
  });
});
