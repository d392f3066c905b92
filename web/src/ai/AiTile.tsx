/**
 * The Today view's AI tile: "Zusammenfassen" over the missed unread
 * important mails (and the host's extras from telephony, CRM and
 * accounting), and "Frag dein Postfach" over the mails a question finds
 * locally. The host hands in what it knows (the important mails, since when,
 * the extras) and how to open a mail; the tile loads bodies itself, skips
 * encrypted mails, streams the answer and turns its references into chips.
 * Results are remembered for the page, so coming back shows them again.
 */
import { useEffect, useRef, useState } from 'react';
import { htmlToText } from '../core/htmlText.ts';
import { errorMessage, t } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import { protectionOf } from '../smime/protection.ts';
import type { MailMessage } from '../store/types.ts';
import { isAbort } from './complete.ts';
import {
  askMailbox,
  findMailsForQuestion,
  isNoAnswer,
  mentionsKeyword,
  missedDigest,
  parseCitations,
  promptMail,
  QUESTION_MAX,
  questionKeywords,
  questionPeriod,
  type CitedLine,
  type DigestExtra,
  type PromptMail,
} from './mailboxAi.ts';
import { removeThinkBlocks } from './prompts.ts';
import { aiProviderInfo, currentAiProvider, openAiSettings, providerStaysLocal } from './providers.ts';
import { useAiState } from './useAi.ts';

export interface AiTileProps {
  services: Services;
  online: boolean;
  /** The Today view's unread important mails. */
  importantMails: readonly MailMessage[] | undefined;
  /** Since when mails count as missed (ms). */
  missedSince: number;
  /** The since text of the Today view's head. */
  sinceText?: string;
  digestExtras?: readonly DigestExtra[];
  onOpenMessage(message: MailMessage): void;
  /** Scrolls to the tile of an extra ("call", "task", "invoice"). */
  onShowExtra?(extra: DigestExtra): void;
}

interface Result {
  lines: CitedLine[];
  sources: (PromptMail & { message: MailMessage })[];
  extras: DigestExtra[];
  noAnswer?: boolean;
  none?: boolean;
}

// Remembered for the page.
let lastDigest: { key: string; result: Result } | undefined;
let lastQuestion: { question: string; result: Result } | undefined;

// The tile's place in the Today page's order: near the top once the AI is ready, low while it only offers the set-up.
const SLOT_READY = 6;
const SLOT_UNSET = 10;

const EXTRA_LABELS: Record<DigestExtra['kind'], string> = { call: 'Anruf', task: 'Aufgabe', invoice: 'Rechnung' };

function digestKey(mails: readonly MailMessage[], extras: readonly DigestExtra[]): string[] {
  return [...mails.map((m) => m.id).sort(), ...extras.map((e) => 'x:' + e.text)];
}

/** The mail as a prompt mail with its stored body, or nothing when it is encrypted. */
async function loadPromptMail(services: Services, message: MailMessage): Promise<(PromptMail & { message: MailMessage }) | undefined> {
  const body = await services.db.bodies.get(message.id).catch(() => undefined);
  const text = body ? (body.contentType === 'html' ? htmlToText(body.content) : body.content) : message.preview;
  let names: string[] = [];
  if (message.hasAttachments) {
    const rows = (await services.db.attachmentIndex.where('messageId').equals(message.id).toArray().catch(() => [])) as { name?: unknown }[];
    names = rows.map((r) => (typeof r.name === 'string' ? r.name : ''));
    if (names.length === 0) {
      try {
        names = (await services.engine.listAttachments(message)).map((a) => a.name ?? '');
      } catch {
        return undefined; // not known to be safe
      }
    }
  }
  if (protectionOf({ subject: message.subject, text, attachmentNames: names }, false) === 'encrypted') return undefined;
  return { ...promptMail(message, text), message };
}

