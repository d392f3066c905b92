/**
 * The browser step of a desktop OAuth sign-in: the authorization-code flow
 * with PKCE (S256) in the system browser, whose redirect to
 * http://127.0.0.1:<port> the native loopback listener catches.
 *
 * The web view cannot take the identity provider's redirect itself (its page
 * lives on the shell's own scheme, and every new window goes to the system
 * browser), so every desktop sign-in, Google's and Microsoft's alike, runs
 * this one step and then redeems the code at its provider's token endpoint.
 * Shared here so that the state check and the verifier exist once.
 */
export interface LoopbackDeps {
  invoke<T>(command: string, args?: Record<string, unknown>): Promise<T>;
  randomBytes(n: number): Uint8Array;
}

export interface LoopbackCode {
  code: string;
  /** The PKCE verifier the token request must present. */
  verifier: string;
  /** The redirect address the token request must repeat. */
  redirect: string;
}

export function urlBase64(bytes: Uint8Array): string {
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/**
 * Opens `authorizeUrl` with the caller's parameters plus redirect_uri,
 * response_type, the PKCE challenge and a fresh state, and waits for the
 * browser to come back. A return with another state or without a code fails
 * with `cancelled()` (or the provider's error and its description), so a
 * forged or stale redirect never yields a code.
 */
export async function loopbackAuthorize(
  deps: LoopbackDeps,
  authorizeUrl: string,
  params: Record<string, string>,
  cancelled: () => Error,
): Promise<LoopbackCode> {
  const port = await deps.invoke<number>('oauth_loopback_listen');
  const verifier = urlBase64(deps.randomBytes(32));
  const challenge = urlBase64(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))));
  const state = urlBase64(deps.randomBytes(16));
  const redirect = 'http://127.0.0.1:' + port;
  const query = new URLSearchParams({
    ...params,
    redirect_uri: redirect,
    response_type: 'code',
    code_challenge: challenge,
    code_challenge_method: 'S256',
    state,
  });
  // The wait starts before the browser opens, so a fast redirect is not lost.
  const waited = deps.invoke<string>('oauth_loopback_wait', { port });
  waited.catch(() => undefined);
  await deps.invoke('plugin:opener|open_url', { url: authorizeUrl + '?' + query.toString() });
  const target = new URL(await waited, redirect);
  if (target.searchParams.get('state') !== state) throw cancelled();
  const code = target.searchParams.get('code');
  if (!code) {
    const error = target.searchParams.get('error');
    if (!error) throw cancelled();
    const description = target.searchParams.get('error_description');
    const failed = new Error(description ? error + ': ' + description : error);
    (failed as Error & { errorCode?: string }).errorCode = error;
    throw failed;
  }
  return { code, verifier, redirect };
}
