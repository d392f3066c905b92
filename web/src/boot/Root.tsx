/**
 * The boot component: decides which account is signed in (Exchange, IMAP,
 * Google, Microsoft, in this order), has its services built and shows the
 * main screen, or shows the sign-in screen. In the demo build the demo
 * mailbox takes the place of the sign-in screen.
 *
 * The decision reads only stored records (signInState.ts); the sign-in
 * libraries, the forms and the account discovery load when the sign-in
 * screen needs them, and MSAL only when no other account is stored.
 */
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type FormEvent } from 'react';
import { loadEwsAccount, loadImapAccount, signedOutImapAccount } from '../core/accounts.ts';
import { errorMessage, t } from '../core/i18n.ts';
import { AppConfig, setSetting } from '../core/prefs.ts';
import type { AccountChoice, Services } from '../services/contracts.ts';
import { getWebexToken, signInWebex, webexConfigured, webexConnected } from '../chat/webex/auth.ts';
import { WebexClient } from '../chat/webex/client.ts';
import {
  GOOGLE_CLIENT_SETTING,
  GOOGLE_CLIENT_SUFFIX,
  calendarSignInPending,
  googleClientId,
  microsoftClientId,
  isGoogleClientId,
  loadGoogleAccount,
  readCalendarAccount,
  setGoogleClientId,
  takeGoogleClientIdParam,
} from '../services/signInState.ts';
import type { ImapSignInFormProps } from '../backends/imap/ImapSignInForm.tsx';
import type { EwsSignInFormProps } from '../services/signInForms.tsx';
import { MailApp } from '../mail/MailApp.tsx';
import { lazyView, loadModule } from '../ui/lazyView.tsx';
import { openServices } from './openServices.ts';
import { kindLoaders } from '../services/buildServices.ts';
import type { AddressSignInScreen } from './signInWithAddress.ts';
import { ewsUsable, imapUsable } from './usable.ts';
import './boot.css';

export type RootState =
  | { kind: 'loading' }
  | { kind: 'ready'; services: Services }
  | { kind: 'signedOut' }
  | { kind: 'error'; message: string }
  | { kind: 'unavailable'; message: string };

export const WEBEX_LOGIN_KEY = 'tarvik-mail.webex-login';

const loadImapForm = () => import('../backends/imap/ImapSignInForm.tsx');
const loadEwsForm = () => import('../services/signInForms.tsx');
const loadSignInDav = () => import('../backends/dav/signInDav.ts');
// The demo build shows the demo unless an account is stored: its wiring
// starts loading with the boot component rather than after the decision.
if (AppConfig.demoMode) void kindLoaders.demo().catch(() => undefined);
const ImapSignInForm = lazyView<ImapSignInFormProps>(loadImapForm, 'ImapSignInForm');
const EwsSignInForm = lazyView<EwsSignInFormProps>(loadEwsForm, 'EwsSignInForm');

/** The sign-in flows (MSAL, Google), loaded on their first use. */
function signInFlows(): Promise<typeof import('../services/signIn.ts')> {
  return loadModule(() => import('../services/signIn.ts'));
}

/** The address sign-in with its account discovery, loaded on its first use. */
function addressSignIn(): Promise<typeof import('./signInWithAddress.ts')> {
  return loadModule(() => import('./signInWithAddress.ts'));
}

function ensureMsal(): Promise<void> {
  return signInFlows().then((flows) => flows.ensureMsal());
}

/** Runs `open` after the Microsoft calendar sign-in library had its chance to finish a pending return. */
function withMicrosoftPreparation(open: () => void): void {
  if (calendarSignInPending()) {
    void ensureMsal().then(open, open);
    return;
  }
  if (readCalendarAccount()) void ensureMsal().catch(() => undefined);
  open();
}

function loginParam(): string {
  try {
    return (new URLSearchParams(window.location.search).get('login') ?? '').trim();
  } catch {
    return '';
  }
}

function sessionFlag(key: string, value?: string | null): string | null {
  try {
    if (value === undefined) return sessionStorage.getItem(key);
    if (value === null) sessionStorage.removeItem(key);
    else sessionStorage.setItem(key, value);
  } catch {
    // ignored
  }
  return null;
}

