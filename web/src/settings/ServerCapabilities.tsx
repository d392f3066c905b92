/**
 * "Was Ihr Server kann": which groupware features an IMAP server offers
 * through open standards (shared folders and sharing over NAMESPACE and ACL,
 * out-of-office reply and rules over Sieve), so people see why a feature is
 * offered or hidden. Read-only: it asks each mailbox's `sharingInfo` and
 * `sieveExtensions`, and for the connected calendar server (CalDAV) the
 * abilities its stored feature check found. Without a calendar server the
 * calendar features are one row saying so.
 */
import { useCallback, useEffect, useState } from 'react';
import { t, uiLocale } from '../core/i18n.ts';
import { errorText, markText, type TextVars } from '../core/errors.ts';
import type { MailAccount, Services } from '../services/contracts.ts';
import { DAV_EVENT, davAccount, davAccountLabel, refreshDavFeatures, type DavAccount } from '../backends/dav/davAccount.ts';
import { Block, Note } from '../ui/controls.tsx';

export type CapabilityState = 'yes' | 'no' | 'unknown';

export interface CapabilityRow {
  id: string;
  label: string;
  state: CapabilityState;
  detail: string;
}

export interface SharingAnswer {
  acl?: boolean;
  namespaces?: Partial<Record<'personal' | 'other' | 'shared', unknown[]>>;
  folders?: { kind: string; owner: string }[];
}

/** undefined: not answered yet; null: no answer (failure or unsupported). */
export interface CapabilityInput {
  sharing: SharingAnswer | null | undefined;
  sieve: string[] | undefined;
}

type Translate = (text: string, vars?: TextVars) => string;

const STATE_SYMBOL: Readonly<Record<CapabilityState, string>> = { yes: '✓', no: '–', unknown: '?' };
const STATE_WORD: Readonly<Record<CapabilityState, string>> = {
  yes: markText('ja'),
  no: markText('nein'),
  unknown: markText('noch nicht geprüft'),
};

function row(id: string, label: string, state: CapabilityState, present: string, missing: string): CapabilityRow {
  return { id, label, state, detail: state === 'yes' ? present : missing };
}

export function capabilityRows(input: CapabilityInput, translate: Translate = t): CapabilityRow[] {
  const { sharing, sieve } = input;
  const folders = sharing?.folders ?? [];
  const spaces = (kind: 'other' | 'shared') => (sharing?.namespaces?.[kind]?.length ?? 0) > 0;
  const sharedState: CapabilityState =
    sharing === undefined ? 'unknown' : sharing && (folders.length > 0 || spaces('other') || spaces('shared')) ? 'yes' : 'no';
  const owners = new Set(folders.map((f) => f.kind + '\n' + f.owner)).size;
  const sieveState = (name: string): CapabilityState =>
    sieve === undefined ? 'unknown' : sieve.map((e) => e.toLowerCase()).includes(name) ? 'yes' : 'no';
  return [
    row(
      'sharedFolders',
      translate('Geteilte Postfächer und Ordner'),
      sharedState,
      folders.length > 0
        ? translate('{n} Ordner von {owners} Personen bzw. Bereichen – in der Ordnerleiste unter „Freigegeben von …“', { n: folders.length, owners })
        : translate('Möglich (IMAP NAMESPACE) – für Sie ist noch nichts freigegeben'),
      translate('IMAP NAMESPACE (RFC 2342)'),
    ),
    row(
      'shareFolders',
      translate('Eigene Ordner freigeben'),
      sharing === undefined ? 'unknown' : sharing?.acl ? 'yes' : 'no',
      translate('Rechtsklick auf einen Ordner › „Freigeben …“ (Lesen, Lesen und Schreiben, Verwalten)'),
      translate('IMAP ACL (RFC 4314)'),
    ),
    row(
      'vacation',
      translate('Abwesenheitsnotiz auf dem Server'),
      sieveState('vacation'),
      translate('Einstellungen › E-Mail › Abwesenheitsnotiz – läuft auch, wenn die App geschlossen ist'),
      translate('Sieve „vacation“ (RFC 5230)'),
    ),
    row(
      'rules',
      translate('Regeln auf dem Server'),
      sieveState('fileinto'),
      translate('Übernommene Regeln laufen auf dem Server (Sieve)'),
      translate('Sieve „fileinto“ (RFC 5228) über ManageSieve'),
    ),
  ];
}

/** The calendar server's rows from its stored features; without a server the one row that says what is missing. */
export function calendarRows(dav: Pick<DavAccount, 'features'> | null, translate: Translate = t): CapabilityRow[] {
  if (!dav) {
    return [
      {
        id: 'freeBusy',
        label: translate('Kalender: Frei/Gebucht, Räume, Firmenverzeichnis, Freigaben'),
        state: 'no',
        detail: translate('Kein Kalender-Server verbunden – Einstellungen › Kalender › „Firmen-Groupware (EU)“'),
      },
    ];
  }
  const features = dav.features;
  const state = (value: boolean | undefined): CapabilityState => (value === undefined ? 'unknown' : value ? 'yes' : 'no');
  return [
    row('freeBusy', translate('Frei/Gebucht anderer (Terminplanung)'), state(features?.freeBusy), translate('Im Termin › „Terminplanung“'), translate('CalDAV Scheduling (RFC 6638)')),
    row(
      'invites',
      translate('Einladungen verschickt der Server'),
      state(features?.autoSchedule),
      translate('Teilnehmende und Räume bekommen die Einladung vom Kalender-Server'),
      translate('Ohne diese Fähigkeit bekommen Teilnehmende keine Einladung vom Server – bitte selbst Bescheid geben'),
    ),
    row('rooms', translate('Räume und Ressourcen buchen'), state(features?.rooms), translate('Im Termin › „Raum suchen“'), translate('CUTYPE=ROOM/RESOURCE am Server')),
    row(
      'directory',
      translate('Firmen-Adressbuch'),
      state(features?.directory),
      translate('Adressvorschläge beim Schreiben und Kontakte › Suche „Firma“'),
      translate('principal-property-search bzw. CardDAV-Verzeichnis (RFC 3744, RFC 6352)'),
    ),
    row(
      'calendarSharing',
      translate('Kalender freigeben und Kalender anderer öffnen'),
      state(features?.sharing),
      translate('Kalender › Rechtsklick auf den Kalender › „Freigeben …“; „Kalender öffnen“'),
      translate('calendarserver-sharing bzw. Nextcloud-Freigabe'),
    ),
  ];
}

