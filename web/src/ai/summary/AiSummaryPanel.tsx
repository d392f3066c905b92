/**
 * The summary panel above a mail: bullets and the line of what is expected
 * of the reader, made on request ("Zusammenfassen") or, with automatic
 * summaries on, for long mails and long conversations 900 ms after opening.
 * Each summary is made once per mail or conversation state and language and
 * then served from the account's cache. Encrypted mail never goes out; an
 * automatic run also skips signed mail and the sent, drafts, junk and trash
 * folders. A run, manual or automatic, starts only once the S/MIME check
 * and the attachment names are known, so an encrypted mail is recognised
 * before anything could be sent.
 */
import { useEffect, useRef, useState } from 'react';
import { errorMessage, t, uiLanguage, uiLocale } from '../../core/i18n.ts';
import { getPref } from '../../core/prefs.ts';
import { htmlToText } from '../../core/htmlText.ts';
import type { Services } from '../../services/contracts.ts';
import type { MailMessage } from '../../store/types.ts';
import { protectionOf } from '../../smime/protection.ts';
import { aiComplete, isAbort } from '../complete.ts';
import { aiProviderInfo, openAiSettings } from '../providers.ts';
import { useAiState } from '../useAi.ts';
import {
  AUTO_DELAY_MS,
  aiSummaryKey,
  parseSummary,
  saveSummary,
  summaryAsText,
  summaryCache,
  summaryPrompt,
  summaryRunAllowed,
  wantsAutoSummary,
  type SummaryMail,
  type SummaryResult,
} from './summary.ts';

export interface AiSummaryPanelProps {
  services: Services;
  message: MailMessage;
  /** The mail's plain text as shown; absent while loading. */
  text: string | undefined;
  smimeKind?: string | undefined;
  smimeStatus?: string | undefined;
  smimeChecking: boolean;
  /** Absent while loading. */
  attachmentNames: readonly string[] | undefined;
  manual: boolean;
  myName: string;
  draftFolderIds: ReadonlySet<string>;
  onDraftReply?: (expected: string) => void;
  onClose: () => void;
  onNotice: (text: string) => void;
}

type PanelState = 'idle' | 'running' | 'done' | 'error' | 'blocked' | 'limited';

const COLLAPSED_KEY = 'quorvel.summary-collapsed';
const EXPECTED_LABEL = 'Was wird von mir erwartet?';
const SKIPPED_ROLES = new Set(['sent', 'drafts', 'junk', 'trash', 'outbox']);

function readCollapsed(): boolean {
  try {
    return localStorage.getItem(COLLAPSED_KEY) === '1';
  } catch {
    return false;
  }
}

function formatWhen(iso: string): string {
  try {
    return new Intl.DateTimeFormat(uiLocale, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(iso));
  } catch {
    return iso;
  }
}

function sender(message: MailMessage): string {
  return message.from.name ? `${message.from.name} <${message.from.address}>` : message.from.address;
}

