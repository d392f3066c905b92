/**
 * The desktop's sign-in adapter. The identity platform cannot redirect back
 * to the shell's page scheme, so the same operations the web library offers
 * are built from the authorization-code flow with PKCE in the system browser
 * and the native loopback listener (core/oauthLoopback.ts, shared with the
 * Google sign-in), with token requests through the shell's HTTP fetch.
 *
 * What is kept where: the cached accounts ("ms-accounts") and each account's
 * refresh token ("ms-refresh:" + home account id) live only in the secrets
 * store, encrypted at rest; access tokens only in memory, so a new window
 * gets one silently by the refresh grant. An interactive step finishes in
 * place, notes the account in session storage and reloads the page, so that
 * `initMsal` finds it as after a redirect.
 */
import { markText, withText } from '../../core/errors.ts';
import { endpoint } from '../../core/endpoints.ts';
import { loopbackAuthorize, type LoopbackDeps } from '../../core/oauthLoopback.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { MsAuthFailure, type MsAccountInfo, type MsalAdapter, type MsRedirectRequest, type MsTokenResult } from './msalAdapter.ts';

export const TEXT_MS_CANCELLED = markText('Microsoft-Anmeldung abgebrochen');
export const ACCOUNTS_SECRET = 'ms-accounts';
export const RETURN_KEY = 'quorvel.ms-desktop-return';
const OIDC_SCOPES = ['openid', 'profile', 'offline_access'];
const MARGIN_MS = 60_000;
const INTERACTION_ERRORS = ['invalid_grant', 'interaction_required', 'consent_required', 'login_required'];

export interface DesktopMsalDeps extends LoopbackDeps {
  fetch(url: string, init?: RequestInit): Promise<Response>;
  now(): number;
  reload(): void;
}

interface TokenAnswer {
  access_token?: string;
  refresh_token?: string;
  id_token?: string;
  expires_in?: number;
  error?: string;
  error_description?: string;
  suberror?: string;
}

function readAccounts(): MsAccountInfo[] {
  try {
    const list: unknown = JSON.parse(getSecret(ACCOUNTS_SECRET) || '[]');
    if (!Array.isArray(list)) return [];
    return list.filter(
      (a): a is MsAccountInfo =>
        typeof a === 'object' && a !== null && typeof a.homeAccountId === 'string' && typeof a.username === 'string',
    );
  } catch {
    return [];
  }
}

function refreshName(account: MsAccountInfo): string {
  return 'ms-refresh:' + account.homeAccountId;
}

/** The account an id token names (it came straight from the token endpoint over TLS). */
export function accountOfIdToken(idToken: string): MsAccountInfo | null {
  const part = idToken.split('.')[1];
  if (!part) return null;
  try {
    const text = atob(part.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - (part.length % 4)) % 4));
    const claims = JSON.parse(new TextDecoder().decode(Uint8Array.from(text, (c) => c.charCodeAt(0)))) as Record<string, unknown>;
    const oid = typeof claims.oid === 'string' ? claims.oid : typeof claims.sub === 'string' ? claims.sub : '';
    const tid = typeof claims.tid === 'string' ? claims.tid : '';
    const username = typeof claims.preferred_username === 'string' ? claims.preferred_username : typeof claims.email === 'string' ? claims.email : '';
    if (!oid || !username) return null;
    const account: MsAccountInfo = { homeAccountId: tid ? oid + '.' + tid : oid, username };
    if (typeof claims.name === 'string' && claims.name !== '') account.name = claims.name;
    return account;
  } catch {
    return null;
  }
}

