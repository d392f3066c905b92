/**
 * The connection check of the settings: one read-only check per connected
 * service, run with a time limit and its elapsed time, and the redacted text
 * report for support. The checks only read; each failure stays in its row.
 * Rows exist only for services this build connects (mailboxes, calendar,
 * CRM, telephony, messenger, AI, company policy, gateway); the others appear
 * once they are built.
 *
 * The report leaves the machine (pasted into a support mail), so every
 * detail passes `redactDetail` first: bearer and basic credentials, named
 * secret parameters, user information in addresses and AI keys are masked.
 */
import { countClaudeModels, listAiModels } from '../ai/complete.ts';
import { providerName, savedAiProvider } from '../ai/providers.ts';
import { taskStoreFor } from '../tasks/taskStore.ts';
import { phoneAccount, phoneClient } from '../chat/model/phone.ts';
import { AppConfig } from '../core/prefs.ts';
import { UnsupportedError, errorText, markText } from '../core/errors.ts';
import { t } from '../core/i18n.ts';
import { currentPolicy, policyKnown } from '../core/companyPolicy.ts';
import { ImapConnector } from '../backends/imap/connector.ts';
import {
  FallbackTransport,
  NativeTransport,
  TEXT_ON_GATEWAY,
  diagnoseMailAccount,
  mailTransportDiagnostics,
  resetMailFallback,
} from '../backends/imap/transports.ts';
import { chatAccounts } from '../chat/accounts.ts';
import { cloudTargets } from '../business/cloud/registry.ts';
import { notionConnected, notionWorkspace } from '../business/notion/notion.ts';
import { CHAT_SERVICE_NAMES, createProvider } from '../chat/connect.ts';
import type { Services } from '../services/contracts.ts';
import type { AutomaticRepliesSettings } from '../store/types.ts';

export type CheckStatus = 'ok' | 'fail' | 'skip';
export type RowState = 'idle' | 'running' | CheckStatus;

export interface CheckResult {
  status: CheckStatus;
  detail: string;
  ms: number;
}

export interface ConnectionCheck {
  id: string;
  group: string;
  name: string;
  run(): Promise<CheckResult>;
}

export const CHECK_TIMEOUT_MS = 20_000;
export const STATUS_SYMBOL: Readonly<Record<RowState, string>> = { idle: '–', running: '…', ok: '✓', fail: '✕', skip: '–' };
export const STATUS_LABEL: Readonly<Record<RowState, string>> = {
  idle: markText('Noch nicht geprüft'),
  running: markText('Wird geprüft …'),
  ok: markText('In Ordnung'),
  fail: markText('Fehler'),
  skip: markText('Nicht verfügbar'),
};

const TEXT_TIMEOUT = markText('Keine Antwort innerhalb von {seconds} Sekunden');
const TEXT_CONSENT = markText('Noch nicht freigegeben – wird beim ersten Öffnen der Funktion angefragt');
const TEXT_RENEW = markText('Anmeldung abgelaufen – bitte neu anmelden');
/** A reserved example domain: the checks never ask about a real one. */
const TEST_DOMAIN = 'example.com';

/** A check's answer that the row shows as "not available" rather than as a failure. */
export class CheckSkipped extends Error {
  constructor(readonly detail: string) {
    super(detail);
    this.name = 'CheckSkipped';
  }
}

const ok = (detail: string): CheckResult => ({ status: 'ok', detail, ms: 0 });

/** Maps a failure onto the row's outcome. */
export function checkFailure(err: unknown): { status: CheckStatus; detail: string } {
  if (err instanceof CheckSkipped) return { status: 'skip', detail: err.detail };
  if (err instanceof UnsupportedError) return { status: 'skip', detail: t(STATUS_LABEL.skip) };
  const name = err instanceof Error ? err.name : '';
  if (name === 'ConsentRequiredError') return { status: 'skip', detail: t(TEXT_CONSENT) };
  if (name === 'AuthRenewalRequiredError') return { status: 'fail', detail: t(TEXT_RENEW) };
  const { text, vars } = errorText(err);
  return { status: 'fail', detail: t(text, vars) };
}

