import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getSetting, setSetting } from '../../core/prefs.ts';
import { MsAuthFailure, type MsAccountInfo, type MsalAdapter, type MsSilentRequest, type MsTokenResult } from './msalAdapter.ts';
import {
  AuthRenewalRequiredError,
  CALENDAR_PENDING_KEY,
  ConsentRequiredError,
  GRAPH_SCOPES,
  MSAL_RENEW_EVENT,
  RENEW_AT_KEY,
  calendarAccountStatus,
  getAccessToken,
  getCalendarAccountToken,
  getExtraToken,
  initMsal,
  msalRenewNeeded,
  readCalendarAccount,
  setMsSignInDeps,
  signIn,
  signOut,
} from './msSignIn.ts';

const MAIN: MsAccountInfo = { homeAccountId: 'main.tenant', username: 'jana@firma.example', name: 'Jana' };
const CALENDAR: MsAccountInfo = { homeAccountId: 'cal.tenant', username: 'kalender@privat.example' };

const interaction = (code: string, message = code) => new MsAuthFailure('InteractionRequiredAuthError', code, message);

class FakeAdapter implements MsalAdapter {
  accounts: MsAccountInfo[] = [MAIN];
  active: MsAccountInfo | null = null;
  redirectResult: MsTokenResult | null = null;
  silent: (request: MsSilentRequest) => Promise<MsTokenResult> = (request) =>
    Promise.resolve({ accessToken: 'token-' + (request.cacheOnly ? 'cache' : 'frame'), account: request.account });
  readonly calls: string[] = [];
  initialize = () => Promise.resolve();
  handleRedirectPromise = () => Promise.resolve(this.redirectResult);
  getAllAccounts = () => this.accounts;
  setActiveAccount = (account: MsAccountInfo | null) => void (this.active = account);
  getActiveAccount = () => this.active;
  acquireTokenSilent = (request: MsSilentRequest) => {
    this.calls.push('silent:' + (request.cacheOnly ? 'cache' : 'default'));
    return this.silent(request);
  };
  acquireTokenRedirect = vi.fn(() => Promise.resolve());
  loginRedirect = vi.fn(() => Promise.resolve());
  logoutRedirect = vi.fn(() => Promise.resolve());
  clearCache = vi.fn(() => Promise.resolve());
}

let now = 1_800_000_000_000;
let adapter: FakeAdapter;
let created: string[];

function setup(options: { userAgent?: string } = {}): void {
  created = [];
  setMsSignInDeps({
    create: (clientId) => {
      created.push(clientId);
      return adapter;
    },
    now: () => now,
    online: () => true,
    userAgent: () => options.userAgent ?? 'Mozilla/5.0 (X11; Linux x86_64)',
    log: () => undefined,
    sleep: () => new Promise(() => undefined),
  });
}

beforeEach(() => {
  adapter = new FakeAdapter();
  sessionStorage.clear();
  setSetting('ms-calendar-account', '');
  setup();
});

afterEach(() => setMsSignInDeps());

