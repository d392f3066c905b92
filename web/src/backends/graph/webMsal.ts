/**
 * The web build's sign-in adapter over @azure/msal-browser. The library is
 * loaded only when a Microsoft sign-in is configured, so the desktop and
 * builds without a client id never carry it. Its token cache sits in local
 * storage, which this version of the library keeps encrypted (AES-GCM under
 * a key it does not store in the clear); no token lies there in plain text.
 */
import { endpoint } from '../../core/endpoints.ts';
import type { Configuration, IPublicClientApplication, AccountInfo } from '@azure/msal-browser';
import type { MsAccountInfo, MsalAdapter, MsRedirectRequest } from './msalAdapter.ts';

/** The library's configuration for a client id and tenant. */
export function webMsalConfig(clientId: string, tenant: string, origin: string): Configuration {
  return {
    auth: {
      clientId,
      authority: endpoint('msLogin') + '/' + (tenant || 'common'),
      redirectUri: origin,
      postLogoutRedirectUri: origin,
    },
    cache: { cacheLocation: 'localStorage' },
  };
}

function info(account: AccountInfo): MsAccountInfo {
  const out: MsAccountInfo = { homeAccountId: account.homeAccountId, username: account.username };
  if (account.name) out.name = account.name;
  return out;
}

/** Adapts a created application to the operations the wrapper uses. */
export interface LoadedMsal {
  client: IPublicClientApplication;
  /** The library's lookup policies: cache or refresh token only, and its default. */
  cacheOnlyPolicy: number;
  defaultPolicy: number;
}

export function adaptMsal(loadApp: () => Promise<LoadedMsal>): MsalAdapter {
  let client: IPublicClientApplication | undefined;
  let policies = { cacheOnly: 0, fallback: 0 };
  const need = (): IPublicClientApplication => {
    if (!client) throw new Error('not initialised');
    return client;
  };
  const find = (account: MsAccountInfo | undefined): AccountInfo | undefined =>
    account ? (need().getAccount({ homeAccountId: account.homeAccountId }) ?? undefined) : undefined;
  const redirect = (request: MsRedirectRequest) => {
    const out: Parameters<IPublicClientApplication['loginRedirect']>[0] & object = { scopes: [...request.scopes] };
    const account = find(request.account);
    if (account) out.account = account;
    if (request.loginHint) out.loginHint = request.loginHint;
    if (request.prompt) out.prompt = request.prompt;
    if (request.extraScopesToConsent) out.extraScopesToConsent = [...request.extraScopesToConsent];
    return out;
  };
  return {
    async initialize() {
      const loaded = await loadApp();
      client = loaded.client;
      policies = { cacheOnly: loaded.cacheOnlyPolicy, fallback: loaded.defaultPolicy };
      await client.initialize();
    },
    async handleRedirectPromise() {
      const result = await need().handleRedirectPromise({ navigateToLoginRequestUrl: false });
      if (!result) return null;
      return result.account ? { accessToken: result.accessToken, account: info(result.account) } : { account: null };
    },
    getAllAccounts: () => need().getAllAccounts().map(info),
    setActiveAccount: (account) => need().setActiveAccount(account ? (find(account) ?? null) : null),
    getActiveAccount: () => {
      const account = need().getActiveAccount();
      return account ? info(account) : null;
    },
    async acquireTokenSilent(request) {
      const account = find(request.account);
      if (!account) throw new Error('account not cached');
      const result = await need().acquireTokenSilent({
        scopes: [...request.scopes],
        account,
        cacheLookupPolicy: (request.cacheOnly ? policies.cacheOnly : policies.fallback) as never,
        forceRefresh: request.forceRefresh === true,
      });
      return { accessToken: result.accessToken, account: info(result.account) };
    },
    acquireTokenRedirect: (request) => need().acquireTokenRedirect(redirect(request)),
    loginRedirect: (request) => need().loginRedirect(redirect(request)),
    logoutRedirect: (account) => {
      const found = find(account ?? undefined);
      return need().logoutRedirect(found ? { account: found } : {});
    },
    clearCache: async (account) => {
      const found = find(account);
      if (found) await need().clearCache({ account: found });
    },
  };
}

/** The adapter of the web build. */
export function createWebMsal(clientId: string, tenant: string): MsalAdapter {
  return adaptMsal(async () => {
    const library = await import('@azure/msal-browser');
    return {
      client: new library.PublicClientApplication(webMsalConfig(clientId, tenant, window.location.origin)),
      cacheOnlyPolicy: library.CacheLookupPolicy.AccessTokenAndRefreshToken,
      defaultPolicy: library.CacheLookupPolicy.Default,
    };
  });
}
