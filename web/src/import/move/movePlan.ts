/**
 * The figures and texts of a mailbox move that need no server: the time
 * estimate for the planned folders (two profiles, the browser's being much
 * slower because it may only store a limited number of mails a minute), the
 * free-space check against the new mailbox's quota that gates the start,
 * the cut-over checklist for the provider and the report
 * "umzugsbericht.txt". Pure, so the wizard's steps and the tests share them.
 */
import { markText, t } from '../../core/i18n.ts';
import type { TransferFolder, TransferJob } from '../transfer/plan.ts';
import { providerById, type EuProvider } from './providers.ts';

export const REPORT_FILE = 'umzugsbericht.txt';
/** Bytes counted per message of a folder that reports no size (75 KiB). */
export const UNSIZED_MESSAGE_BYTES = 76_800;

export const ESTIMATE_PROFILES = {
  web: { seconds: [0.55, 1], bytesPerSecond: [2_000_000, 500_000] },
  desktop: { seconds: [0.08, 0.35], bytesPerSecond: [5_000_000, 1_000_000] },
} as const;

export const TEXT_ABOUT_A_MINUTE = markText('etwa 1 Minute');
export const TEXT_MINUTES = markText('{n} Minuten');
export const TEXT_HOURS = markText('{n} Stunden');
export const TEXT_DAYS = markText('{n} Tage');
export const TEXT_TOO_LITTLE_SPACE = markText('Im neuen Postfach sind nur {free} frei – bitte dort mehr Speicher buchen oder weniger Ordner wählen.');
export const TEXT_ENOUGH_SPACE = markText('Genug Platz im neuen Postfach ({free} frei).');
export const TEXT_DRY_RUN_SUMMARY = markText('Probelauf: {copied} Mails würden kopiert, {dup} sind schon da, {skipped} sind keine Mails oder zu groß.');
export const TEXT_REPORT_DRY_RUN = markText('Probelauf – nichts wurde kopiert.');

export interface MoveEstimate {
  messages: number;
  bytes: number;
  /** Some folder had no size: the bytes are a guess ("≈ "). */
  approximate: boolean;
  lowSeconds: number;
  highSeconds: number;
}

/** The estimate over the folders that are not skipped. */
export function estimateMove(folders: readonly TransferFolder[], profile: keyof typeof ESTIMATE_PROFILES): MoveEstimate {
  const { seconds, bytesPerSecond } = ESTIMATE_PROFILES[profile];
  let messages = 0;
  let bytes = 0;
  let approximate = false;
  for (const folder of folders) {
    if (folder.status === 'skipped') continue;
    const total = folder.total ?? 0;
    messages += total;
    if (folder.sizeBytes === undefined) {
      approximate ||= total > 0;
      bytes += total * UNSIZED_MESSAGE_BYTES;
    } else bytes += folder.sizeBytes;
  }
  return {
    messages,
    bytes,
    approximate,
    lowSeconds: messages * seconds[0] + bytes / bytesPerSecond[0],
    highSeconds: messages * seconds[1] + bytes / bytesPerSecond[1],
  };
}

const decimal = (n: number) => String(n).replace('.', ',');

/** A duration in German words: minutes, then hours, then days (one decimal). */
export function durationText(seconds: number): string {
  if (seconds < 90) return t(TEXT_ABOUT_A_MINUTE);
  const minutes = Math.round(seconds / 60);
  if (minutes < 90) return t(TEXT_MINUTES, { n: minutes });
  const hours = Math.round(minutes / 6) / 10;
  if (hours < 36) return t(TEXT_HOURS, { n: decimal(hours) });
  return t(TEXT_DAYS, { n: decimal(Math.round(hours / 2.4) / 10) });
}

/** "low – high", or one text when both read the same. */
export function estimateText(estimate: MoveEstimate): string {
  const low = durationText(estimate.lowSeconds);
  const high = durationText(estimate.highSeconds);
  return low === high ? low : low + ' – ' + high;
}

/** A size for mailboxes: "812 KB", "42 MB", "1,5 GB". */
export function sizeText(bytes: number): string {
  const value = Math.max(0, bytes);
  if (value < 1024 * 1024) return Math.round(value / 1024) + ' KB';
  if (value < 1024 ** 3) return Math.round(value / 1024 ** 2) + ' MB';
  return decimal(Math.round((value / 1024 ** 3) * 10) / 10) + ' GB';
}

/** Whether the estimate fits the quota; the start is offered only when it does. */
export function spaceCheck(quota: { used: number; limit: number }, bytes: number): { fits: boolean; text: string } {
  const free = quota.limit - quota.used;
  const fits = bytes <= free;
  return { fits, text: t(fits ? TEXT_ENOUGH_SPACE : TEXT_TOO_LITTLE_SPACE, { free: sizeText(free) }) };
}

/** The dry run's line: what would be copied, what is there already, what is no mail. */
export function dryRunSummary(job: TransferJob): string {
  const sum = (key: 'copied' | 'duplicates' | 'skipped') => job.folders.reduce((n, f) => n + (f.status === 'skipped' ? 0 : f[key]), 0);
  return t(TEXT_DRY_RUN_SUMMARY, { copied: sum('copied'), dup: sum('duplicates'), skipped: sum('skipped') });
}

export interface ChecklistItem {
  id: string;
  text: string;
}