describe('silent tokens', () => {
  it('tries the cache first, then the default policy; the mobile flag skips the second step', async () => {
    adapter.silent = (request) => (request.cacheOnly ? Promise.reject(interaction('interaction_required')) : Promise.resolve({ accessToken: 'framed', account: MAIN }));
    await initMsal('client', 'common');
    adapter.calls.length = 0;
    expect(await getAccessToken()).toBe('framed');
    expect(adapter.calls).toEqual(['silent:cache', 'silent:default']);

    setup({ userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)' });
    adapter.calls.length = 0;
    await initMsal('client', 'common');
    adapter.calls.length = 0;
    await expect(getAccessToken()).rejects.toBeInstanceOf(AuthRenewalRequiredError);
    expect(adapter.calls).toEqual(['silent:cache']);
  });

  it('throws a failure that needs no interaction at once', async () => {
    await initMsal('client', 'common');
    adapter.calls.length = 0;
    adapter.silent = () => Promise.reject(new MsAuthFailure('ServerError', 'temporarily_unavailable', 'busy'));
    await expect(getAccessToken()).rejects.toThrow('busy');
    expect(adapter.calls).toEqual(['silent:cache']);
    expect(msalRenewNeeded()).toBe(false);
  });

  it('names the missing configuration and the missing account', async () => {
    await expect(getAccessToken()).rejects.toThrow('Anmeldung ist nicht eingerichtet');
    adapter.accounts = [];
    expect(await initMsal('client', 'common')).toBeNull();
    await expect(getAccessToken()).rejects.toThrow('Nicht angemeldet');
  });

  it.each([
    { name: 'AADSTS65001 asks for consent', error: interaction('invalid_grant', 'AADSTS65001: not consented'), kind: ConsentRequiredError },
    { name: 'AADSTS700082 asks to sign in again', error: interaction('invalid_grant', 'AADSTS700082: expired'), kind: AuthRenewalRequiredError },
    { name: 'a plain interaction need asks for consent', error: interaction('interaction_required'), kind: ConsentRequiredError },
  ])('getExtraToken: $name', async ({ error, kind }) => {
    await initMsal('client', 'common');
    adapter.silent = () => Promise.reject(error);
    const failure = await getExtraToken(['Presence.ReadWrite']).catch((err: unknown) => err);
    expect(failure).toBeInstanceOf(kind);
    if (failure instanceof ConsentRequiredError) expect(failure.scopes).toEqual(['Presence.ReadWrite']);
  });
});

describe('start-up and renewal', () => {
  it('an interaction failure within 4 s starts a renewal redirect, but not twice within 2 minutes', async () => {
    adapter.silent = () => Promise.reject(interaction('invalid_grant', 'AADSTS50076: MFA'));
    const events = vi.fn();
    window.addEventListener(MSAL_RENEW_EVENT, events);
    expect(await initMsal('client', 'common')).toEqual(MAIN);
    expect(adapter.acquireTokenRedirect).toHaveBeenCalledWith({ scopes: GRAPH_SCOPES, account: MAIN, loginHint: MAIN.username });
    expect(sessionStorage.getItem(RENEW_AT_KEY)).toBe(String(now));
    expect(msalRenewNeeded()).toBe(false);

    setup();
    adapter.acquireTokenRedirect.mockClear();
    now += 60_000;
    await initMsal('client', 'common');
    expect(adapter.acquireTokenRedirect).not.toHaveBeenCalled();
    expect(msalRenewNeeded()).toBe(true);
    expect(events).toHaveBeenCalledTimes(1);

    // The next silent success clears the flag and says so.
    adapter.silent = (request) => Promise.resolve({ accessToken: 't', account: request.account });
    await getAccessToken();
    expect(msalRenewNeeded()).toBe(false);
    expect(events).toHaveBeenCalledTimes(2);
    window.removeEventListener(MSAL_RENEW_EVENT, events);
  });

  it('two calls with different client ids share the first application', async () => {
    await initMsal('first', 'common');
    await initMsal('second', 'common');
    expect(created).toEqual(['first']);
  });

  it('signIn asks for the first-use scopes and the account choice', async () => {
    await initMsal('client', 'common');
    await signIn();
    expect(adapter.loginRedirect).toHaveBeenCalledWith({
      scopes: GRAPH_SCOPES,
      extraScopesToConsent: ['Files.ReadWrite.AppFolder'],
      prompt: 'select_account',
    });
  });

  it('signOut waits at most for the push step, then signs out', async () => {
    let release: () => void = () => undefined;
    setMsSignInDeps({ create: () => adapter, sleep: () => new Promise((resolve) => (release = resolve)), online: () => false });
    await initMsal('client', 'common');
    const done = signOut(() => new Promise(() => undefined));
    release();
    await done;
    expect(adapter.logoutRedirect).toHaveBeenCalledWith(MAIN);
  });
});

describe('the calendar account', () => {
  it('a return while its sign-in is pending stores it and keeps the main account', async () => {
    adapter.accounts = [MAIN, CALENDAR];
    adapter.redirectResult = { accessToken: 'c', account: CALENDAR };
    sessionStorage.setItem(CALENDAR_PENDING_KEY, String(now - 60_000));
    expect(await initMsal('client', 'common')).toEqual(MAIN);
    expect(readCalendarAccount()).toEqual({ username: CALENDAR.username, homeAccountId: CALENDAR.homeAccountId });
    expect(sessionStorage.getItem(CALENDAR_PENDING_KEY)).toBeNull();
    expect(calendarAccountStatus()).toEqual({ address: CALENDAR.username, needsSignIn: false, failed: false });
    expect(await getCalendarAccountToken()).toBe('token-cache');
  });

  it('a main sign-in with the calendar account forgets the record', async () => {
    setSetting('ms-calendar-account', JSON.stringify({ username: CALENDAR.username, homeAccountId: CALENDAR.homeAccountId }));
    adapter.accounts = [CALENDAR];
    adapter.redirectResult = { accessToken: 'c', account: CALENDAR };
    expect(await initMsal('client', 'common')).toEqual(CALENDAR);
    expect(getSetting('ms-calendar-account')).toBe('');
  });

  it('a record without "@" counts as absent', () => {
    setSetting('ms-calendar-account', JSON.stringify({ username: 'kalender' }));
    expect(readCalendarAccount()).toBeNull();
  });
});
