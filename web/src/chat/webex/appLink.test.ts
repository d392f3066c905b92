// The Webex app link: built only from an address that passes the check, with
// every character that could end the query value encoded; on the desktop the
// shell gets the address alone, never a link.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({ invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>() }));
vi.mock('../../shell/transport.ts', () => ({ invoke: host.invoke }));

import { openWebexApp, webexAppLink } from './appLink.ts';

beforeEach(() => {
  host.invoke.mockReset();
  host.invoke.mockResolvedValue(null);
});

describe('webexAppLink', () => {
  it.each([
    ['ben@example.org', 'webexteams://im?email=ben@example.org'],
    ['Ben.Kraus+chat@mail.example.de', 'webexteams://im?email=Ben.Kraus%2Bchat@mail.example.de'],
    ['a&space=x@example.org', 'webexteams://im?email=a%26space%3Dx@example.org'],
    ["o'neil#1%@x-y.example", 'webexteams://im?email=o%27neil%231%25@x-y.example'],
  ])('%s gives %s', (address, link) => {
    expect(webexAppLink(address)).toBe(link);
  });

  it.each([
    '',
    'ben',
    'ben@localhost',
    '@example.org',
    'ben@@example.org',
    'ben@example.org?space=1',
    'ben @example.org',
    'ben@example.org\r\nX',
    'ben@-x.example',
    'ben@x.example.',
    '.ben@example.org',
    'be..n@example.org',
    'ben@exa_mple.org',
    'bén@example.org',
    'x'.repeat(65) + '@example.org',
    'webexteams://im?space=1',
    'https://x.example/',
    'javascript:alert(1)//@x.example',
  ])('refuses %j', (address) => {
    expect(webexAppLink(address)).toBeNull();
  });
});

describe('openWebexApp', () => {
  it('hands the shell only the checked address', async () => {
    await openWebexApp('ben@example.org');
    expect(host.invoke.mock.calls).toEqual([['plugin:opener|open_webex_im', { email: 'ben@example.org' }]]);
  });

  it('refuses an address that fails the check without asking the shell', async () => {
    await expect(openWebexApp('ben@example.org?space=1')).rejects.toThrow('Ungültige E-Mail-Adresse');
    expect(host.invoke).not.toHaveBeenCalled();
  });
});
