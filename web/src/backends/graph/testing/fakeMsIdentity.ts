/**
 * A fake of the Microsoft identity platform's v2.0 endpoints for tests, as a
 * Request -> Response handler under "/<tenant>/oauth2/v2.0/": authorize
 * redirects the browser to the redirect address with code and state (or
 * error and error_description) in the query, or in the fragment when the
 * request asks for response_mode "fragment" (the browser library's way);
 * token checks the client id, the redirect
 * and the PKCE verifier of its code, serves refresh grants (rotating the
 * refresh token) and answers failures the documented way: JSON with error,
 * error_description beginning with the AADSTS code, and suberror. Id tokens
 * name the account (oid, tid, preferred_username, name) and carry the nonce
 * the authorization request gave; client_info (uid, utid) comes back when
 * the token request asks for it. Scopes in `unconsented` make refresh grants
 * for them fail with AADSTS65001 until an authorization request names them
 * (the user consented there).
 */
import { sha256Url } from '../../gmail/testing/fakeGoogleOauth.ts';

export interface FakeMsUser {
  oid: string;
  tid: string;
  username: string;
  name: string;
}

function urlJson(value: unknown): string {
  const bytes = new TextEncoder().encode(JSON.stringify(value));
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), {
    status,
    headers: { 'Content-Type': 'application/json; charset=utf-8', 'Access-Control-Allow-Origin': '*' },
  });
}

/** The documented failure answers by name. */
export const MS_FAILURES = {
  expired: { error: 'invalid_grant', error_description: 'AADSTS700082: The refresh token has expired due to inactivity.' },
  consent: {
    error: 'invalid_grant',
    error_description: 'AADSTS65001: The user or administrator has not consented to use the application.',
    suberror: 'consent_required',
  },
  mfa: {
    error: 'interaction_required',
    error_description: 'AADSTS50076: Due to a configuration change made by your administrator, you must use multi-factor authentication.',
  },
} as const;

export class FakeMsIdentity {
  user: FakeMsUser = { oid: '00000000-0000-0000-66f3-3332eca7ea81', tid: '9188040d-6c67-4c5b-b112-36a304b66dad', username: 'Jana.Kuehn@example.com', name: 'Jana Kühn' };
  clientId = '6731de76-14a6-49ae-97bc-6eba6914391e';
  expiresIn = 3599;
  /** The user refuses at the authorization step. */
  deny = false;
  /** The next refresh grants fail with this answer. */
  refreshFailure: (typeof MS_FAILURES)[keyof typeof MS_FAILURES] | null = null;
  /** A refresh grant answers a new refresh token and retires the one it used (off: the token stays good). */
  rotateRefresh = true;
  /** Scopes the user has not consented to yet. */
  readonly unconsented = new Set<string>();
  readonly authorizeRequests: URLSearchParams[] = [];
  readonly tokenRequests: URLSearchParams[] = [];
  readonly accessTokens = new Set<string>();
  private readonly codes = new Map<string, { challenge: string; redirect: string; nonce: string | null }>();
  private readonly refreshTokens = new Set<string>();
  private serial = 0;

  /** Every refresh token issued so far runs out (AADSTS700082); a new sign-in gets fresh ones. */
  expireRefreshTokens(): void {
    this.refreshTokens.clear();
  }

  readonly fetch = async (input: string | URL | Request, init?: RequestInit): Promise<Response> =>
    this.handle(input instanceof Request ? input : new Request(String(input), init));

  async handle(request: Request): Promise<Response> {
    const url = new URL(request.url);
    const match = /^\/([^/]+)\/oauth2\/v2\.0\/(authorize|token)$/.exec(url.pathname);
    if (!match) return json(404, { error: 'not_found' });
    if (match[2] === 'authorize') return this.authorize(url.searchParams);
    if (request.method !== 'POST') return json(405, { error: 'invalid_request' });
    return this.token(new URLSearchParams(await request.text()));
  }