export function AiTile(props: AiTileProps) {
  const { services } = props;
  const ai = useAiState();
  const [digest, setDigest] = useState<Result | undefined>(lastDigest?.result);
  const [question, setQuestion] = useState(lastQuestion?.question ?? '');
  const [answer, setAnswer] = useState<Result | undefined>(lastQuestion?.result);
  const [streaming, setStreaming] = useState<{ area: 'digest' | 'ask'; text: string } | null>(null);
  const [error, setError] = useState<{ area: 'digest' | 'ask'; text: string } | null>(null);
  const running = useRef<AbortController | null>(null);
  useEffect(() => () => running.current?.abort(), []);

  if (ai === 'blocked') return null;
  if (ai === 'unset') {
    return (
      <section className="today-tile ai-tile" aria-label={t('Was habe ich verpasst?')} style={{ order: SLOT_UNSET }} data-slot={SLOT_UNSET}>
        <h3>{t('Was habe ich verpasst?')}</h3>
        <p>{t('Mit einer eingerichteten KI fasst „Heute“ verpasste Mails zusammen und beantwortet Fragen zu Ihrem Postfach – mit Ihrem eigenen Schlüssel oder lokal mit Ollama.')}</p>
        <button type="button" className="link-button" onClick={openAiSettings}>
          {t('Einstellungen › KI-Assistent')}
        </button>
      </section>
    );
  }

  const local = providerStaysLocal(currentAiProvider());
  const usable = props.online || local;
  const extras = props.digestExtras ?? [];
  const important = props.importantMails
    ?.filter((m) => Date.parse(m.receivedAt) >= props.missedSince)
    .sort((a, b) => Date.parse(b.receivedAt) - Date.parse(a.receivedAt))
    .slice(0, 25);
  const key = important ? digestKey(important, extras) : [];
  const remembered = new Set((lastDigest?.key ?? '').split('|'));
  const fresh = digest === undefined || key.some((k) => !remembered.has(k));
  const busy = streaming !== null;

  const start = (area: 'digest' | 'ask') => {
    running.current?.abort();
    const controller = new AbortController();
    running.current = controller;
    setError(null);
    setStreaming({ area, text: '' });
    return controller;
  };
  const finish = (controller: AbortController, area: 'digest' | 'ask', failure?: unknown) => {
    if (running.current !== controller) return;
    running.current = null;
    setStreaming(null);
    if (failure !== undefined && !isAbort(failure) && !controller.signal.aborted) setError({ area, text: errorMessage(failure) });
  };

  const summarise = async () => {
    if (!important) return;
    const controller = start('digest');
    try {
      const mails = (await Promise.all(important.map((m) => loadPromptMail(services, m)))).filter((m) => m !== undefined);
      const { text, sources } = await missedDigest(mails, (partial) => !controller.signal.aborted && setStreaming({ area: 'digest', text: partial }), controller.signal, extras);
      const result: Result = {
        lines: parseCitations(text, sources.length, extras.map((e) => e.ref)),
        sources: sources.map((s, i) => ({ ...s, message: mails[i]!.message })),
        extras: [...extras],
      };
      lastDigest = { key: key.join('|'), result };
      setDigest(result);
      finish(controller, 'digest');
    } catch (failure) {
      finish(controller, 'digest', failure);
    }
  };

  const ask = async () => {
    const asked = question.trim().slice(0, QUESTION_MAX);
    if (asked === '') return;
    const controller = start('ask');
    try {
      const keywords = questionKeywords(asked);
      const period = questionPeriod(asked);
      const folders = await services.db.getFolders();
      const skipped = new Set(folders.filter((f) => f.role === 'trash' || f.role === 'junk' || f.role === 'drafts').map((f) => f.id));
      const all = await services.db.messages.toArray();
      const candidates = all.filter((m) => !skipped.has(m.folderId) && (keywords.length > 0 ? mentionsKeyword(m, keywords) : period.after !== undefined));
      const first = findMailsForQuestion(candidates, asked, { max: 40 });
      const loaded = (await Promise.all(first.map((m) => loadPromptMail(services, m)))).filter((m) => m !== undefined);
      const byId = new Map(loaded.map((m) => [m.id, m]));
      const chosen = findMailsForQuestion(
        loaded.map((m) => m.message),
        asked,
        { max: 20, body: (m) => byId.get(m.id)?.text },
      ).map((m) => byId.get(m.id)!);
      let result: Result;
      if (chosen.length === 0) result = { lines: [], sources: [], extras: [], none: true };
      else {
        const { text, sources } = await askMailbox(asked, chosen, (partial) => !controller.signal.aborted && setStreaming({ area: 'ask', text: partial }), controller.signal);
        const withMessages = sources.map((s, i) => ({ ...s, message: chosen[i]!.message }));
        result = isNoAnswer(text)
          ? { lines: [], sources: withMessages, extras: [], noAnswer: true }
          : { lines: parseCitations(text, sources.length), sources: withMessages, extras: [] };
      }
      lastQuestion = { question: asked, result };
      setAnswer(result);
      finish(controller, 'ask');
    } catch (failure) {
      finish(controller, 'ask', failure);
    }
  };

  const open = async (source: Result['sources'][number]) => {
    const message = source.message ?? (await services.db.getMessage(source.id));
    if (message) props.onOpenMessage(message);
  };

  const lines = (result: Result) => (
    <ul className="ai-tile-lines">
      {result.lines.map((line, i) => (
        <li key={i}>
          {line.text}{' '}
          {line.refs.map((n) => {
            const source = result.sources[n - 1]!;
            return (
              <button
                key={n}
                type="button"
                className="ai-source-chip"
                title={`${source.from} – ${source.subject}`}
                aria-label={t('Quelle {n} öffnen: {subject}', { n, subject: source.subject })}
                onClick={() => void open(source)}
              >
                {n}
              </button>
            );
          })}
          {(line.extras ?? []).map((ref) => {
            const extra = result.extras.find((e) => e.ref === ref);
            if (!extra) return null;
            return (
              <button key={ref} type="button" className="ai-source-chip" aria-label={t('Zur Karte: {text}', { text: extra.text })} onClick={() => props.onShowExtra?.(extra)}>
                {t(EXTRA_LABELS[extra.kind])}
              </button>
            );
          })}
        </li>
      ))}
    </ul>
  );
  const sources = (result: Result) =>
    result.sources.length + result.extras.length > 0 && (
      <details className="ai-tile-sources">
        <summary>{t('Quellen ({n})', { n: result.sources.length + result.extras.length })}</summary>
        <ol>
          {result.sources.map((s) => (
            <li key={s.id}>
              {(s.message.from?.name || s.message.from?.address) + ' · ' + s.subject + ' · ' + s.date}
            </li>
          ))}
        </ol>
        {result.extras.length > 0 && (
          <ul>
            {result.extras.map((e) => (
              <li key={e.ref}>{t(EXTRA_LABELS[e.kind]) + ': ' + e.text}</li>
            ))}
          </ul>
        )}
      </details>
    );
  const streamText = (area: 'digest' | 'ask') =>
    streaming?.area === area && (
      <p role="status">
        {t('KI schreibt …')} {removeThinkBlocks(streaming.text, true)}
      </p>
    );
  const failure = (area: 'digest' | 'ask') =>
    error?.area === area && (
      <p className="form-error" role="alert">
        {error.text}
      </p>
    );
  const { name } = aiProviderInfo();

  return (
    <section className="today-tile ai-tile" aria-label={t('Was habe ich verpasst?')} style={{ order: SLOT_READY }} data-slot={SLOT_READY}>
      <h3>
        {t('Was habe ich verpasst?')} {props.sinceText && <small>{props.sinceText}</small>}
      </h3>
      {!usable && <p>{t('Offline – die KI ist erst wieder mit Internet erreichbar.')}</p>}
      <div className="ai-tile-digest">
        {important === undefined ? (
          <p>{t('Wird geladen …')}</p>
        ) : important.length === 0 && extras.length === 0 && !digest ? (
          <p>{t('Keine ungelesenen wichtigen Mails verpasst.')}</p>
        ) : (
          fresh &&
          !busy && (
            <p>
              <button type="button" disabled={!usable} onClick={() => void summarise()}>
                {digest ? t('Neu zusammenfassen') : t('Zusammenfassen')}
              </button>{' '}
              {digest ? (
                t('Seitdem ist Neues dazugekommen.')
              ) : (
                <span>
                  {t('{n} ungelesene wichtige Mails', { n: important.length })}
                  {extras.length > 0 && ' · ' + t('{n} Punkte aus Telefonie, CRM und Buchhaltung', { n: extras.length })}
                </span>
              )}
            </p>
          )
        )}
        {streamText('digest')}
        {failure('digest')}
        {digest && streaming?.area !== 'digest' && (
          <>
            {lines(digest)}
            {sources(digest)}
          </>
        )}
      </div>
      <form
        className="ai-tile-ask"
        onSubmit={(event) => {
          event.preventDefault();
          void ask();
        }}
      >
        <label>
          <span>{t('Frag dein Postfach')}</span>
          <input
            type="search"
            maxLength={QUESTION_MAX}
            value={question}
            placeholder={t('Frag dein Postfach …')}
            title={t('Fragen Sie in eigenen Worten, z. B. „Was hat Frau Berg zum Angebot geschrieben?“')}
            onChange={(event) => setQuestion(event.target.value)}
          />
        </label>
        <button type="submit" disabled={busy || question.trim() === '' || !usable}>
          {t('Fragen')}
        </button>
      </form>
      {streamText('ask')}
      {failure('ask')}
      {answer && streaming?.area !== 'ask' && (
        <div className="ai-tile-answer">
          {answer.none ? (
            <p>{t('Dazu habe ich keine Mails gefunden.')}</p>
          ) : answer.noAnswer ? (
            <p>{t('In den {n} gefundenen Mails steht dazu nichts.', { n: answer.sources.length })}</p>
          ) : (
            lines(answer)
          )}
          {sources(answer)}
        </div>
      )}
      <p className="settings-hint">
        {local
          ? t('Nur auf Klick: Betreff, Absender, Datum und gekürzter Text gehen an {name} auf Ihrem Rechner – nichts verlässt das Gerät.', { name })
          : t('Nur auf Klick: Betreff, Absender, Datum und gekürzter Text gehen direkt an {name} – über Ihren eigenen Schlüssel, nicht über unsere Server.', { name })}
        {extras.length > 0 && ' ' + t('Aus Telefonie, CRM und Buchhaltung nur Namen, Rechnungsnummern, Beträge und Daten.')}{' '}
        {t('Von der KI erstellt – bitte prüfen.')}
      </p>
    </section>
  );
}
