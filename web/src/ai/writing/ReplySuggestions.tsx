/**
 * Three short reply suggestions under a received mail, fetched only when
 * the user clicks "Antwortvorschläge" and remembered per message for the
 * page. A new request aborts the previous one; another message starts
 * closed again.
 */
import { useEffect, useRef, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { isAbort } from '../complete.ts';
import { aiProviderInfo } from '../providers.ts';
import { suggestReplies } from './writing.ts';

const remembered = new Map<string, string[]>();
const REMEMBERED_LIMIT = 200;

function privacyNote(): string {
  const { name, local } = aiProviderInfo();
  return local
    ? t('Nur auf Klick: Absender, Betreff, gekürzter Text und Ihr Name gehen an {name} auf Ihrem Rechner – nichts verlässt das Gerät.', { name })
    : t('Nur auf Klick: Absender, Betreff, gekürzter Text und Ihr Name gehen direkt an {name} – über Ihren eigenen Schlüssel, nicht über unsere Server.', { name });
}

export interface ReplySuggestionsProps {
  messageId: string;
  mail: { from: string; subject: string; text: string };
  myName: string;
  onUse: (text: string) => void;
}

export function ReplySuggestions({ messageId, mail, myName, onUse }: ReplySuggestionsProps) {
  const [open, setOpen] = useState(() => remembered.has(messageId));
  const [list, setList] = useState<string[]>(() => remembered.get(messageId) ?? []);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const running = useRef<AbortController | null>(null);

  useEffect(() => {
    running.current?.abort();
    setOpen(remembered.has(messageId));
    setList(remembered.get(messageId) ?? []);
    setBusy(false);
    setError('');
  }, [messageId]);
  useEffect(() => () => running.current?.abort(), []);

  const fetchList = async () => {
    running.current?.abort();
    const controller = new AbortController();
    running.current = controller;
    setOpen(true);
    setBusy(true);
    setError('');
    try {
      const next = await suggestReplies(mail, myName, controller.signal);
      if (controller.signal.aborted) return;
      if (remembered.size >= REMEMBERED_LIMIT) remembered.delete(remembered.keys().next().value!);
      remembered.set(messageId, next);
      setList(next);
    } catch (failure) {
      if (!isAbort(failure) && !controller.signal.aborted) setError(errorMessage(failure));
    } finally {
      if (running.current === controller) {
        running.current = null;
        setBusy(false);
      }
    }
  };

  if (!open) {
    return (
      <button type="button" className="ai-suggest-button" title={privacyNote()} onClick={() => void fetchList()}>
        <span aria-hidden="true">✨ </span>
        {t('Antwortvorschläge')}
      </button>
    );
  }
  return (
    <section className="ai-suggestions" aria-label={t('Antwortvorschläge')}>
      <header className="ai-panel-head">
        <b>{t('Antwortvorschläge')}</b>
        {busy && <span role="status">{t('KI schreibt …')}</span>}
        {list.length > 0 && !busy && (
          <button type="button" title={t('Neue Vorschläge holen')} onClick={() => void fetchList()}>
            {t('Neu')}
          </button>
        )}
      </header>
      <div className="ai-suggestion-cards">
        {busy && list.length === 0
          ? [0, 1, 2].map((n) => <div key={n} className="ai-suggestion placeholder" aria-hidden="true" />)
          : list.map((text) => (
              <button key={text} type="button" className="ai-suggestion" title={t('Als Antwort übernehmen')} onClick={() => onUse(text)}>
                {text}
              </button>
            ))}
      </div>
      {error && (
        <p role="alert">
          {error}{' '}
          <button type="button" className="link-button" onClick={() => void fetchList()}>
            {t('Erneut versuchen')}
          </button>
        </p>
      )}
      <p className="ai-note">
        {t('Von der KI erstellt – bitte vor dem Verwenden prüfen.')} {privacyNote()}
      </p>
    </section>
  );
}