export function AiSummaryPanel(props: AiSummaryPanelProps) {
  const { services, message, text, manual } = props;
  const ai = useAiState();
  const [state, setState] = useState<PanelState>('idle');
  const [result, setResult] = useState<SummaryResult | null>(null);
  const [provider, setProvider] = useState('');
  const [error, setError] = useState('');
  const [dismissed, setDismissed] = useState(false);
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [thread, setThread] = useState<MailMessage[] | null>(null);
  const [role, setRole] = useState<string | null>(null);
  const running = useRef<AbortController | null>(null);
  const done = useRef(new Set<string>());
  const latest = useRef(props);
  latest.current = props;

  // The conversation without drafts (the shown mail always in it), oldest first, and the folder's role.
  useEffect(() => {
    let live = true;
    const drafts = props.draftFolderIds;
    void (async () => {
      const [rows, folder] = await Promise.all([
        message.conversationId
          ? services.db.messages.where('conversationId').equals(message.conversationId).toArray().catch(() => [] as MailMessage[])
          : Promise.resolve([] as MailMessage[]),
        services.db.folders.get(message.folderId).catch(() => undefined),
      ]);
      if (!live) return;
      const list = rows.filter((m) => m.id !== message.id && !drafts.has(m.folderId));
      list.push(message);
      list.sort((a, b) => a.receivedAt.localeCompare(b.receivedAt));
      setThread(list);
      setRole(folder?.role ?? 'other');
    })();
    return () => {
      live = false;
    };
    // The shown mail is fixed for the panel's life (the reader keys it by the mail).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [services.db, message.id, message.conversationId]);

  useEffect(() => () => running.current?.abort(), []);

  const names = props.attachmentNames;
  const protectionInput = { subject: message.subject, text: text ?? '', attachmentNames: names ?? [], smimeKind: props.smimeKind, smimeStatus: props.smimeStatus };
  const checked = text !== undefined && !props.smimeChecking && (!message.hasAttachments || names !== undefined);
  const key = thread ? aiSummaryKey({ messageId: message.id, conversationId: message.conversationId, threadIds: thread.map((m) => m.id), language: uiLanguage }) : null;

  const run = async (auto: boolean, force: boolean) => {
    const current = latest.current;
    if (!key || !thread || current.text === undefined) return;
    if (protectionOf(protectionInput, false) === 'encrypted') {
      setState('blocked');
      return;
    }
    const cache = summaryCache(services.db);
    if (!force) {
      const hit = await cache.get(key);
      if (hit) {
        setResult({ bullets: hit.bullets, expected: hit.expected });
        setProvider(hit.provider);
        setState('done');
        return;
      }
    }
    if (!summaryRunAllowed(auto)) {
      setState('limited');
      return;
    }
    running.current?.abort();
    const controller = new AbortController();
    running.current = controller;
    const providerName = aiProviderInfo().name;
    setProvider(providerName);
    setState('running');
    setError('');
    try {
      const mails = await summaryMails(services, thread, message, current.text);
      const prompt = summaryPrompt(mails, uiLanguage, current.myName);
      const answer = await aiComplete(prompt, (partial) => {
        if (!controller.signal.aborted) setResult(parseSummary(partial));
      }, controller.signal);
      if (controller.signal.aborted) return;
      const parsed = parseSummary(answer);
      if (parsed.bullets.length === 0) throw new Error(t('Die KI hat keine verwertbare Zusammenfassung geliefert. Bitte noch einmal versuchen.'));
      setResult(parsed);
      setState('done');
      await saveSummary(cache, key, parsed, providerName);
    } catch (failure) {
      if (isAbort(failure) || controller.signal.aborted) return;
      setResult(null);
      setError(errorMessage(failure));
      setState('error');
    } finally {
      if (running.current === controller) running.current = null;
    }
  };

  // A user-requested run, once per key while the button is active.
  useEffect(() => {
    if (!manual || ai !== 'ready' || dismissed || !checked || !key) return;
    const marker = 'manual:' + key;
    if (done.current.has(marker)) return;
    done.current.add(marker);
    void run(false, false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [manual, ai, dismissed, checked, key]);

  // An automatic run, once per key, 900 ms after the conditions first hold.
  const autoReady =
    ai === 'ready' &&
    !dismissed &&
    getPref('aiAutoSummary') === 'on' &&
    checked &&
    key !== null &&
    role !== null &&
    !SKIPPED_ROLES.has(role) &&
    wantsAutoSummary({ textLength: (text ?? '').length, threadCount: thread?.length ?? 0 }) &&
    protectionOf(protectionInput, true) === undefined;
  useEffect(() => {
    if (!autoReady || !key) return;
    const marker = 'auto:' + key;
    if (done.current.has(marker)) return;
    const timer = setTimeout(() => {
      done.current.add(marker);
      void run(true, false);
    }, AUTO_DELAY_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoReady, key]);

  const stop = () => {
    if (running.current) {
      running.current.abort();
      running.current = null;
      setState(result && result.bullets.length > 0 ? 'done' : 'idle');
    }
    setDismissed(true);
    props.onClose();
  };

  if (ai === 'blocked' || dismissed) return null;
  if (ai === 'unset') {
    if (!manual) return null;
    return (
      <section className="ai-panel" role="region" aria-label={t('Zusammenfassung')}>
        <header className="ai-panel-head">
          <span aria-hidden="true">✨ </span>
          <b>{t('Zusammenfassung')}</b>
        </header>
        <p>{t('Für Zusammenfassungen zuerst einen KI-Anbieter einrichten – auch europäisch oder lokal auf dem eigenen Rechner möglich.')}</p>
        <button type="button" onClick={openAiSettings}>
          {t('KI-Assistent einrichten')}
        </button>
      </section>
    );
  }
  if (!manual && state === 'idle') return null;

  const toggle = () => {
    const next = !collapsed;
    setCollapsed(next);
    try {
      if (next) localStorage.setItem(COLLAPSED_KEY, '1');
      else localStorage.removeItem(COLLAPSED_KEY);
    } catch {
      // remembered for this view only
    }
  };
  const copy = async () => {
    if (!result) return;
    try {
      await navigator.clipboard.writeText(summaryAsText(result, t(EXPECTED_LABEL)));
      props.onNotice(t('Zusammenfassung kopiert.'));
    } catch {
      props.onNotice(t('Kopieren ist hier nicht möglich.'));
    }
  };
  const bullets = result?.bullets ?? [];
  return (
    <section className="ai-panel" role="region" aria-label={t('Zusammenfassung')}>
      <header className="ai-panel-head">
        <button
          type="button"
          className="ai-panel-toggle"
          aria-expanded={!collapsed}
          title={collapsed ? t('Zusammenfassung aufklappen') : t('Zusammenfassung einklappen')}
          onClick={toggle}
        >
          <span aria-hidden="true">✨ </span>
          {t('Zusammenfassung')} <span aria-hidden="true">{collapsed ? '▸' : '▾'}</span>
        </button>
        {provider && (
          <span className="ai-panel-provider" title={t('Erstellt vom KI-Anbieter, den Sie in den Einstellungen gewählt haben')}>
            {t('mit {provider}', { provider })}
          </span>
        )}
        {state === 'running' && (
          <>
            <span role="status">{t('KI schreibt …')}</span>
            <button type="button" title={t('Abbrechen')} aria-label={t('Abbrechen')} onClick={stop}>
              ⏹
            </button>
          </>
        )}
        {state === 'done' && (
          <button type="button" title={t('Neu zusammenfassen')} aria-label={t('Neu zusammenfassen')} onClick={() => void run(false, true)}>
            ↻
          </button>
        )}
        <button type="button" title={t('Schließen')} aria-label={t('Schließen')} onClick={stop}>
          ✕
        </button>
      </header>
      {!collapsed && (
        <div className="ai-panel-body">
          {state === 'blocked' && (
            <p>
              <span aria-hidden="true">🔒 </span>
              {t('Verschlüsselte Mails gehen nie an die KI.')}
            </p>
          )}
          {state === 'limited' && (
            <p>
              {t('Automatisch pausiert – gerade wurden viele Mails zusammengefasst.')}{' '}
              <button type="button" className="link-button" onClick={() => void run(false, false)}>
                {t('Jetzt zusammenfassen')}
              </button>
            </p>
          )}
          {state === 'error' && (
            <p role="alert">
              {error}{' '}
              <button type="button" className="link-button" onClick={() => void run(false, true)}>
                {t('Erneut versuchen')}
              </button>
            </p>
          )}
          {state === 'running' && bullets.length === 0 && <p>{t('Wird zusammengefasst …')}</p>}
          {bullets.length > 0 && state !== 'error' && (
            <ul className="ai-summary-bullets">
              {bullets.map((bullet, index) => (
                <li key={index}>{bullet}</li>
              ))}
            </ul>
          )}
          {state === 'done' && (
            <>
              <p className="ai-summary-expected">
                <b>{t(EXPECTED_LABEL)}</b> {result?.expected ?? t('Nichts Bestimmtes.')}
              </p>
              <div className="ai-panel-actions">
                <button type="button" onClick={() => void copy()}>
                  {t('Kopieren')}
                </button>
                {props.onDraftReply && (
                  <button
                    type="button"
                    title={t('Antwortentwurf mit der KI schreiben – die Erwartung aus der Zusammenfassung ist schon als Stichwort eingetragen')}
                    onClick={() => props.onDraftReply!(result?.expected ?? '')}
                  >
                    {t('Als Antwortgrundlage')}
                  </button>
                )}
              </div>
              <p className="ai-note">{t('Von der KI erstellt – bitte prüfen.')}</p>
            </>
          )}
        </div>
      )}
    </section>
  );
}

/** The mails of the prompt: the whole conversation when it has two or more, without other encrypted mails. */
async function summaryMails(services: Services, thread: readonly MailMessage[], shown: MailMessage, shownText: string): Promise<SummaryMail[]> {
  const list = thread.length >= 2 ? thread : [shown];
  const mails: SummaryMail[] = [];
  for (const m of list) {
    let mailText = shownText;
    if (m.id !== shown.id) {
      const body = await services.db.bodies.get(m.id).catch(() => undefined);
      mailText = body ? (body.contentType === 'html' ? htmlToText(body.content) : body.content) : m.preview;
      if (protectionOf({ subject: m.subject, text: mailText }, false) === 'encrypted') continue;
    }
    mails.push({ from: sender(m), subject: m.subject, date: formatWhen(m.receivedAt), text: mailText });
  }
  return mails;
}
