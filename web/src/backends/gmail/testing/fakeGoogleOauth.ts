/**
 * A fake of Google's OAuth 2 endpoints for tests, as Request -> Response
 * handler: the authorization endpoint answers the browser with a redirect to
 * the loopback address carrying code and state (or error=access_denied for a
 * refusing user), the token endpoint checks the PKCE verifier against the
 * challenge of its code and the client credentials, serves refresh grants and
 * answers failures the documented way (JSON with error and
 * error_description, no access_token), userinfo answers the OpenID claims and
 * revoke forgets a token.
 */
export interface FakeUser {
  sub: string;
  email: string;
  name: string;
}

export async function sha256Url(text: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
  let binary = '';
  for (const b of digest) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json; charset=utf-8' } });
}

export class FakeGoogleOauth {
  user: FakeUser = { sub: '1075', email: 'Jana@Example.com', name: 'Jana Kühn' };
  clientId = 'desk-123.apps.googleusercontent.com';
  clientSecret = 'GOCSPX-abcdefghijklmnopqrstuvwxyz12';
  expiresIn = 3599;
  /** The user refuses consent at the authorization step. */
  deny = false;
  /** The next refresh grants fail with invalid_grant. */
  refusedRefresh = false;
  userinfoStatus = 200;
  readonly authorizeRequests: URLSearchParams[] = [];
  readonly tokenRequests: URLSearchParams[] = [];
  readonly revoked: string[] = [];
  readonly accessTokens = new Set<string>();
  private readonly codes = new Map<string, { challenge: string; redirect: string }>();
  private readonly refreshTokens = new Set<string>();
  private serial = 0;

  readonly fetch = async (input: string | URL | Request, init?: RequestInit): Promise<Response> =>
    this.handle(input instanceof Request ? input : new Request(String(input), init));

  async handle(request: Request): Promise<Response> {
    const url = new URL(request.url);
    if (url.pathname === '/o/oauth2/v2/auth') return this.authorize(url.searchParams);
    if (url.pathname === '/token' && request.method === 'POST') return this.token(new URLSearchParams(await request.text()));
    if (url.pathname === '/v1/userinfo') {
      const token = /^Bearer (.+)$/.exec(request.headers.get('Authorization') ?? '')?.[1] ?? '';
      if (this.userinfoStatus !== 200) return json(this.userinfoStatus, { error: 'server_error' });
      if (!this.accessTokens.has(token)) return json(401, { error: 'invalid_token', error_description: 'Invalid Credentials' });
      return json(200, { sub: this.user.sub, email: this.user.email, email_verified: true, name: this.user.name });
    }
    if (url.pathname === '/revoke' && request.method === 'POST') {
      const token = new URLSearchParams(await request.text()).get('token') ?? '';
      this.revoked.push(token);
      this.refreshTokens.delete(token);
      this.accessTokens.delete(token);
      return json(200, {});
    }
    return json(404, { error: 'not_found' });
  }

  private authorize(query: URLSearchParams): Response {
    this.authorizeRequests.push(query);
    const redirect = query.get('redirect_uri') ?? '';
    const back = new URL(redirect);
    if (query.get('client_id') !== this.clientId) return json(400, { error: 'invalid_client' });
    if (this.deny) {
      back.searchParams.set('error', 'access_denied');
    } else {
      const code = '4/code-' + ++this.serial;
      this.codes.set(code, { challenge: query.get('code_challenge') ?? '', redirect });
      back.searchParams.set('code', code);
      back.searchParams.set('scope', query.get('scope') ?? '');
    }
    back.searchParams.set('state', query.get('state') ?? '');
    return new Response(null, { status: 302, headers: { Location: back.toString() } });
  }

  private async token(form: URLSearchParams): Promise<Response> {
    this.tokenRequests.push(form);
    if (form.get('client_id') !== this.clientId || form.get('client_secret') !== this.clientSecret) {
      return json(401, { error: 'invalid_client', error_description: 'Unauthorized' });
    }
    const grant = form.get('grant_type');
    if (grant === 'authorization_code') {
      const entry = this.codes.get(form.get('code') ?? '');
      this.codes.delete(form.get('code') ?? '');
      if (!entry || entry.redirect !== form.get('redirect_uri') || (await sha256Url(form.get('code_verifier') ?? '')) !== entry.challenge) {
        return json(400, { error: 'invalid_grant', error_description: 'Bad Request' });
      }
      const refresh = '1//refresh-' + ++this.serial;
      this.refreshTokens.add(refresh);
      return json(200, { ...this.issue(), refresh_token: refresh });
    }
    if (grant === 'refresh_token') {
      if (this.refusedRefresh || !this.refreshTokens.has(form.get('refresh_token') ?? '')) {
        return json(400, { error: 'invalid_grant', error_description: 'Token has been expired or revoked.' });
      }
      return json(200, this.issue());
    }
    return json(400, { error: 'unsupported_grant_type' });
  }

  private issue(): Record<string, unknown> {
    const token = 'ya29.access-' + ++this.serial;
    this.accessTokens.add(token);
    return { access_token: token, expires_in: this.expiresIn, scope: 'openid email', token_type: 'Bearer', id_token: 'x.y.z' };
  }
}
