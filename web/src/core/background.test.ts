import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: Array<{ command: string; args?: Record<string, unknown> }> = [];
const listeners = new Map<string, (payload: unknown) => void>();
let desktop = true;
let failNotify = false;

vi.mock('../shell/transport.ts', () => ({
  isDesktop: () => desktop,
  invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
    calls.push({ command, args });
    if (command === 'notify_show' && failNotify) throw 'kein Dienst';
    if (command === 'plugin:notification|is_permission_granted') return true;
    if (command === 'plugin:autostart|is_enabled') return false;
    return null;
  }),
  listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
    listeners.set(event, handler);
    return () => listeners.delete(event);
  }),
}));

const bg = await import('./background.ts');
type UnreadFolder = import('./background.ts').UnreadFolder;

function commands(name: string) {
  return calls.filter((c) => c.command === name);
}

beforeEach(() => {
  calls.length = 0;
  listeners.clear();
  desktop = true;
  failNotify = false;
  localStorage.clear();
  bg.resetBackgroundForTests();
});

describe('close to tray', () => {
  it.each([
    [null, 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', true],
    [null, 'Mozilla/5.0 (X11; Linux x86_64)', false],
    [null, 'Mozilla/5.0 (Linux; Android 14)', true],
    ['on', 'Mozilla/5.0 (X11; Linux x86_64)', true],
    ['off', 'Mozilla/5.0 (Windows NT 10.0)', false],
  ])('stored %s with %s gives %s', (stored, agent, expected) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
    if (stored) localStorage.setItem('quorvel.desktop.closeToTray', stored);
    expect(bg.closeToTrayEnabled()).toBe(expected);
  });

  it('sends the choice with the translated menu texts', async () => {
    bg.setCloseToTray(true);
    await vi.waitFor(() => expect(commands('background_configure')).toHaveLength(1));
    expect(commands('background_configure')[0].args).toEqual({
      closeToTray: true,
      open: 'Öffnen',
      compose: 'Neue E-Mail',
      quit: 'Beenden',
    });
    expect(localStorage.getItem('quorvel.desktop.closeToTray')).toBe('on');
  });
});

describe('unread badge', () => {
  it('sends a count only when it changes, rounded down and never negative', () => {
    bg.setUnreadBadge(0);
    bg.setUnreadBadge(0);
    bg.setUnreadBadge(3.7);
    bg.setUnreadBadge(-2);
    const sent = commands('background_unread').map((c) => c.args);
    expect(sent.map((a) => a?.count)).toEqual([0, 3, 0]);
    expect(sent[0]).toEqual({ count: 0, tooltip: 'quorvel.app', overlay: null, size: 32 });
    expect(sent[1]?.tooltip).toBe('Quorvel.app – 3 ungelesen');
  });

  it('counts the unread mail of inbox folders only', async () => {
    const { renderHook } = await import('@testing-library/react');
    const { rerender } = renderHook(({ folders }) => bg.useUnreadBadge(folders), {
      initialProps: { folders: undefined as UnreadFolder[] | undefined },
    });
    expect(commands('background_unread')).toHaveLength(0);
    rerender({ folders: [{ role: 'inbox', unreadCount: 2 }, { role: 'inbox' }, { role: 'sent', unreadCount: 9 }] });
    expect(commands('background_unread').map((c) => c.args?.count)).toEqual([2]);
    await vi.waitFor(() => expect(listeners.has('tray-compose')).toBe(true));
  });
});

describe('tray events', () => {
  it('turns tray-compose into an empty composer and shows the hint once per device', async () => {
    await bg.initDesktopTray();
    const mailto = vi.fn();
    window.addEventListener(bg.MAILTO_EVENT, (e) => mailto((e as CustomEvent).detail));
    listeners.get('tray-compose')?.(null);
    expect(mailto).toHaveBeenCalledWith('mailto:');

    listeners.get('hidden-to-tray')?.(null);
    listeners.get('hidden-to-tray')?.(null);
    const shown = commands('notify_show');
    expect(shown).toHaveLength(1);
    expect(shown[0].args?.title).toBe('Quorvel.app läuft im Hintergrund weiter');
    expect(shown[0].args?.silent).toBe(true);
    expect(localStorage.getItem('quorvel.desktop.trayHintShown')).toBe('1');
    expect(bg.initDesktopTray()).toBe(bg.initDesktopTray());
  });
});

describe('notifications', () => {
  it('tags notifications, calls back on a click and keeps at most 50 callbacks', async () => {
    const first = vi.fn();
    bg.showNotification('Eins', { onClick: first });
    for (let i = 0; i < 50; i++) bg.showNotification('Weitere', { onClick: () => undefined });
    bg.showNotification('Ohne Rückruf', { body: 'x' });
    expect(commands('notify_show').map((c) => c.args?.tag).slice(0, 2)).toEqual(['n1', 'n2']);
    expect(bg.storedClickCallbacks()).toHaveLength(50);
    expect(bg.storedClickCallbacks()).not.toContain('n1');
    await vi.waitFor(() => expect(listeners.has('notification-clicked')).toBe(true));
    listeners.get('notification-clicked')?.('n1');
    expect(first).not.toHaveBeenCalled();
    const second = vi.fn();
    bg.showNotification('Neu', { onClick: second });
    listeners.get('notification-clicked')?.('n53');
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('falls back to the notification facility without a tag when notify_show fails', async () => {
    failNotify = true;
    bg.showNotification('Titel', { body: '', silent: true, onClick: () => undefined });
    await vi.waitFor(() => expect(commands('plugin:notification|notify')).toHaveLength(1));
    expect(commands('plugin:notification|notify')[0].args).toEqual({ options: { title: 'Titel', silent: true } });
  });

  it('sends nothing while the permission is denied', async () => {
    calls.length = 0;
    const { invoke } = await import('../shell/transport.ts');
    vi.mocked(invoke).mockImplementationOnce(async () => false).mockImplementationOnce(async () => 'denied');
    expect(await bg.requestNotificationPermission()).toBe('denied');
    bg.showNotification('Titel');
    expect(commands('notify_show')).toHaveLength(0);
    expect(commands('plugin:notification|notify')).toHaveLength(0);
  });
});
