/**
 * The Webex entry of a contact's „Erreichbar über“, shown while Webex is
 * connected: the first three addresses are looked up one after another
 * (webexReach.ts shares and keeps the answers); a found person shows its
 * presence and opens the chat here at that address, or in the Webex app
 * through the app's own link (chat/webex/appLink.ts: on the desktop the
 * shell opens it, on the web build the link's own navigation).
 */
import { useEffect, useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { requestOpenChat } from '../chat/openRequest.ts';
import { presence } from '../chat/presence.ts';
import { openWebexApp, webexAppLink } from '../chat/webex/appLink.ts';
import { getWebexToken } from '../chat/webex/auth.ts';
import { WebexClient } from '../chat/webex/client.ts';
import { isDesktop } from '../shell/transport.ts';
import { webexReach, type ReachPerson } from './webexReach.ts';

type Entry = { state: 'checking' } | { state: 'found'; person: ReachPerson } | { state: 'none' } | { state: 'failed'; error: string };

let client: WebexClient | undefined;
const findPerson = (address: string) => (client ??= new WebexClient(getWebexToken)).findPersonByEmail(address);

export function ContactWebexReach({ addresses, name }: { addresses: string[]; name: string }) {
  const shown = addresses.slice(0, 3);
  const [entries, setEntries] = useState<Record<string, Entry>>({});
  const [appError, setAppError] = useState('');
  const key = shown.join('\n');
  useEffect(() => {
    let live = true;
    setEntries({});
    void (async () => {
      for (const address of shown) {
        if (!live) return;
        setEntries((now) => ({ ...now, [address]: { state: 'checking' } }));
        const entry: Entry = await webexReach(address, findPerson).then(
          (person) => (person ? { state: 'found', person } : { state: 'none' }),
          (err: unknown) => ({ state: 'failed', error: errorMessage(err) }),
        );
        if (live) setEntries((now) => ({ ...now, [address]: entry }));
      }
    })();
    return () => {
      live = false;
    };
  }, [key]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div className="contact-webex">
      <strong>Webex</strong>
      {shown.map((address) => {
        const entry = entries[address];
        if (!entry) return null;
        const label = shown.length > 1 ? <span className="contact-webex-address">{address}: </span> : null;
        if (entry.state === 'checking') return <p key={address}>{label}{t('Wird geprüft …')}</p>;
        if (entry.state === 'none') return <p key={address}>{label}{t('Kein Webex-Konto zu dieser Adresse gefunden')}</p>;
        if (entry.state === 'failed') return <p key={address} role="alert">{label}{entry.error}</p>;
        const status = presence(entry.person.status, entry.person.lastActivity);
        const appLink = webexAppLink(address);
        return (
          <div key={address}>
            <p>
              {label}
              {status ? <span className={'presence-dot presence-' + status.tone} aria-hidden="true" /> : null}
              {status ? status.label : t('Hat ein Webex-Konto')}
            </p>
            <button type="button" className="link-button" onClick={() => requestOpenChat({ email: address, name })}>
              {t('Chat hier öffnen')}
            </button>
            {appLink ? (
              <a
                className="link-button contact-webex-app"
                href={appLink}
                onClick={(event) => {
                  if (!isDesktop()) return;
                  event.preventDefault();
                  setAppError('');
                  openWebexApp(address).catch((err: unknown) =>
                    setAppError(t('Die Webex-App ließ sich nicht öffnen: {error}', { error: errorMessage(err) })),
                  );
                }}
              >
                {t('In Webex-App')} <span aria-hidden="true">↗</span>
              </a>
            ) : null}
          </div>
        );
      })}
      {appError ? <p role="alert">{appError}</p> : null}
    </div>
  );
}
