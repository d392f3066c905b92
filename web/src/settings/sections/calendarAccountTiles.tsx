/**
 * The cards of "Kalender und Kontakte verbinden" that are not CalDAV: the
 * Microsoft 365 calendar (the mailbox's own, or a second Microsoft account
 * only for calendar and contacts), Google Calendar read through its secret
 * iCal address, and Webex meetings as a calendar. Each card shows its state
 * and its actions; sign-ins leave the page, so they ask first. The Microsoft
 * sign-in code loads only when the card needs it.
 */
import { useEffect, useState } from 'react';
import { CALENDAR_ACCOUNT_EVENT } from '../../backends/graph/msSignIn.ts';
import {
  ICS_CHANGED_EVENT,
  ICS_COLORS,
  icsSubscriptionList,
  newIcsSubscriptionId,
  normalizeIcsUrl,
  saveIcsSubscriptions,
} from '../../calendar/model/icsSubscriptions.ts';
import { signInWebex, signOutWebex, webexConfigured, webexConnected } from '../../chat/webex/auth.ts';
import { markText, withText } from '../../core/errors.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { AppConfig, setSetting, getSetting } from '../../core/prefs.ts';
import type { Services } from '../../services/contracts.ts';
import { enabledMeetingServices } from '../../services/meetings.ts';
import { microsoftConfigured } from '../../services/signInState.ts';
import { ask } from '../../ui/dialogs.tsx';
import { Note } from '../../ui/controls.tsx';
import { useCardMenu } from './cardMenu.ts';

export type CardState = 'own' | 'connected' | 'signin' | 'available';
type Outcome = { ok: boolean; text: string } | null;

const TEXT_NOT_GOOGLE = markText(
  'Das ist keine Adresse eines Google-Kalenders. Sie beginnt mit „https://calendar.google.com/calendar/ical/“ und endet auf „.ics“.',
);
const TEXT_ALREADY = markText('Dieser Kalender ist schon eingebunden.');
const GOOGLE_HELP = 'https://support.google.com/calendar/answer/37648';
const GOOGLE_EXAMPLE = 'https://calendar.google.com/calendar/ical/name%40gmail.com/private-0123456789abcdef/basic.ics';

