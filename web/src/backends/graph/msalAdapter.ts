/**
 * The operations the Microsoft sign-in wrapper uses of a sign-in library,
 * and nothing more. Two implementations stand behind it: the web build's
 * over @azure/msal-browser (webMsal.ts) and the desktop's own over the
 * loopback flow (desktopMsal.ts), which the library cannot serve because
 * the identity platform does not redirect back to the shell's page scheme.
 *
 * Failures keep the library's shape: an `Error` whose name says the kind
 * ("InteractionRequiredAuthError", "BrowserAuthError", "ServerError") with
 * `errorCode`, `subError` and the message, so one test of "interaction is
 * needed" serves both implementations.
 */

export interface MsAccountInfo {
  homeAccountId: string;
  username: string;
  name?: string;
}

export interface MsTokenResult {
  accessToken: string;
  account: MsAccountInfo;
}

export interface MsSilentRequest {
  scopes: readonly string[];
  account: MsAccountInfo;
  /** Only the cache or a refresh-token request; else the library's default (which may use a hidden frame). */
  cacheOnly: boolean;
  /** Skip the cached access token (the service refused it). */
  forceRefresh?: boolean;
}

export interface MsRedirectRequest {
  scopes: readonly string[];
  account?: MsAccountInfo;
  loginHint?: string;
  prompt?: 'select_account';
  extraScopesToConsent?: readonly string[];
}

export interface MsalAdapter {
  initialize(): Promise<void>;
  /** The result of a sign-in that just came back, once; null when none. */
  handleRedirectPromise(): Promise<MsTokenResult | { account: null } | null>;
  getAllAccounts(): MsAccountInfo[];
  setActiveAccount(account: MsAccountInfo | null): void;
  getActiveAccount(): MsAccountInfo | null;
  acquireTokenSilent(request: MsSilentRequest): Promise<MsTokenResult>;
  acquireTokenRedirect(request: MsRedirectRequest): Promise<void>;
  loginRedirect(request: MsRedirectRequest): Promise<void>;
  logoutRedirect(account: MsAccountInfo | null): Promise<void>;
  /** Removes one account's cached tokens. */
  clearCache(account: MsAccountInfo): Promise<void>;
}

/** A failure in the library's shape. */
export class MsAuthFailure extends Error {
  constructor(
    name: 'InteractionRequiredAuthError' | 'BrowserAuthError' | 'ServerError' | 'ClientAuthError',
    readonly errorCode: string,
    message: string,
    readonly subError = '',
  ) {
    super(message);
    this.name = name;
  }
}