  private authorize(query: URLSearchParams): Response {
    this.authorizeRequests.push(query);
    if (query.get('client_id') !== this.clientId) return json(400, { error: 'unauthorized_client', error_description: 'AADSTS700016: Application not found.' });
    const redirect = query.get('redirect_uri') ?? '';
    const back = new URL(redirect);
    const answer = new URLSearchParams();
    if (this.deny) {
      answer.set('error', 'access_denied');
      answer.set('error_description', 'AADSTS65004: User declined to consent to access the app.');
    } else if (query.get('code_challenge_method') !== 'S256' || !query.get('code_challenge')) {
      answer.set('error', 'invalid_request');
      answer.set('error_description', 'AADSTS9002325: Proof Key for Code Exchange is required.');
    } else {
      for (const scope of (query.get('scope') ?? '').split(' ')) this.unconsented.delete(scope);
      const code = 'M.C-code-' + ++this.serial;
      this.codes.set(code, { challenge: query.get('code_challenge') ?? '', redirect, nonce: query.get('nonce') });
      answer.set('code', code);
    }
    answer.set('state', query.get('state') ?? '');
    if (query.get('response_mode') === 'fragment') back.hash = answer.toString();
    else for (const [name, value] of answer) back.searchParams.set(name, value);
    return new Response(null, { status: 302, headers: { Location: back.toString() } });
  }

  private async token(form: URLSearchParams): Promise<Response> {
    this.tokenRequests.push(form);
    if (form.get('client_id') !== this.clientId) return json(400, { error: 'invalid_client', error_description: 'AADSTS700016: Application not found.' });
    const grant = form.get('grant_type');
    if (grant === 'authorization_code') {
      const code = form.get('code') ?? '';
      const entry = this.codes.get(code);
      this.codes.delete(code);
      if (!entry || entry.redirect !== form.get('redirect_uri')) {
        return json(400, { error: 'invalid_grant', error_description: 'AADSTS70008: The provided authorization code has expired or was already used.' });
      }
      if ((await sha256Url(form.get('code_verifier') ?? '')) !== entry.challenge) {
        return json(400, { error: 'invalid_grant', error_description: 'AADSTS501481: The Code_Verifier does not match the code_challenge.' });
      }
      return json(200, this.issue(form.get('scope') ?? '', entry.nonce, form.get('client_info') === '1'));
    }
    if (grant === 'refresh_token') {
      const refresh = form.get('refresh_token') ?? '';
      if (this.refreshFailure) return json(400, this.refreshFailure);
      if ((form.get('scope') ?? '').split(' ').some((scope) => this.unconsented.has(scope))) return json(400, MS_FAILURES.consent);
      if (!this.refreshTokens.has(refresh)) return json(400, MS_FAILURES.expired);
      if (this.rotateRefresh) this.refreshTokens.delete(refresh);
      return json(200, this.issue(form.get('scope') ?? '', null, form.get('client_info') === '1'));
    }
    return json(400, { error: 'unsupported_grant_type', error_description: 'AADSTS70003: The app requested an unsupported grant type.' });
  }

  private issue(scope: string, nonce: string | null, clientInfo: boolean): Record<string, unknown> {
    // Shaped like Graph's own access tokens: a JWT whose claims name the tenant and the user.
    const token = urlJson({ typ: 'JWT', alg: 'none' }) + '.' + urlJson({ aud: 'https://graph.microsoft.com', tid: this.user.tid, oid: this.user.oid, uti: 'access-' + ++this.serial }) + '.';
    const refresh = '0.AAAA-refresh-' + this.serial;
    this.accessTokens.add(token);
    this.refreshTokens.add(refresh);
    const claims = {
      aud: this.clientId,
      iss: `https://login.microsoftonline.com/${this.user.tid}/v2.0`,
      sub: this.user.oid,
      oid: this.user.oid,
      tid: this.user.tid,
      preferred_username: this.user.username,
      name: this.user.name,
      ...(nonce ? { nonce } : {}),
    };
    return {
      ...(clientInfo ? { client_info: urlJson({ uid: this.user.oid, utid: this.user.tid }) } : {}),
      token_type: 'Bearer',
      scope,
      expires_in: this.expiresIn,
      access_token: token,
      refresh_token: refresh,
      id_token: urlJson({ alg: 'none' }) + '.' + urlJson(claims) + '.',
    };
  }
}