interface CapabilityConnector {
  sharingInfo?(force?: boolean): Promise<SharingAnswer | null>;
  sieveExtensions?(): Promise<string[]>;
}

export function capabilityAccounts(services: Services): MailAccount[] {
  const all = [services.account, ...services.sharedAccounts].filter((a) => a.kind === 'imap' || a.kind === 'mock');
  // Only accounts the engine holds a connector for (a partial engine holds none).
  const known = typeof services.engine.accountIds === 'function' ? services.engine.accountIds() : [];
  return all.filter((a) => known.includes(a.id));
}

async function readAccount(services: Services, account: MailAccount, force: boolean): Promise<CapabilityInput> {
  if (account.kind === 'mock') return { sharing: null, sieve: ['fileinto', 'vacation'] };
  const connector = services.engine.connector(account.id) as unknown as CapabilityConnector;
  const [sharing, sieve] = await Promise.all([
    connector.sharingInfo ? connector.sharingInfo(force).catch(() => null) : Promise.resolve(null),
    connector.sieveExtensions ? connector.sieveExtensions().catch(() => [] as string[]) : Promise.resolve([] as string[]),
  ]);
  return { sharing, sieve };
}

export function ServerCapabilities({ services }: { services: Services }) {
  const accounts = capabilityAccounts(services);
  const [inputs, setInputs] = useState<Record<string, CapabilityInput>>({});
  const [busy, setBusy] = useState(false);
  const [online, setOnline] = useState(() => globalThis.navigator?.onLine !== false);
  const ids = accounts.map((a) => a.id).join('\n');
  const [dav, setDav] = useState<DavAccount | null>(davAccount);

  useEffect(() => {
    const reread = () => setDav(davAccount());
    window.addEventListener(DAV_EVENT, reread);
    return () => window.removeEventListener(DAV_EVENT, reread);
  }, []);

  const read = useCallback(
    async (force: boolean, alive: () => boolean) => {
      for (const account of capabilityAccounts(services)) {
        const input = await readAccount(services, account, force);
        if (alive()) setInputs((now) => ({ ...now, [account.id]: input }));
      }
    },
    [services],
  );

  useEffect(() => {
    const update = () => setOnline(globalThis.navigator?.onLine !== false);
    globalThis.addEventListener?.('online', update);
    globalThis.addEventListener?.('offline', update);
    return () => {
      globalThis.removeEventListener?.('online', update);
      globalThis.removeEventListener?.('offline', update);
    };
  }, []);

  useEffect(() => {
    if (!online) return undefined;
    let alive = true;
    void read(false, () => alive);
    return () => {
      alive = false;
    };
  }, [read, ids, online]);

  if (accounts.length === 0 && !dav) return null;
  const shown = accounts.length > 0 ? accounts : [services.account];
  const again = async () => {
    setBusy(true);
    try {
      await read(true, () => true);
      if (davAccount()?.calendarHome) await refreshDavFeatures({ name: services.account.displayName, address: services.account.address });
    } catch (err) {
      const { text, vars } = errorText(err);
      globalThis.alert?.(t(text, vars));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Block id="was-ihr-server-kann" title={t('Was Ihr Server kann')}>
      {shown.map((account, index) => {
        const input = inputs[account.id] ?? { sharing: undefined, sieve: undefined };
        const mail = account.kind === 'imap' || account.kind === 'mock' ? capabilityRows(input) : [];
        const rows = [...mail, ...(index === 0 ? calendarRows(dav) : [])];
        return (
          <section key={account.id} className="capabilities" data-account={account.id}>
            <h4>
              {account.address}
              {index === 0 && dav ? ' · ' + t('Kalender: {name}', { name: davAccountLabel(dav) }) : ''}
            </h4>
            <ul>
              {rows.map((r) => (
                <li key={r.id} data-capability={r.id} data-state={r.state}>
                  <span aria-hidden="true">{STATE_SYMBOL[r.state]}</span> {r.label}: {t(STATE_WORD[r.state])} – {r.detail}
                </li>
              ))}
            </ul>
          </section>
        );
      })}
      <Note>{t('Exchange-Funktionen über offene Standards – erkannt an Ihrem Mail- und Kalender-Server. Was fehlt, blendet die App aus.')}</Note>
      {dav?.checkedAt !== undefined && <Note>{t('Kalender zuletzt geprüft: {when}', { when: new Intl.DateTimeFormat(uiLocale, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(dav.checkedAt)) })}</Note>}
      <button type="button" onClick={() => void again()} disabled={busy || !online}>
        {busy ? t('Wird geprüft …') : t('Erneut prüfen')}
      </button>
    </Block>
  );
}
