// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { webMsalConfig } from './webMsal.ts';

afterEach(() => resetEndpoints());

describe('the web build sign-in library configuration', () => {
  it('takes the authority from the endpoints, redirects to the page origin and keeps the encrypted cache in local storage', () => {
    setEndpointForTest('msLogin', 'https://127.0.0.1:4443');
    expect(webMsalConfig('6731de76-14a6-49ae-97bc-6eba6914391e', '', 'https://mail.firma.example')).toEqual({
      auth: {
        clientId: '6731de76-14a6-49ae-97bc-6eba6914391e',
        authority: 'https://127.0.0.1:4443/common',
        redirectUri: 'https://mail.firma.example',
        postLogoutRedirectUri: 'https://mail.firma.example',
      },
      cache: { cacheLocation: 'localStorage' },
    });
  });
});
