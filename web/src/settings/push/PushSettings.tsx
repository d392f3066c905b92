/**
 * The settings block "Push-Benachrichtigungen auf diesem Gerät": what this
 * device can do, the mail row of the Microsoft 365 mailbox, the Webex row
 * once Webex is connected, and the facts users ask about. It reads the
 * records on every "quorvel:push-changed" and on window focus, so a change
 * made by the maintenance or another tab shows at once.
 */
import { useCallback, useEffect, useState } from 'react';
import { openContextMenu } from '../../ui/contextMenu.tsx';
import { tell } from '../../ui/dialogs.tsx';
import { isIOS } from '../../core/accounts.ts';
import { t, uiLocale } from '../../core/i18n.ts';
import { Block, Note } from '../../ui/controls.tsx';
import { pushServerConfig } from '../../services/push/gateway.ts';
import { disableMailPush, enableMailPush } from '../../services/push/mailPush.ts';
import { maintainPush, pushOverview, sendTestPush, type PushOverview } from '../../services/push/maintain.ts';
import { PUSH_EVENT, type PushSubscriptionEntry } from '../../services/push/store.ts';
import { disableWebexPush, enableWebexPush } from '../../services/push/webexPush.ts';

export interface PushSettingsProps {
  /** The main account's kind ("graph" is Microsoft 365, "mock" the demo). */
  kind: string;
  address: string;
  mailNotify: string;
  webexConnected: boolean;
}