/** A Google Calendar secret iCal address (webcal and webcals count as https). */
export function isGoogleIcalAddress(text: string): boolean {
  const url = text.trim().replace(/^webcals?:\/\//i, 'https://');
  return /^https:\/\/(calendar|www)\.google\.com\/calendar\/ical\/[^?#]+\.ics$/i.test(url);
}

export function googleSubscriptionCount(): number {
  return icsSubscriptionList().filter((entry) => isGoogleIcalAddress(entry.url)).length;
}

/** Adds a Google secret address as a read-only subscription; throws with the user's text. */
export function addGoogleSubscription(text: string): void {
  if (!isGoogleIcalAddress(text)) throw withText(new Error(''), TEXT_NOT_GOOGLE);
  const url = normalizeIcsUrl(text);
  const list = icsSubscriptionList();
  if (list.some((entry) => entry.url === url)) throw withText(new Error(''), TEXT_ALREADY);
  saveIcsSubscriptions([
    ...list,
    { id: newIcsSubscriptionId(), name: 'Google Kalender', url, color: ICS_COLORS[list.length % ICS_COLORS.length]!, enabled: true },
  ]);
}

interface MsStatus {
  address: string | null;
  needsSignIn: boolean;
}

/** The Microsoft card's state: own for a Microsoft 365 mailbox, else the separate calendar account's, else available when sign-in is set up. */
export function microsoftCardState(accountKind: string, status: MsStatus | null, configured: boolean): CardState | null {
  if (accountKind === 'graph') return 'own';
  if (status?.address) return status.needsSignIn ? 'signin' : 'connected';
  return configured ? 'available' : null;
}

async function confirmRedirect(name: string): Promise<boolean> {
  return ask({
    title: t('Weiter zur Anmeldung'),
    message: t('Sie werden zur Anmeldung bei {name} weitergeleitet und kommen danach hierher zurück. Noch nicht mit „OK“ gespeicherte Änderungen in den Einstellungen gehen dabei verloren.', { name }),
    confirmLabel: t('Weiter zur Anmeldung'),
  });
}

function Card({ id, name, state, status, detail, children }: { id: string; name: string; state: CardState; status: string; detail?: string; children?: React.ReactNode }) {
  const mark = state === 'own' || state === 'connected' ? '✓ ' : state === 'signin' ? '⚠ ' : '';
  const menu = useCardMenu<HTMLDivElement>();
  return (
    <div className="connect-card" role="group" aria-label={name} data-tile={id} data-state={state} {...menu}>
      <span className="connect-badge" aria-hidden="true">
        {name.slice(0, 1).toUpperCase()}
      </span>
      <strong>{name}</strong>
      <p>{mark + status}</p>
      {detail && <Note>{detail}</Note>}
      {children}
    </div>
  );
}

/** „Trennen“ on a card: asks first, then does what the card's disconnect means. */
function DisconnectButton({ run, title, message, confirmLabel, onConfirmed }: { run(work: () => Promise<void>): void; title: string; message: string; confirmLabel: string; onConfirmed(): Promise<void> | void }) {
  return (
    <button type="button" data-card-action="disconnect" onClick={() => run(async () => void ((await ask({ title, message, confirmLabel, danger: true })) && (await onConfirmed())))}>
      {t('Trennen')}
    </button>
  );
}

/** A group, not a form: it sits inside the settings dialog's form, whose Enter and submit save the dialog. */
function GoogleForm({ onDone }: { onDone: (outcome: Outcome) => void }) {
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const submit = () => {
    if (text.trim() === '') return;
    try {
      addGoogleSubscription(text);
      onDone({ ok: true, text: t('✓ Google Kalender eingebunden – die Termine erscheinen im Kalender (nur lesen, Abgleich alle paar Stunden).') });
    } catch (err) {
      setError(errorMessage(err));
    }
  };
  return (
    <div className="connect-form" role="form" aria-label={t('Google Kalender lesend einbinden')}>
      <label>
        {t('Geheime Adresse im iCal-Format (Google Kalender › Einstellungen › Ihr Kalender › „Kalender integrieren“)')}
        <input
          type="url"
          value={text}
          placeholder={GOOGLE_EXAMPLE}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== 'Enter') return;
            event.preventDefault();
            event.stopPropagation();
            submit();
          }}
        />
      </label>
      {error && <p className="settings-error" role="alert">{error}</p>}
      <button type="button" disabled={text.trim() === ''} onClick={submit}>
        {t('Einbinden')}
      </button>
    </div>
  );
}

