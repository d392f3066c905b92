/**
 * The transport of every DAV request. On the desktop the shell's HTTP fetch,
 * which no browser origin rule binds, asked to follow no redirect: the
 * client follows them itself and decides where the password may go. In the
 * web build a POST of the request as JSON to the gateway's "dav" route,
 * which forwards it and answers with the server's status, type and ETag.
 */
import { desktopFetch, isDesktop, requireServerFeature } from '../../core/gateway.ts';
import type { DavFetch } from './davClient.ts';

export const davFetch: DavFetch = async (url, { method, headers, body }) => {
  if (isDesktop()) {
    return desktopFetch(url, body !== undefined ? { method, headers, body, maxRedirections: 0 } : { method, headers, maxRedirections: 0 });
  }
  const base = requireServerFeature('dav');
  const request: Record<string, unknown> = { url, method: method || 'GET', headers };
  if (body !== undefined) request.body = body;
  return fetch(base + '/v1/dav', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(request) });
};