const OWN_DOMAIN: readonly [string, string][] = [
  ['domain', markText('Domain {domain} beim neuen Anbieter hinzufügen und bestätigen (meist ein TXT-Eintrag).')],
  ['mailboxes', markText('Alle Postfächer und Aliasadressen beim neuen Anbieter anlegen – auch Sammeladressen wie info@ oder rechnung@.')],
  ['ttl', markText('Einen Tag vorher: TTL des MX-Eintrags auf 300 Sekunden senken (dann wirkt die Umstellung schnell).')],
  ['copy', markText('Mails, Kalender und Kontakte mit diesem Assistenten kopieren (die Quelle bleibt unverändert).')],
];
const TEXT_MX = markText('MX-Einträge von {domain} ersetzen durch: {mx}');
const TEXT_MX_HELP = markText('MX-Einträge von {domain} auf die Werte aus der Hilfe von {provider} umstellen.');
const TEXT_SPF = markText('SPF-Eintrag (TXT) anpassen: „v=spf1 {spf} ~all“ – den alten Eintrag von Microsoft oder Google entfernen.');
const TEXT_SPF_HELP = markText('SPF-Eintrag (TXT) laut Anbieter anpassen – den alten Eintrag von Microsoft oder Google entfernen.');
const OWN_DOMAIN_END: readonly [string, string][] = [
  ['dkim', markText('DKIM beim neuen Anbieter einschalten und den angezeigten DNS-Eintrag setzen; DMARC-Eintrag prüfen.')],
  ['autodiscover', markText('Alte Einträge „autodiscover“ (Microsoft) bzw. Google-Bestätigungen erst nach der Frist entfernen.')],
  ['delta', markText('Am Tag nach der Umstellung den Umzug noch einmal starten – nur Mails, die inzwischen noch im alten Postfach ankamen, werden kopiert.')],
  ['devices', markText('Handys und andere Programme auf das neue Postfach umstellen; in Quorvel.app das neue Konto hinzufügen.')],
  ['keep', markText('Das alte Postfach noch {days} Tage behalten und nichts darin löschen – erst danach kündigen.')],
];
const NEW_ADDRESS: readonly [string, string][] = [
  ['newaddress', markText('{provider} vergibt eine neue Adresse – es gibt keine Domain umzustellen.')],
  ['forward', markText('Im bisherigen Postfach eine Weiterleitung an die neue Adresse einrichten (für die Übergangszeit).')],
  ['tell', markText('Kontakte und wichtige Dienste (Bank, Versicherungen, Shops) über die neue Adresse informieren.')],
  ['delta', markText('Nach einigen Tagen den Umzug noch einmal starten – nur neue Mails werden übertragen.')],
  ['keep', markText('Das alte Postfach noch {days} Tage behalten, nichts darin löschen.')],
];

/** The cut-over steps for a provider, the old address's domain and the keep time in days. */
export function cutoverChecklist(provider: EuProvider, domain: string, days: number): ChecklistItem[] {
  const vars = { domain, days, provider: provider.name, spf: provider.spf ?? '', mx: (provider.mx ?? []).map((m) => m.priority + ' ' + m.host).join(', ') };
  const items = (rows: readonly [string, string][]) => rows.map(([id, text]) => ({ id, text: t(text, vars) }));
  if (!provider.ownDomain) return items(NEW_ADDRESS);
  return [
    ...items(OWN_DOMAIN),
    { id: 'mx', text: t(provider.mx && provider.mx.length > 0 ? TEXT_MX : TEXT_MX_HELP, vars) },
    { id: 'spf', text: t(provider.spf ? TEXT_SPF : TEXT_SPF_HELP, vars) },
    ...items(OWN_DOMAIN_END),
  ];
}

/** The provider of the checklist: the stored one, else the chosen one; the demo shows mailboxorg's. */
export function checklistProvider(storedId: string | undefined, chosenId: string, demo: boolean): EuProvider {
  return providerById(demo ? 'mailboxorg' : (storedId ?? chosenId));
}

function when(iso: string | undefined): string {
  if (!iso) return '–';
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return '–';
  return at.toLocaleString('de-DE', { dateStyle: 'medium', timeStyle: 'short' });
}

function folderLine(folder: TransferFolder): string[] {
  const path = folder.sourcePath.join(' / ');
  if (folder.status === 'skipped') return [path + ': ' + t(markText('übersprungen')) + ' (' + t(folder.skipReason ?? '') + ')'];
  let line = path + ': ' + t(markText('{copied} kopiert, {dup} vorhanden, {skipped} übersprungen, {failed} Fehler'), {
    copied: folder.copied,
    dup: folder.duplicates,
    skipped: folder.skipped,
    failed: folder.failed,
  });
  if (folder.verified !== undefined) line += ' · ' + t(markText('Gegenprobe {found} von {total} im Ziel'), { found: folder.verified, total: folder.withMessageId ?? 0 });
  return [line, ...folder.errors.slice(0, 10).map((e) => '  – ' + e.reason)];
}

/** The text of "umzugsbericht.txt". */
export function moveReport(job: TransferJob, source: string, target: string): string {
  const sum = (key: 'copied' | 'duplicates' | 'skipped' | 'failed') => job.folders.reduce((n, f) => n + f[key], 0);
  const lines = [
    t(markText('Umzugsbericht quorvel.app')),
    t(markText('Von: {source}'), { source }),
    t(markText('Nach: {target}'), { target }),
    t(markText('Beginn: {at}'), { at: when(job.startedAt) }),
    t(markText('Ende: {at}'), { at: when(job.finishedAt) }),
    ...(job.dryRun ? [t(TEXT_REPORT_DRY_RUN)] : []),
    '',
    t(markText('Kopiert: {n}'), { n: sum('copied') }),
    t(markText('Schon vorhanden (nicht doppelt kopiert): {n}'), { n: sum('duplicates') }),
    t(markText('Übersprungen (keine Mail oder zu groß): {n}'), { n: sum('skipped') }),
    t(markText('Fehler: {n}'), { n: sum('failed') }),
    '',
    ...job.folders.flatMap(folderLine),
  ];
  return lines.join('\n').replace(/\n{3,}/g, '\n\n') + '\n';
}