export function AccountCalendarTiles({ services, onOutcome }: { services: Services; onOutcome: (outcome: Outcome) => void }) {
  const kind = services.account.kind;
  const msConfigured = microsoftConfigured() || AppConfig.demoMode;
  const [ms, setMs] = useState<MsStatus | null>(null);
  const [google, setGoogle] = useState(googleSubscriptionCount);
  const [googleOpen, setGoogleOpen] = useState(false);

  useEffect(() => {
    const rereadGoogle = () => setGoogle(googleSubscriptionCount());
    window.addEventListener(ICS_CHANGED_EVENT, rereadGoogle);
    if (kind === 'graph' || !microsoftConfigured()) return () => window.removeEventListener(ICS_CHANGED_EVENT, rereadGoogle);
    let live = true;
    const rereadMs = () =>
      void import('../../services/signIn.ts').then((signIn) => {
        if (live) setMs(signIn.calendarAccountStatus());
      });
    rereadMs();
    window.addEventListener(CALENDAR_ACCOUNT_EVENT, rereadMs);
    return () => {
      live = false;
      window.removeEventListener(ICS_CHANGED_EVENT, rereadGoogle);
      window.removeEventListener(CALENDAR_ACCOUNT_EVENT, rereadMs);
    };
  }, [kind]);

  const run = (work: () => Promise<void>) => void work().catch((err: unknown) => onOutcome({ ok: false, text: errorMessage(err) }));
  const refresh = () => {
    window.dispatchEvent(new Event(ICS_CHANGED_EVENT));
    onOutcome({ ok: true, text: t('✓ Kalender neu geladen.') });
  };

  const msState = microsoftCardState(kind, ms, msConfigured);
  const googleState: CardState = kind === 'gmail' ? 'own' : google > 0 ? 'connected' : 'available';
  const webexState: CardState | null = webexConfigured() ? (webexConnected() ? 'connected' : 'available') : null;
  // The Webex meetings reach the calendar through the meeting service, when it is switched on.
  const webexListed = enabledMeetingServices().includes('webex');

  const cards: { state: CardState; node: React.ReactNode }[] = [];
  if (msState) {
    const address = msState === 'own' ? services.account.address : ms?.address ?? '';
    cards.push({
      state: msState,
      node: (
        <Card
          key="ms365"
          id="ms365"
          name="Microsoft 365"
          state={msState}
          status={
            msState === 'own'
              ? t('Verbunden über Ihr Konto ({address})', { address })
              : msState === 'signin'
                ? t('Auf diesem Gerät nicht angemeldet ({address})', { address })
                : msState === 'connected'
                  ? t('Verbunden ({address})', { address })
                  : t('Weiteres Microsoft-Konto nur für Kalender und Kontakte')
          }
          detail={
            msState === 'own'
              ? t('Kalender und Kontakte kommen bereits über Ihr Microsoft-365-Postfach – nichts weiter zu tun.')
              : msState === 'signin'
                ? t('Das Konto ist verbunden, auf diesem Gerät aber nicht (mehr) angemeldet. Einmal anmelden – Termine und Kontakte erscheinen danach wieder.')
                : msState === 'connected'
                  ? t('Termine und Kontakte dieses Microsoft-Kontos erscheinen zusätzlich (lesen und schreiben). Ihr Postfach bleibt, wie es ist.')
                  : undefined
          }
        >
          {(msState === 'available' || msState === 'signin') && (
            <button
              type="button"
              data-card-action={msState === 'signin' ? 'signin' : 'connect'}
              onClick={() =>
                run(async () => {
                  if (!(await confirmRedirect('Microsoft'))) return;
                  const signIn = await import('../../services/signIn.ts');
                  await signIn.signInCalendarAccount(msState === 'signin' ? address : undefined);
                })
              }
            >
              {msState === 'signin' ? t('Auf diesem Gerät anmelden') : t('Mit Microsoft anmelden')}
            </button>
          )}
          {(msState === 'own' || msState === 'connected') && (
            <button type="button" data-card-action="sync" onClick={refresh}>
              {t('Jetzt abgleichen')}
            </button>
          )}
          {(msState === 'connected' || msState === 'signin') && (
            <DisconnectButton
              run={run}
              title={t('Microsoft-Konto trennen?')}
              message={t('Termine und Kontakte von {address} erscheinen dann nicht mehr in der App. Im Microsoft-Konto selbst bleibt alles erhalten. Die App lädt danach neu.', { address })}
              confirmLabel={t('Trennen')}
              onConfirmed={async () => {
                const signIn = await import('../../services/signIn.ts');
                await signIn.disconnectCalendarAccount();
                if (getSetting('calendar-target') === 'account') setSetting('calendar-target', '');
                window.location.reload();
              }}
            />
          )}
        </Card>
      ),
    });
  }
  cards.push({
    state: googleState,
    node: (
      <Card
        key="google"
        id="google"
        name="Google"
        state={googleState}
        status={
          googleState === 'own'
            ? t('Verbunden über Ihr Konto ({address})', { address: services.account.address })
            : googleState === 'connected'
              ? t('{count} Google-Kalender lesend eingebunden', { count: google })
              : t('Google Kalender lesend einbinden')
        }
        detail={
          googleState === 'own'
            ? google > 0
              ? t('Ihre Mails kommen über Google; {count} Google-Kalender sind lesend eingebunden. Termine direkt in Google anlegen und Google-Kontakte folgen in einer späteren Version.', { count: google })
              : t('Ihre Mails kommen über Google. Termine direkt in Google anlegen und Google-Kontakte folgen in einer späteren Version – bis dahin lassen sich Ihre Google-Kalender lesend einbinden.')
            : t('Google erlaubt für Kalender und Kontakte keine App-Passwörter. Lesend geht es über die geheime Adresse Ihres Google-Kalenders; Kontakte lassen sich als Datei übernehmen (Kontakte › Importieren).')
        }
      >
        <button type="button" data-card-action="connect" onClick={() => setGoogleOpen((open) => !open)}>
          {google > 0 ? t('Weiteren Google-Kalender einbinden …') : t('Google Kalender lesend einbinden …')}
        </button>
        {google > 0 && (
          <DisconnectButton
            run={run}
            title={t('Google-Kalender entfernen?')}
            message={t('Die lesend eingebundenen Google-Kalender erscheinen dann nicht mehr. In Google bleibt alles erhalten.')}
            confirmLabel={t('Entfernen')}
            onConfirmed={async () => {
              saveIcsSubscriptions(icsSubscriptionList().filter((entry) => !isGoogleIcalAddress(entry.url)));
            }}
          />
        )}
        <a href={GOOGLE_HELP} target="_blank" rel="noopener noreferrer" data-card-action="help">
          {t('So finden Sie die Adresse')}
        </a>
        {googleOpen && (
          <GoogleForm
            onDone={(outcome) => {
              setGoogleOpen(false);
              onOutcome(outcome);
            }}
          />
        )}
      </Card>
    ),
  });
  if (webexState) {
    cards.push({
      state: webexState,
      node: (
        <Card
          key="webex"
          id="webex"
          name="Webex"
          state={webexState}
          status={
            webexState === 'available'
              ? t('Webex-Meetings im Kalender zeigen')
              : webexListed
                ? t('Verbunden – Ihre Webex-Meetings erscheinen im Kalender')
                : t('Verbunden')
          }
          detail={
            webexState === 'available'
              ? t('Ihre geplanten Webex-Meetings erscheinen als eigener Kalender (ein- und ausblendbar).')
              : webexListed
                ? undefined
                : t('Damit die Meetings im Kalender erscheinen, unten unter „Online-Besprechungen“ Webex einschalten.')
          }
        >
          {webexState === 'available' ? (
            <button type="button" data-card-action="connect" onClick={() => run(async () => void ((await confirmRedirect('Webex')) && (await signInWebex())))}>
              {t('Mit Webex anmelden')}
            </button>
          ) : (
            <>
              <button type="button" data-card-action="sync" onClick={refresh}>
                {t('Jetzt abgleichen')}
              </button>
              <DisconnectButton
                run={run}
                title={t('Webex trennen?')}
                message={t('Webex-Meetings erscheinen dann nicht mehr im Kalender, Webex-Chats nicht mehr im Chat. Die App lädt danach neu.')}
                confirmLabel={t('Trennen')}
                onConfirmed={async () => {
                  await signOutWebex();
                  window.location.reload();
                }}
              />
            </>
          )}
        </Card>
      ),
    });
  }
  // Cards in use first, then the ones to connect, each group in the fixed order.
  const ordered = [...cards.filter((card) => card.state !== 'available'), ...cards.filter((card) => card.state === 'available')];
  return <>{ordered.map((card) => card.node)}</>;
}