/** Runs one check under its time limit; every outcome carries the elapsed time. */
export async function runCheck(
  check: ConnectionCheck,
  options: { timeoutMs?: number; now?: () => number; onLate?: (result: CheckResult) => void } = {},
): Promise<CheckResult> {
  const now = options.now ?? (() => performance.now());
  const timeoutMs = options.timeoutMs ?? CHECK_TIMEOUT_MS;
  const started = now();
  const elapsed = () => Math.round(now() - started);
  let timedOut = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const outcome = check.run().then(
    (result) => ({ ...result, ms: elapsed() }),
    (err: unknown) => ({ ...checkFailure(err), ms: elapsed() }),
  );
  const timeout = new Promise<CheckResult>((resolve) => {
    timer = setTimeout(() => {
      timedOut = true;
      resolve({ status: 'fail', detail: t(TEXT_TIMEOUT, { seconds: Math.round(timeoutMs / 1000) }), ms: elapsed() });
    }, timeoutMs);
  });
  // The request is not cancelled: its late answer may still replace the time-out.
  void outcome.then((result) => timedOut && options.onLate?.(result));
  const first = await Promise.race([outcome, timeout]);
  clearTimeout(timer);
  return first;
}

const REPLY_STATE: Readonly<Record<AutomaticRepliesSettings['status'], string>> = {
  disabled: markText('Ausgeschaltet'),
  alwaysEnabled: markText('Eingeschaltet'),
  scheduled: markText('Geplant'),
  managedElsewhere: markText('Wird in einem anderen Programm verwaltet'),
};

function mailChecks(services: Services): ConnectionCheck[] {
  const group = t('Postfächer');
  const engine = services.engine;
  const accounts = [services.account, ...services.sharedAccounts].filter((a) => engine.accountIds().includes(a.id));
  const checks: ConnectionCheck[] = [];
  for (const account of accounts) {
    const label = account.address || account.displayName;
    checks.push({
      id: 'mail:' + account.id,
      group,
      name: label,
      run: async () => {
        const answer = await engine.checkConnection(account.id);
        return ok(
          answer.inbox
            ? t('{folders} Ordner, Posteingang: {total} Mails, {unread} ungelesen', { folders: answer.folders, ...answer.inbox })
            : t('{folders} Ordner', { folders: answer.folders }),
        );
      },
    });
    const connector = engine.connector(account.id);
    if (account.kind === 'imap' && connector instanceof ImapConnector) {
      checks.push({
        id: 'imapway:' + account.id,
        group,
        name: t('Verbindungsweg ({address})', { address: label }),
        run: () => imapWay(connector),
      });
    }
    if (engine.supportsAutomaticReplies(account.id)) {
      checks.push({
        id: 'oof:' + account.id,
        group,
        name: t('Abwesenheitsnotiz ({address})', { address: label }),
        run: async () => {
          const settings = await engine.getAutomaticReplies(account.id);
          return ok(t('Lesbar – {state}', { state: t(REPLY_STATE[settings.status] ?? REPLY_STATE.disabled) }));
        },
      });
    }
  }
  return checks;
}

async function imapWay(connector: ImapConnector): Promise<CheckResult> {
  const transport = connector.transport;
  if (!(transport instanceof FallbackTransport) && !(transport instanceof NativeTransport)) return ok(t('Über das Gateway (Browser)'));
  const credentials = await connector.mailCredentials();
  const diagnostics = mailTransportDiagnostics(credentials.email);
  if (diagnostics?.active === 'gateway') {
    resetMailFallback(credentials.email);
    throw new CheckSkipped(t(TEXT_ON_GATEWAY, { reason: diagnostics.fallbackReason ?? '' }));
  }
  const diagnosis = await diagnoseMailAccount(credentials);
  const parts = [t('Direkt aus der Desktop-App')];
  if (diagnosis.idle?.active) parts.push(t('Push (IDLE) aktiv'));
  else if (diagnosis.caps.idle === false || diagnosis.idle?.supported === false) parts.push(t('Server ohne Push – Abruf nach Zeitplan'));
  else parts.push(t('Push wird aufgebaut'));
  if (diagnosis.caps.condstore) parts.push('CONDSTORE');
  return ok(parts.join(' · '));
}

