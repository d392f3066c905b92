/**
 * "Was Ihr Server kann": which groupware features an IMAP server offers
 * through open standards (shared folders and sharing over NAMESPACE and ACL,
 * out-of-office reply and rules over Sieve), so people see why a feature is
 * offered or hidden. Read-only: it asks each mailbox's `sharingInfo` and
 * `sieveExtensions`, nothing else. Without a calendar server connected the
 * calendar features are one row saying so.
 */
import { useCallback, useEffect, useState } from 'react';
import { t } from '../core/i18n.ts';
import { errorText, markText, type TextVars } from '../core/errors.ts';
import type { MailAccount, Services } from '../services/contracts.ts';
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
  dav: null;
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

/** Without a calendar server: the one row that says what is missing. */
export function calendarRows(translate: Translate = t): CapabilityRow[] {
  return [
    {
      id: 'freeBusy',
      label: translate('Kalender: Frei/Gebucht, Räume, Firmenverzeichnis, Freigaben'),
      state: 'no',
      detail: translate('Kein Kalender-Server verbunden – Einstellungen › Kalender › „Firmen-Groupware (EU)“'),
    },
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
  if (account.kind === 'mock') return { sharing: null, sieve: ['fileinto', 'vacation'], dav: null };
  const connector = services.engine.connector(account.id) as unknown as CapabilityConnector;
  const [sharing, sieve] = await Promise.all([
    connector.sharingInfo ? connector.sharingInfo(force).catch(() => null) : Promise.resolve(null),
    connector.sieveExtensions ? connector.sieveExtensions().catch(() => [] as string[]) : Promise.resolve([] as string[]),
  ]);
  return { sharing, sieve, dav: null };
}

export function ServerCapabilities({ services }: { services: Services }) {
  const accounts = capabilityAccounts(services);
  const [inputs, setInputs] = useState<Record<string, CapabilityInput>>({});
  const [busy, setBusy] = useState(false);
  const [online, setOnline] = useState(() => globalThis.navigator?.onLine !== false);
  const ids = accounts.map((a) => a.id).join('\n');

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

  if (accounts.length === 0) return null;
  const again = async () => {
    setBusy(true);
    try {
      await read(true, () => true);
    } catch (err) {
      const { text, vars } = errorText(err);
      globalThis.alert?.(t(text, vars));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Block id="was-ihr-server-kann" title={t('Was Ihr Server kann')}>
      {accounts.map((account, index) => {
        const input = inputs[account.id] ?? { sharing: undefined, sieve: undefined, dav: null };
        const rows = [...capabilityRows(input), ...(index === 0 ? calendarRows() : [])];
        return (
          <section key={account.id} className="capabilities" data-account={account.id}>
            <h4>{account.address}</h4>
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
      <button type="button" onClick={() => void again()} disabled={busy || !online}>
        {busy ? t('Wird geprüft …') : t('Erneut prüfen')}
      </button>
    </Block>
  );
}