function shortDate(ms: number): string {
  return new Date(ms).toLocaleString(uiLocale, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

/** The state line of the mail row. */
export function mailStateLine(mail: NonNullable<PushOverview['mail']>, mailNotify: string, now: number): string {
  if (mail.here) {
    const valid = (s: PushSubscriptionEntry) => s.exp * 1000 > now;
    const rich = mail.subs.find((s) => s.rich && valid(s));
    const plain = mail.subs.find((s) => !s.rich && valid(s));
    let line = rich
      ? t('Mit Absender und Betreff · gültig bis {date}', { date: shortDate(rich.exp * 1000) })
      : plain
        ? t('Nur „Neue E-Mail“ (ohne Absender und Betreff) · gültig bis {date}', { date: shortDate(plain.exp * 1000) })
        : t('Abgelaufen – wird beim nächsten Öffnen der App erneuert');
    if (mail.renewedAt !== undefined) line += ' · ' + t('erneuert {date}', { date: shortDate(mail.renewedAt) });
    if (mail.richError) line += ' ' + t('Microsoft liefert für dieses Postfach keine Absender/Betreffe ({text}).', { text: mail.richError });
    return line;
  }
  if (mail.elsewhere) return t('Auf einem anderen Gerät eingeschaltet – hier aus.');
  if (mailNotify === 'off') return t('„Bei neuen Mails“ steht auf „Keine Meldungen“ – dort zuerst umstellen.');
  return t('Aus');
}

const FACTS = [
  'IMAP- und Google-Postfächer sowie geteilte Postfächer bekommen keine Push-Benachrichtigungen.',
  'Auf dem iPhone und iPad gibt es sie nur in der installierten App ab iOS 16.4 – nach einer Neuinstallation bitte noch einmal einschalten.',
  'Ton und Sperrbildschirm stellen Sie auf Android in den Android-Einstellungen ein.',
  'Microsoft verschlüsselt Absender und Betreff für Ihre Geräte; der Server sieht nur, dass ein Postfach neue Mail hat (bei Webex die Absenderadresse).',
  'Läuft die App nicht mindestens einmal am Tag, zeigen die Meldungen höchstens 7 Tage lang nur noch „Neue E-Mail“.',
];

export function PushSettings({ kind, address, mailNotify, webexConnected }: PushSettingsProps) {
  const mailAddress = kind === 'graph' || kind === 'mock' ? address : null;
  const [overview, setOverview] = useState(() => pushOverview(mailAddress, webexConnected));
  const [server, setServer] = useState<boolean | undefined>();
  const [busy, setBusy] = useState<'mail' | 'webex' | undefined>();
  const refresh = useCallback(() => setOverview(pushOverview(mailAddress, webexConnected)), [mailAddress, webexConnected]);

  useEffect(() => {
    void pushServerConfig().then((config) => setServer(config.enabled));
    window.addEventListener(PUSH_EVENT, refresh);
    window.addEventListener('focus', refresh);
    return () => {
      window.removeEventListener(PUSH_EVENT, refresh);
      window.removeEventListener('focus', refresh);
    };
  }, [refresh]);

  const run = async (which: 'mail' | 'webex', work: () => Promise<void>, done: string) => {
    setBusy(which);
    try {
      await work();
      await tell({ title: t('Push-Benachrichtigungen'), message: done });
    } catch (err) {
      await tell({ title: t('Push-Benachrichtigungen'), message: err instanceof Error ? err.message : String(err) });
    } finally {
      setBusy(undefined);
      refresh();
    }
  };

  const { env } = overview;
  const title = t('Push-Benachrichtigungen auf diesem Gerät');
  if (env === 'desktop') {
    return (
      <Block title={title}>
        <Note>
          {t('Am Computer meldet die App neue Mails und Nachrichten selbst, solange sie läuft – auch aus dem Infobereich. Push-Benachrichtigungen braucht es nur auf Handy und Tablet: dort in der installierten App einschalten.')}
        </Note>
        {overview.mail && (overview.mail.elsewhere || overview.mail.here) && (
          <Note>
            {t('Für {address} sind Push-Benachrichtigungen auf einem anderen Gerät eingeschaltet. Diese App hält sie aktuell, solange sie läuft.', { address: overview.mail.address })}{' '}
            {mailStateLine({ ...overview.mail, here: true }, mailNotify, Date.now())}
          </Note>
        )}
      </Block>
    );
  }
  if (env === 'ios-browser') {
    return (
      <Block title={title}>
        <Note>{t('Auf dem iPhone und iPad kommen Push-Benachrichtigungen nur in der installierten App (ab iOS 16.4). So geht es:')}</Note>
        <ol>
          <li>{t('In Safari unten (iPad: oben) auf „Teilen“ tippen.')}</li>
          <li>{t('„Zum Home-Bildschirm“ wählen (ggf. nach unten blättern) und „Hinzufügen“ tippen.')}</li>
          <li>{t('Quorvel.app vom Home-Bildschirm öffnen und hier die Push-Benachrichtigungen einschalten.')}</li>
        </ol>
      </Block>
    );
  }
  if (env === 'ios-old' || env === 'unsupported') {
    return (
      <Block title={title}>
        <Note>
          {env === 'ios-old'
            ? t('Push-Benachrichtigungen gibt es auf dem iPhone ab iOS 16.4. Bitte iOS unter Einstellungen › Allgemein › Softwareupdate aktualisieren.')
            : t('Dieser Browser kann keine Push-Benachrichtigungen empfangen. Die App meldet neue Mails, solange sie geöffnet ist.')}
        </Note>
      </Block>
    );
  }

  const denied = env === 'denied';
  const mail = overview.mail;
  const rowMenu = (event: React.MouseEvent<HTMLButtonElement>, which: 'mail' | 'webex', on: boolean, toggle: () => void) =>
    openContextMenu(
      [
        { id: 'test', label: t('Test-Benachrichtigung senden'), run: () => void test(which) },
        { id: 'renew', label: t('Jetzt erneuern'), run: () => void run(which, () => maintainPush(mailAddress, webexConnected), t('Erneuert.')) },
        '---',
        { id: 'toggle', label: on ? t('Auf diesem Gerät ausschalten') : t('Auf diesem Gerät einschalten'), run: toggle },
      ],
      event.currentTarget,
    );
  const test = (which: 'mail' | 'webex') =>
    run(which, () => sendTestPush(which === 'mail' ? { kind: 'mail', address: mail!.address } : { kind: 'webex' }), t('Gesendet – die Benachrichtigung erscheint in wenigen Sekunden.'));
  const toggleMail = () =>
    mail &&
    void run(
      'mail',
      () => (mail.here ? disableMailPush(mail.address) : enableMailPush(mail.address)),
      mail.here ? t('Ausgeschaltet.') : t('Eingeschaltet. Mit „Test-Benachrichtigung senden“ prüfen Sie, ob alles ankommt.'),
    );
  const webexOn = overview.webex?.here === true;
  const toggleWebex = () =>
    void run('webex', () => (webexOn ? disableWebexPush() : enableWebexPush()), webexOn ? t('Ausgeschaltet.') : t('Eingeschaltet. Mit „Test-Benachrichtigung senden“ prüfen Sie, ob alles ankommt.'));

  return (
    <Block title={title}>
      <Note>
        {t('Meldet neue E-Mails und Webex-Nachrichten auch, wenn die App geschlossen ist. Wichtiges kommt mit Ton, alles andere gesammelt und leise – wie unter „Bei neuen Mails“ eingestellt.')}
      </Note>
      {denied && (
        <Note>
          {isIOS()
            ? t('Benachrichtigungen sind für diese App nicht erlaubt. Einschalten unter Einstellungen › Mitteilungen › Quorvel.')
            : t('Benachrichtigungen sind für Quorvel.app blockiert. Erlauben: im Browser über das Schloss-Symbol neben der Adresse bzw. auf Android: App-Symbol lange drücken › App-Info › Benachrichtigungen.')}
        </Note>
      )}
      {server === false && <Note>{t('Push-Benachrichtigungen sind auf dem Server noch nicht eingerichtet. Sobald das geschehen ist, lassen sie sich hier einschalten.')}</Note>}
      {mail ? (
        <div className="settings-row push-row">
          <label>
            <input
              type="checkbox"
              checked={mail.here}
              disabled={busy !== undefined || server !== true || denied || (mailNotify === 'off' && !mail.here)}
              onChange={toggleMail}
            />{' '}
            {t('Neue E-Mails an {address}', { address: mail.address })}
          </label>
          <span className="push-state">{busy === 'mail' ? t('Einen Moment …') : mailStateLine(mail, mailNotify, Date.now())}</span>
          {mail.here && (
            <button type="button" disabled={busy !== undefined} onClick={() => void test('mail')}>
              {t('Test-Benachrichtigung senden')}
            </button>
          )}
          <button type="button" aria-label={t('Weitere Aktionen')} onClick={(event) => rowMenu(event, 'mail', mail.here, toggleMail)}>
            ⋯
          </button>
        </div>
      ) : (
        <Note>
          {t('Ihr Postfach meldet sich nicht per Push: IMAP-Postfächer (z. B. GMX, WEB.DE, T-Online) und Google kann der Server nicht dauerhaft beobachten. Die App meldet sie, solange sie geöffnet ist.')}
        </Note>
      )}
      {overview.webex && (
        <div className="settings-row push-row">
          <label>
            <input type="checkbox" checked={webexOn} disabled={busy !== undefined || server !== true || denied} onChange={toggleWebex /* row appears once Webex is connected */} />{' '}
            {t('Neue Webex-Nachrichten')}
          </label>
          <span className="push-state">
            {busy === 'webex' ? t('Einen Moment …') : webexOn ? t('Aktiv · Direktnachrichten und Erwähnungen mit Ton, Gruppen leise') : t('Aus')}
          </span>
          <button type="button" aria-label={t('Weitere Aktionen')} onClick={(event) => rowMenu(event, 'webex', webexOn, toggleWebex)}>
            ⋯
          </button>
        </div>
      )}
      <details className="push-facts">
        <summary>{t('Gut zu wissen')}</summary>
        <ul>
          {FACTS.map((fact) => (
            <li key={fact}>{t(fact)}</li>
          ))}
        </ul>
      </details>
    </Block>
  );
}