export interface RootProps {
  /** Called once, when the first screen other than "Wird geladen …" was rendered and its effects ran. */
  onFirstScreen?(): void;
  /**
   * Called once, when that screen's elements are in the document, before
   * the frame that paints them and before its effects run: a wait for the
   * painted frame starts here, not one frame later.
   */
  onFirstCommit?(): void;
}

export function Root({ onFirstScreen, onFirstCommit }: RootProps = {}) {
  const [state, setState] = useState<RootState>({ kind: 'loading' });
  const [googleId, setGoogleId] = useState('');
  const started = useRef(false);

  const open = useCallback((choice: AccountChoice) => {
    void openServices(
      choice,
      (services) => setState({ kind: 'ready', services }),
      (message) => setState({ kind: 'unavailable', message }),
    );
  }, []);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void (async () => {
      await takeGoogleClientIdParam();
      const inUse = googleClientId();
      setGoogleId(inUse);
      const ews = ewsUsable() ? loadEwsAccount() : null;
      if (inUse !== '') setGoogleClientId(inUse);
      if (ews) return withMicrosoftPreparation(() => open({ kind: 'ews', account: ews }));
      const imap = imapUsable() ? loadImapAccount() : null;
      if (imap) return withMicrosoftPreparation(() => open({ kind: 'imap', account: imap }));
      const google = inUse !== '' ? loadGoogleAccount() : null;
      if (google) return withMicrosoftPreparation(() => open({ kind: 'google', account: google }));
      try {
        const clientId = microsoftClientId();
        const microsoft = clientId === '' ? null : await (await signInFlows()).initMsal(clientId, AppConfig.tenant);
        if (microsoft) open({ kind: 'microsoft', account: microsoft });
        else if (AppConfig.demoMode) open({ kind: 'demo' });
        else setState({ kind: 'signedOut' });
      } catch (err) {
        setState({ kind: 'error', message: errorMessage(err) });
      }
    })();
  }, [open]);

  const shown = state.kind !== 'loading';
  const committed = useRef(false);
  useLayoutEffect(() => {
    if (!shown || committed.current) return;
    committed.current = true;
    onFirstCommit?.();
  }, [shown, onFirstCommit]);
  // Runs after the effects of the screen below it: the main screen has started by then.
  const reported = useRef(false);
  useEffect(() => {
    if (!shown || reported.current) return;
    reported.current = true;
    onFirstScreen?.();
  }, [shown, onFirstScreen]);

  switch (state.kind) {
    case 'loading':
      return (
        <div className="boot-centred">
          <p>{t('Wird geladen …')}</p>
        </div>
      );
    case 'error':
      return (
        <div className="boot-centred" role="alert">
          <p>{t('Anmeldung fehlgeschlagen: {error}', { error: t(state.message) })}</p>
        </div>
      );
    case 'unavailable':
      return (
        <div className="boot-centred" role="alert">
          <p>{state.message}</p>
        </div>
      );
    case 'ready':
      return <MailApp services={state.services} />;
    case 'signedOut':
      return <SignInScreen googleId={googleId} onGoogleId={setGoogleId} open={open} />;
  }
}

interface SignInScreenProps {
  googleId: string;
  onGoogleId(id: string): void;
  open(choice: AccountChoice): void;
}

type Panel = 'choice' | 'imap' | 'ews';

