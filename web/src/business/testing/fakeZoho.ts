/**
 * A fake of Zoho's accounts service for every data centre at once (the
 * data centre is the first path segment: "/eu/oauth/v2/token"), as a
 * Request -> Response handler for unit tests and, served over https on
 * loopback, for the end-to-end tests. It speaks the token endpoint as Zoho
 * documents it: form fields in, JSON out, errors as HTTP 200 or 400 with an
 * error member ("invalid_client", "invalid_code"), throttling as
 * error_description "You have made too many requests continuously…", and
 * access tokens that expire (`expireTokens`) or are revoked. The APIs check
 * the "Zoho-oauthtoken" header with `tokenValid`.
 */

export interface FakeZohoClient {
  dc: string;
  clientId: string;
  clientSecret: string;
}

export interface FakeZohoAccounts {
  handle(request: Request): Promise<Response>;
  /** Makes a one-time code of this client (valid in its data centre only). */
  issueCode(code: string): void;
  /** Every token request: data centre and form fields. */
  tokenRequests: { dc: string; form: Record<string, string> }[];
  /** The next n token requests answer "too many requests". */
  throttle(n: number): void;
  /** Every access token issued so far stops working. */
  expireTokens(): void;
  /** Every refresh token is revoked (refresh answers invalid_code). */
  revokeRefreshTokens(): void;
  tokenValid(header: string | null): boolean;
  client: FakeZohoClient;
}

export function createFakeZohoAccounts(client: FakeZohoClient): FakeZohoAccounts {
  const codes = new Set<string>();
  const refresh = new Set<string>();
  const live = new Set<string>();
  let throttled = 0;
  let serial = 0;
  const fake: FakeZohoAccounts = {
    client,
    tokenRequests: [],
    issueCode: (code) => void codes.add(code),
    throttle: (n) => void (throttled = n),
    expireTokens: () => live.clear(),
    revokeRefreshTokens: () => refresh.clear(),
    tokenValid: (header) => live.has((header ?? '').replace(/^Zoho-oauthtoken /, '')),
    async handle(request) {
      const url = new URL(request.url);
      const match = /^\/([a-z.]+)\/oauth\/v2\/token$/.exec(url.pathname);
      if (!match || request.method !== 'POST') return new Response('Not Found', { status: 404 });
      const dc = match[1]!;
      const form = Object.fromEntries(new URLSearchParams(await request.text()));
      fake.tokenRequests.push({ dc, form });
      if (throttled > 0) {
        throttled -= 1;
        return Response.json({ error_description: 'You have made too many requests continuously. Please try again after some time.', error: 'Access Denied', status: 'failure' }, { status: 400 });
      }
      // Zoho answers a client of another data centre as unknown there.
      if (dc !== client.dc || form.client_id !== client.clientId || form.client_secret !== client.clientSecret) return Response.json({ error: 'invalid_client' });
      const access = `1000.access.${++serial}`;
      if (form.grant_type === 'authorization_code') {
        if (!codes.delete(form.code ?? '')) return Response.json({ error: 'invalid_code' });
        const token = `1000.refresh.${serial}`;
        refresh.add(token);
        live.add(access);
        return Response.json({ access_token: access, refresh_token: token, api_domain: `https://www.zohoapis.${dc}`, token_type: 'Bearer', expires_in: 3600 });
      }
      if (form.grant_type === 'refresh_token') {
        if (!refresh.has(form.refresh_token ?? '')) return Response.json({ error: 'invalid_code' });
        live.add(access);
        return Response.json({ access_token: access, api_domain: `https://www.zohoapis.${dc}`, token_type: 'Bearer', expires_in: 3600 });
      }
      return Response.json({ error: 'unsupported_grant_type' });
    },
  };
  return fake;
}
