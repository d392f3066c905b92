/**
 * What the web-build tests of Webex share: answering the page's requests
 * to outside hosts from a Request -> Response fake, an authorization page
 * that sends the browser straight back with a code and the state it was
 * given, the site's routes that hand "/gw/…" to the fake gateway, and the
 * scripted Webex encryption SDK served at the SDK's own address.
 */
import type { Route } from 'playwright-core';
import { KEY_URL, ROOM_KEY } from '../src/chat/testing/webexFake.ts';
import { installWebexSdkFake } from '../src/chat/testing/webexSdkFake.ts';
import type { FakeGateway } from './fakeGateway.ts';
import type { SiteRoutes } from './webBuild.ts';

/** Answers a routed request of the page from a fake. */
export async function fulfil(route: Route, handle: (request: Request) => Promise<Response>): Promise<void> {
  const request = route.request();
  const body = request.postDataBuffer();
  const answer = await handle(new Request(request.url(), { method: request.method(), headers: request.headers(), ...(body && request.method() !== 'GET' ? { body: new Uint8Array(body) } : {}) }));
  await route.fulfill({ status: answer.status, headers: Object.fromEntries(answer.headers), body: Buffer.from(await answer.arrayBuffer()) });
}

/** An authorization page that sends the browser back with `code` and the state it was given. */
export async function authorize(route: Route, code: string): Promise<void> {
  const asked = new URL(route.request().url());
  const back = new URL(asked.searchParams.get('redirect_uri')!);
  back.searchParams.set('code', code);
  back.searchParams.set('state', asked.searchParams.get('state')!);
  await route.fulfill({ status: 302, headers: { Location: back.toString() } });
}

const SDK_SCRIPT = `(${installWebexSdkFake.toString()})(${JSON.stringify({ [KEY_URL]: ROOM_KEY })});`;

/** The site's routes: the SDK's script (counted in `sdkLoads`) and "/gw/…" for the gateway that `gateway()` gives once started. */
export function webexSiteRoutes(gateway: () => FakeGateway): { routes: SiteRoutes; sdkLoads: () => number } {
  let loads = 0;
  const routes = async (request: Request): Promise<Response | undefined> => {
    const url = new URL(request.url);
    if (url.pathname === '/vendor/webex-encryption-3.12.0.min.js') {
      loads += 1;
      return new Response(SDK_SCRIPT, { headers: { 'Content-Type': 'text/javascript' } });
    }
    if (!url.pathname.startsWith('/gw/')) return undefined;
    const body = request.method === 'GET' || request.method === 'HEAD' ? null : new Uint8Array(await request.arrayBuffer());
    const answer = await fetch(gateway().url + url.pathname.slice(3) + url.search, { method: request.method, headers: { 'content-type': request.headers.get('content-type') ?? '' }, body });
    return new Response(await answer.arrayBuffer(), { status: answer.status, headers: answer.headers });
  };
  return { routes, sdkLoads: () => loads };
}
