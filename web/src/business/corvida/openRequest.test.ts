import { beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({
  invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
  secrets: {} as Record<string, string>,
}));

vi.mock('../../shell/transport.ts', () => ({ isDesktop: () => true, invoke: host.invoke }));
vi.mock('../../core/secrets.ts', () => ({ getSecret: (name: string) => host.secrets[name] ?? '' }));

import { corvidaOfficePage } from '../../core/outsideLinks.ts';
import { takeCorvidaAddress } from './openRequest.ts';

const opened = () => host.invoke.mock.calls.filter(([command]) => command === 'plugin:opener|open_url').map(([, args]) => args?.url);

beforeEach(() => {
  host.invoke.mockReset();
  host.invoke.mockResolvedValue(null);
  host.secrets = {};
});

describe('an address asked for the corvida pane', () => {
  it.each([
    ['a deal of the office, connected', `${corvidaOfficePage()}#d=d_1`, true, true],
    ['nothing, connected (the office page itself)', undefined, true, true],
    ['another site, connected', 'https://anderswo.example/app/buero#d=d_1', true, false],
    ['the office without a corvida key', `${corvidaOfficePage()}#d=d_1`, false, false],
  ])('%s: in the pane %s', async (_case, detail, connected, inPane) => {
    if (connected) host.secrets['crm-corvida'] = 'cvk_1';
    expect(takeCorvidaAddress(detail)).toBe(inPane);
    await vi.waitFor(() => expect(opened()).toEqual(inPane ? [] : [detail ?? corvidaOfficePage()]));
  });
});
