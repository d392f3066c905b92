import { describe, expect, it } from 'vitest';
import type { ConnectorFetch } from '../types.ts';
import { bcCompanies, bcEnvironments, dynamicsEnvironments } from './microsoftDiscovery.ts';

const token = async (scopes: readonly string[]) => 'tok:' + scopes.join(' ');
function answering(status: number, body: unknown, seen: { url: string; auth: string }[] = []): ConnectorFetch {
  return async (url, init = {}) => {
    seen.push({ url, auth: init.headers?.Authorization ?? '' });
    return new Response(JSON.stringify(body), { status });
  };
}

describe('Microsoft discovery', () => {
  it('lists the Dynamics environments of the right shape by name, asked with the discovery scope', async () => {
    const seen: { url: string; auth: string }[] = [];
    const list = await dynamicsEnvironments(
      token,
      answering(200, { value: [
        { Url: 'https://zeta.crm4.dynamics.com/', FriendlyName: 'Zeta' },
        { Url: 'https://alpha.crm.dynamics.com', UniqueName: 'orgalpha' },
        { Url: 'https://portal.example.com', FriendlyName: 'Fremd' },
      ] }, seen),
    );
    expect(list).toEqual([{ host: 'alpha.crm.dynamics.com', name: 'orgalpha' }, { host: 'zeta.crm4.dynamics.com', name: 'Zeta' }]);
    expect(seen[0]!.url).toContain('/api/discovery/v2.0/Instances?$select=Url,FriendlyName,UniqueName');
    expect(seen[0]!.auth).toBe('Bearer tok:https://globaldisco.crm.dynamics.com/user_impersonation');
  });

  it.each([
    { name: 'a user without access', status: 403, body: {}, expected: [{ name: 'production', type: 'Production' }] },
    { name: 'an empty list', status: 200, body: { value: [] }, expected: [{ name: 'production', type: 'Production' }] },
    {
      name: 'a list with another application family and a bad name',
      status: 200,
      body: { value: [{ name: 'sandbox', type: 'Sandbox', applicationFamily: 'BusinessCentral' }, { name: 'x', applicationFamily: 'Other' }, { name: 'a b' }] },
      expected: [{ name: 'sandbox', type: 'Sandbox' }],
    },
  ])('Business Central environments for $name', async ({ status, body, expected }) => {
    expect(await bcEnvironments(token, answering(status, body))).toEqual(expected);
  });

  it('reads the companies by display name and names an unknown environment', async () => {
    expect(await bcCompanies('production', token, answering(200, { value: [{ id: '1', name: 'CRONUS', displayName: 'Cronus AG' }, { id: '2', name: 'Zwei' }] }))).toEqual([
      { id: '1', name: 'Cronus AG' },
      { id: '2', name: 'Zwei' },
    ]);
    await expect(bcCompanies('prod', token, answering(404, { error: { code: 'NoEnvironment' } }))).rejects.toMatchObject({ message: 'Business Central kennt die Umgebung „prod“ nicht.', status: 404 });
    await expect(bcCompanies('a/b', token, answering(200, {}))).rejects.toThrow(/Business-Central-Umgebung/);
  });
});