export function createDesktopMsal(clientId: string, tenant: string, deps: DesktopMsalDeps): MsalAdapter {
  const root = (): string => endpoint('msLogin') + '/' + encodeURIComponent(tenant || 'common') + '/oauth2/v2.0';
  const tokens = new Map<string, { token: string; expiresAt: number }>();
  let active: MsAccountInfo | null = null;
  const key = (account: MsAccountInfo, scopes: readonly string[]): string => account.homeAccountId + '|' + [...scopes].sort().join(' ');
  const scopeText = (scopes: readonly string[]): string => [...new Set([...scopes, ...OIDC_SCOPES])].join(' ');

  async function tokenRequest(params: Record<string, string>): Promise<TokenAnswer> {
    const response = await deps.fetch(root() + '/token', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ client_id: clientId, ...params }).toString(),
    });
    return (await response.json().catch(() => ({}))) as TokenAnswer;
  }

  function failureOf(answer: TokenAnswer): MsAuthFailure {
    const code = answer.error ?? 'server_error';
    const kind = INTERACTION_ERRORS.includes(code) ? 'InteractionRequiredAuthError' : 'ServerError';
    return new MsAuthFailure(kind, code, answer.error_description ?? code, answer.suberror ?? '');
  }

  async function keep(account: MsAccountInfo, scopes: readonly string[], answer: TokenAnswer): Promise<MsTokenResult> {
    const token = answer.access_token ?? '';
    tokens.set(key(account, scopes), { token, expiresAt: deps.now() + (answer.expires_in && answer.expires_in > 0 ? answer.expires_in : 3600) * 1000 });
    // The platform may rotate the refresh token; the newest one is kept.
    if (answer.refresh_token) await setSecret(refreshName(account), answer.refresh_token);
    return { accessToken: token, account };
  }

  async function interactive(request: MsRedirectRequest): Promise<void> {
    const params: Record<string, string> = {
      client_id: clientId,
      scope: scopeText([...request.scopes, ...(request.extraScopesToConsent ?? [])]),
      response_mode: 'query',
    };
    if (request.loginHint) params.login_hint = request.loginHint;
    else if (request.prompt) params.prompt = request.prompt;
    const cancelled = () => withText(new Error(TEXT_MS_CANCELLED), TEXT_MS_CANCELLED);
    const { code, verifier, redirect } = await loopbackAuthorize(deps, root() + '/authorize', params, cancelled);
    const answer = await tokenRequest({
      grant_type: 'authorization_code',
      code,
      code_verifier: verifier,
      redirect_uri: redirect,
      scope: scopeText(request.scopes),
    });
    if (!answer.access_token) throw failureOf(answer);
    const account = accountOfIdToken(answer.id_token ?? '');
    if (!account) throw cancelled();
    const others = readAccounts().filter((a) => a.homeAccountId !== account.homeAccountId);
    await setSecret(ACCOUNTS_SECRET, JSON.stringify([...others, account]));
    await keep(account, request.scopes, answer);
    sessionStorage.setItem(RETURN_KEY, account.homeAccountId);
    deps.reload();
  }

  // Refresh grants go out one after another: the platform rotates the refresh token, so a grant
  // sent beside another would present the token the other one has just retired.
  const pending = new Map<string, Promise<MsTokenResult>>();
  let grants: Promise<MsTokenResult | void> = Promise.resolve();

  async function refreshGrant(account: MsAccountInfo, scopes: readonly string[]): Promise<MsTokenResult> {
    const refresh = getSecret(refreshName(account));
    if (!refresh) throw new MsAuthFailure('InteractionRequiredAuthError', 'no_tokens_found', 'No refresh token for this account');
    const answer = await tokenRequest({ grant_type: 'refresh_token', refresh_token: refresh, scope: scopeText(scopes) });
    if (!answer.access_token) throw failureOf(answer);
    return keep(account, scopes, answer);
  }

  async function forget(account: MsAccountInfo): Promise<void> {
    for (const name of [...tokens.keys()]) if (name.startsWith(account.homeAccountId + '|')) tokens.delete(name);
    await setSecret(ACCOUNTS_SECRET, JSON.stringify(readAccounts().filter((a) => a.homeAccountId !== account.homeAccountId)));
    await setSecret(refreshName(account), '');
  }

  return {
    initialize: () => Promise.resolve(),
    handleRedirectPromise() {
      const id = sessionStorage.getItem(RETURN_KEY);
      if (id === null) return Promise.resolve(null);
      sessionStorage.removeItem(RETURN_KEY);
      const account = readAccounts().find((a) => a.homeAccountId === id);
      if (!account) return Promise.resolve({ account: null });
      const cached = [...tokens.entries()].find(([name]) => name.startsWith(id + '|'));
      return Promise.resolve({ accessToken: cached?.[1].token ?? '', account });
    },
    getAllAccounts: readAccounts,
    setActiveAccount(account) {
      active = account;
    },
    getActiveAccount: () => active,
    acquireTokenSilent(request) {
      const name = key(request.account, request.scopes);
      const cached = tokens.get(name);
      if (cached && !request.forceRefresh && deps.now() < cached.expiresAt - MARGIN_MS) return Promise.resolve({ accessToken: cached.token, account: request.account });
      // Callers that ask at once (mail, calendar and chat at start) share one grant per scope set.
      const running = pending.get(name);
      if (running) return running;
      const grant = (grants = grants.then(
        () => refreshGrant(request.account, request.scopes),
        () => refreshGrant(request.account, request.scopes),
      ));
      pending.set(name, grant);
      const done = () => {
        if (pending.get(name) === grant) pending.delete(name);
      };
      grant.then(done, done);
      return grant;
    },
    acquireTokenRedirect: interactive,
    loginRedirect: interactive,
    async logoutRedirect(account) {
      if (account) await forget(account);
      active = null;
      deps.reload();
    },
    clearCache: forget,
  };
}