function crmChecks(services: Services): ConnectionCheck[] {
  const crm = services.crm;
  if (!crm) return [];
  return (crm.providers ?? [crm]).map((system, index) => ({
    id: 'crm:' + index,
    group: t('CRM und ERP'),
    name: system.label,
    run: async () => {
      if (system.whoAmI) return ok(t('Angemeldet als {name}', { name: await system.whoAmI() }));
      if (system.searchContacts) {
        const hits = await system.searchContacts('a', 1);
        return ok(t('Kontaktsuche funktioniert ({count} Treffer)', { count: hits.length }));
      }
      await system.findContact?.('test@' + TEST_DOMAIN);
      return ok(t('Kontaktsuche funktioniert'));
    },
  }));
}

function phoneChecks(): ConnectionCheck[] {
  const client = phoneClient();
  if (!client) return [];
  const company = phoneAccount()?.company ?? '';
  return [
    {
      id: 'phone',
      group: t('Telefonie'),
      name: 'Telmora iT Caller ID',
      run: async () => {
        const count = (await client.calls()).length;
        return ok(company ? t('{company}: {count} Anrufe gelesen', { company, count }) : t('{count} Anrufe gelesen', { count }));
      },
    },
  ];
}

/** One row per connected further chat service: its own profile. */
function chatChecks(): ConnectionCheck[] {
  return chatAccounts().flatMap((account) => {
    const provider = createProvider(account);
    if (!provider) return [];
    return [
      {
        id: 'chat:' + account.service,
        group: t('Messenger'),
        name: CHAT_SERVICE_NAMES[account.service],
        run: async () => {
          const me = await provider.me();
          return ok(t('Angemeldet als {name}', { name: me.displayName || me.emails[0] || me.id }));
        },
      },
    ];
  });
}

/** One row per connected cloud storage (its top folder), then Notion (its workspace). */
function cloudChecks(): ConnectionCheck[] {
  const group = t('Cloud-Speicher');
  const rows: ConnectionCheck[] = cloudTargets().map(({ id, storage }) => ({
    id: 'cloud:' + id,
    group,
    name: storage.label,
    run: async () => ok(t('{count} Einträge im obersten Ordner', { count: (await storage.list('/')).length })),
  }));
  if (notionConnected()) {
    rows.push({ id: 'notion', group, name: 'Notion', run: async () => ok(t('Arbeitsbereich: {name}', { name: await notionWorkspace() })) });
  }
  return rows;
}

/** The set-up AI provider, when there is one: the models its key may use. */
function aiChecks(): ConnectionCheck[] {
  const id = savedAiProvider();
  if (!id) return [];
  return [
    {
      id: 'ai',
      group: t('KI-Assistent'),
      name: providerName(id),
      run: async () => {
        const count = id === 'claude' ? await countClaudeModels() : (await listAiModels(id)).length;
        return ok(t('{count} Modelle verfügbar', { count }));
      },
    },
  ];
}