/** The sign-in screen and its two forms. */
export function SignInScreen({ googleId, onGoogleId, open }: SignInScreenProps) {
  const [panel, setPanel] = useState<Panel>('choice');
  // The calendar side the IMAP form may also connect, loaded with the form.
  const [davSide, setDavSide] = useState<Awaited<ReturnType<typeof loadSignInDav>> | null>(null);
  // The address of the IMAP account signed out last on this device, unless a link brings one.
  const [address, setAddress] = useState(() => loginParam() || (signedOutImapAccount()?.email ?? ''));
  const [detecting, setDetecting] = useState(false);
  const [addressError, setAddressError] = useState('');
  const [googleError, setGoogleError] = useState('');
  const [clientIdInput, setClientIdInput] = useState('');
  const [webexBusy, setWebexBusy] = useState(false);
  const addressId = useId();
  const clientId = useId();
  const googleIdRef = useRef(googleId);
  googleIdRef.current = googleId;
  const webexChecked = useRef(false);

  const adoptGoogleClientId = useCallback(
    (id: string) => {
      googleIdRef.current = id;
      onGoogleId(id);
      setGoogleClientId(id);
    },
    [onGoogleId],
  );

  const startGoogle = useCallback(async () => {
    setGoogleError('');
    try {
      const account = await (await signInFlows()).signInGoogle();
      open({ kind: 'google', account });
    } catch (err) {
      setGoogleError(errorMessage(err));
    }
  }, [open]);

  // The form's chunk is loaded first, so a failure shows as an error on this screen.
  const showPanel = useCallback((form: 'imap' | 'ews') => {
    const loads: Promise<unknown>[] = [loadModule<unknown>(form === 'imap' ? loadImapForm : loadEwsForm)];
    if (form === 'imap') loads.push(loadModule(loadSignInDav).then(setDavSide, () => undefined));
    Promise.all(loads).then(
      () => setPanel(form),
      (err: unknown) => setAddressError(errorMessage(err)),
    );
  }, []);

  const startMicrosoft = useCallback(async (hint?: string) => {
    try {
      await (await signInFlows()).signIn(hint);
    } catch (err) {
      setAddressError(errorMessage(err));
    }
  }, []);

  const screen: AddressSignInScreen = {
    setAddressError,
    setDetecting,
    openImapForm: () => showPanel('imap'),
    openEwsForm: () => showPanel('ews'),
    googleClientId: () => googleIdRef.current,
    adoptGoogleClientId,
    signInGoogle: startGoogle,
    signInMicrosoft: (hint) => startMicrosoft(hint),
  };
  const screenRef = useRef(screen);
  screenRef.current = screen;

  useEffect(() => {
    if (webexChecked.current) return;
    webexChecked.current = true;
    if (sessionFlag(WEBEX_LOGIN_KEY) === null || !webexConnected()) return;
    sessionFlag(WEBEX_LOGIN_KEY, null);
    setWebexBusy(true);
    void (async () => {
      try {
        const profile = await new WebexClient(getWebexToken).me();
        const first = profile.emails[0];
        if (!first) {
          setAddressError(t('Webex hat keine E-Mail-Adresse geliefert. Bitte Adresse manuell eingeben.'));
          return;
        }
        setAddress(first);
        const { signInWithAddress } = await addressSignIn();
        await signInWithAddress(first, screenRef.current);
      } catch (err) {
        setAddressError(errorMessage(err));
      } finally {
        setWebexBusy(false);
      }
    })();
  }, []);

  const submitAddress = (event: FormEvent) => {
    event.preventDefault();
    addressSignIn().then(
      ({ signInWithAddress }) => signInWithAddress(address, screen),
      (err: unknown) => setAddressError(errorMessage(err)),
    );
  };

  const submitClientId = (event: FormEvent) => {
    event.preventDefault();
    if (!isGoogleClientId(clientIdInput)) {
      setGoogleError(t('Das ist keine gültige Google-Client-ID. Sie endet auf „{suffix}“.', { suffix: GOOGLE_CLIENT_SUFFIX }));
      return;
    }
    const id = clientIdInput.trim();
    setSetting(GOOGLE_CLIENT_SETTING, id);
    setClientIdInput('');
    setGoogleError('');
    adoptGoogleClientId(id);
  };

  const startWebex = () => {
    sessionFlag(WEBEX_LOGIN_KEY, '1');
    setWebexBusy(true);
    signInWebex().then(
      () => setWebexBusy(false),
      (err: unknown) => {
        setWebexBusy(false);
        setAddressError(errorMessage(err));
      },
    );
  };

  const withImap = imapUsable();
  const withEws = ewsUsable();
  const withWebex = webexConfigured();

  if (panel === 'imap') {
    return (
      <main className="signin">
        <h1>{t('Anderes Postfach (IMAP)')}</h1>
        <p className="signin-muted">{t('Für Postfächer bei den üblichen Mail-Anbietern und mit eigener Domain.')}</p>
        <ImapSignInForm
          gatewayUrl={AppConfig.gatewayUrl}
          initialEmail={address.trim()}
          onDone={(record) => open({ kind: 'imap', account: record })}
          onCancel={() => setPanel('choice')}
          {...(davSide ? { guides: davSide.signInGuides, dav: davSide.signInDav } : {})}
        />
      </main>
    );
  }
  if (panel === 'ews') {
    return (
      <main className="signin">
        <h1>{t('Exchange im eigenen Haus / grommunio')}</h1>
        <p className="signin-muted">
          {t(
            'Exchange Server 2016, 2019 und Subscription Edition im eigenen Rechenzentrum sowie grommunio – Mail, Kalender und Kontakte. Microsoft 365 bitte über „Mit Microsoft anmelden“.',
          )}
        </p>
        <EwsSignInForm
          initialEmail={address.trim()}
          onDone={(record) => open({ kind: 'ews', account: record })}
          onCancel={() => setPanel('choice')}
        />
      </main>
    );
  }

  const kinds = [t('Microsoft 365, Exchange Online und private Microsoft-Konten')];
  if (googleId !== '') kinds.push(t('Gmail und Google Workspace'));
  if (withImap) kinds.push(t('gängige IMAP-Postfächer, auch mit eigener Domain'));
  if (withEws) kinds.push(t('Exchange Server im eigenen Haus und grommunio'));

  return (
    <main className="signin">
      <img src="/icon.svg" width={56} height={56} alt="" />
      <h1>Quorvel.app</h1>
      <p>{t('Mit Ihrem Postfach anmelden.')}</p>
      <form className="signin-address" onSubmit={submitAddress}>
        <label htmlFor={addressId}>{t('Ihre E-Mail-Adresse')}</label>
        <input
          id={addressId}
          type="email"
          autoComplete="email"
          autoFocus
          required
          placeholder={t('name@firma.de')}
          value={address}
          onChange={(event) => setAddress(event.target.value)}
        />
        <button type="submit" disabled={detecting}>
          {detecting ? t('Wird erkannt …') : t('Weiter')}
        </button>
        {addressError !== '' && (
          <p className="signin-error" role="alert">
            {addressError}
          </p>
        )}
      </form>
      <p className="signin-small">{t('oder direkt:')}</p>
      <div className="signin-buttons">
        <button type="button" onClick={() => void startMicrosoft()}>
          {t('Mit Microsoft anmelden')}
        </button>
        {googleId !== '' && (
          <button type="button" onClick={() => void startGoogle()}>
            {t('Mit Google anmelden')}
          </button>
        )}
        {withImap && (
          <button type="button" onClick={() => showPanel('imap')}>
            {t('Anderes Postfach (IMAP)')}
          </button>
        )}
        {withEws && (
          <button type="button" onClick={() => showPanel('ews')}>
            {t('Exchange im eigenen Haus / grommunio')}
          </button>
        )}
        {withWebex && (
          <button type="button" onClick={startWebex} disabled={webexBusy}>
            {webexBusy ? t('Webex wird verbunden …') : t('Mit Webex anmelden')}
          </button>
        )}
      </div>
      {googleError !== '' && (
        <p className="signin-error" role="alert">
          {googleError}
        </p>
      )}
      <details className="signin-company">
        <summary>{t('Google Workspace mit eigener Client-ID der Firma')}</summary>
        <p className="signin-muted">
          {t(
            'Hat Ihre Firma eine eigene Google-Anmeldung eingerichtet, tragen Sie hier deren Client-ID ein. Sie erhalten sie von Ihrer IT.',
          )}
        </p>
        <form onSubmit={submitClientId}>
          <label htmlFor={clientId}>{t('Client-ID')}</label>
          <input
            id={clientId}
            value={clientIdInput}
            placeholder={'123456789012-abc' + GOOGLE_CLIENT_SUFFIX}
            onChange={(event) => setClientIdInput(event.target.value)}
          />
          <button type="submit" disabled={clientIdInput.trim() === ''}>
            {t('Übernehmen')}
          </button>
        </form>
      </details>
      <p className="signin-small">{kinds.join(' · ')}</p>
    </main>
  );
}