/** The checks over what `services` holds, in display order. */
export function buildConnectionChecks(services: Services): ConnectionCheck[] {
  const checks = mailChecks(services);
  const calendarGroup = services.account.kind === 'graph' ? t('Microsoft 365') : t('Kalender und Kontakte');
  checks.push({
    id: 'calendar',
    group: calendarGroup,
    name: t('Kalender ({label})', { label: services.calendarLabel }),
    run: async () => {
      const from = new Date();
      from.setHours(0, 0, 0, 0);
      const to = new Date(from.getTime());
      to.setDate(to.getDate() + 7);
      const events = await services.calendar.listEvents(from.toISOString(), to.toISOString());
      return ok(t('{count} Termine in den nächsten 7 Tagen', { count: events.length }));
    },
  });
  const book = services.remoteContacts;
  if (book) {
    checks.push({
      id: 'contacts',
      group: calendarGroup,
      name: t('Kontakte'),
      run: async () => ok(t('{count} Adressbücher', { count: (await book.listFolders(t('Kontakte'))).length })),
    });
  }
  if (services.account.kind === 'graph') {
    checks.push({
      id: 'todo',
      group: calendarGroup,
      name: 'Microsoft To Do',
      run: async () => ok(t('{count} Aufgaben gelesen', { count: (await taskStoreFor(services.account).store.list()).length })),
    });
  }
  checks.push(...crmChecks(services));
  checks.push(...phoneChecks());
  checks.push(...chatChecks());
  checks.push(...cloudChecks());
  checks.push(...aiChecks());
  checks.push({
    id: 'policy',
    group: t('Firmenrichtlinie'),
    name: t('Firmenrichtlinie'),
    run: async () => {
      const policy = currentPolicy();
      if (policy) return ok(policy.name ? t('Richtlinie von {name} geladen', { name: policy.name }) : t('Richtlinie geladen'));
      throw new CheckSkipped(policyKnown() ? t('Keine Firmenrichtlinie hinterlegt') : t(STATUS_LABEL.idle));
    },
  });
  const gateway = AppConfig.gatewayUrl.replace(/\/+$/, '');
  if (gateway !== '') {
    let host = '';
    try {
      host = new URL(gateway).host;
    } catch {
      host = '';
    }
    checks.push({
      id: 'gateway',
      group: t('Gateway'),
      name: host || t('Gateway'),
      run: async () => {
        const response = await globalThis.fetch(`${gateway}/v1/policy?domain=${TEST_DOMAIN}`, { cache: 'no-store' });
        if (!response.ok) throw new Error(t('Gateway antwortet mit {status}', { status: response.status }));
        return ok(t('Erreichbar (HTTP {status})', { status: response.status }));
      },
    });
  }
  return checks;
}

const SECRET_PARAMETER = /\b(token|access_token|refresh_token|id_token|key|code|secret|password|passwort|session)=([^&\s#;,"']+)/gi;

/** A detail fit for a support mail: credentials and secrets masked, the rest as it was. */
export function redactDetail(detail: string): string {
  return detail
    .replace(/\bBearer\s+[^\s,;"']+/gi, 'Bearer ***')
    .replace(/\bBasic\s+[A-Za-z0-9+/=._~-]+/gi, 'Basic ***')
    .replace(/\b([a-z][a-z0-9+.-]*:\/\/)[^\s/@]+@/gi, '$1***@')
    .replace(SECRET_PARAMETER, (_all, name: string) => `${name}=***`)
    .replace(/\b(sk-ant-[A-Za-z0-9_-]{6})[A-Za-z0-9_-]+/g, '$1***');
}

export interface ReportRow {
  group: string;
  name: string;
  state: RowState;
  result?: CheckResult;
}

export function checkSummary(rows: readonly ReportRow[]): string {
  const count = (status: CheckStatus) => rows.filter((row) => row.result?.status === status).length;
  return t('{ok} in Ordnung, {fail} Fehler, {skip} nicht verfügbar', { ok: count('ok'), fail: count('fail'), skip: count('skip') });
}

export function connectionReport(
  rows: readonly ReportRow[],
  context: { version: string; desktop: boolean; now: Date; locale?: string },
): string {
  const lines = [
    `quorvel.app ${context.version} (${context.desktop ? t('Desktop-App') : t('Browser')}) – ${t('Verbindungen prüfen')}`,
    `${context.now.toLocaleString(context.locale ?? 'de-DE')} – ${checkSummary(rows)}`,
  ];
  const groups = [...new Set(rows.map((row) => row.group))];
  for (const group of groups) {
    lines.push('', `[${group}]`);
    for (const row of rows.filter((r) => r.group === group)) {
      const state = row.result?.status ?? row.state;
      const detail = row.result?.detail ? redactDetail(row.result.detail) : t(STATUS_LABEL[state]);
      const ms = row.result ? ` (${row.result.ms} ms)` : '';
      lines.push(`${STATUS_SYMBOL[state]} ${row.name} – ${detail}${ms}`);
    }
  }
  return lines.join('\n');
}
