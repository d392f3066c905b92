/**
 * The reply draft written on request in the reader: optional keywords,
 * optional customer facts from the CRM (listed before they go out), the
 * streamed draft, and "Als Antwort übernehmen", which opens the composer
 * with it. Closing the panel aborts a running request; nothing is sent
 * before the user asks for a draft.
 */
import { useEffect, useId, useRef, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { getPref, setPref } from '../../core/prefs.ts';
import { recordValue } from '../../core/valueCounters.ts';
import type { CrmConnector } from '../../services/contracts.ts';
import { isAbort } from '../complete.ts';
import { crmContextDefaultOn } from '../providers.ts';
import { crmContextLines, draftReply, type CrmContactFacts, type CrmContext, type ReplyMail } from './writing.ts';

export interface AiReplyPanelProps {
  initialHint?: string;
  mail: ReplyMail;
  myName: string;
  crm?: CrmConnector | null;
  senderAddress?: string;
  onClose: () => void;
  onUseReply: (text: string) => void;
}

function contextWanted(): boolean {
  const pref = getPref('aiCrmContext');
  return pref === 'on' || (pref === 'auto' && crmContextDefaultOn());
}

export function AiReplyPanel(props: AiReplyPanelProps) {
  const fieldId = useId();
  const [context, setContext] = useState<CrmContext | null>(null);
  const [useContext, setUseContext] = useState(contextWanted);
  const [hint, setHint] = useState(props.initialHint ?? '');
  const [asking, setAsking] = useState(true);
  const [text, setText] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [withContext, setWithContext] = useState(false);
  const running = useRef<AbortController | null>(null);
  const { crm, senderAddress } = props;

  useEffect(() => {
    if (!crm?.findContact || !senderAddress) return;
    let live = true;
    crm.findContact(senderAddress).then(
      (found) => {
        if (!live || !found || typeof found !== 'object') return;
        const facts = found as CrmContactFacts;
        const lines = crmContextLines(facts);
        if (lines.length > 0) setContext({ source: facts.source || crm.label, lines });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [crm, senderAddress]);

  useEffect(() => () => running.current?.abort(), []);

  const write = async () => {
    running.current?.abort();
    const controller = new AbortController();
    running.current = controller;
    setAsking(false);
    setText('');
    setError('');
    setBusy(true);
    const crmContext = useContext && context ? context : undefined;
    setWithContext(crmContext !== undefined);
    try {
      const draft = await draftReply(props.mail, props.myName, hint, (partial) => !controller.signal.aborted && setText(partial), controller.signal, crmContext);
      if (!controller.signal.aborted) setText(draft);
    } catch (failure) {
      if (!isAbort(failure) && !controller.signal.aborted) setError(errorMessage(failure));
    } finally {
      if (running.current === controller) {
        running.current = null;
        setBusy(false);
      }
    }
  };

  const close = () => {
    running.current?.abort();
    props.onClose();
  };
  const crmName = context?.source ?? '';
  return (
    <section className="ai-panel" role="region" aria-label={t('KI-Antwortentwurf')}>
      <header className="ai-panel-head">
        <span aria-hidden="true">✨ </span>
        <b>{t('Antwortentwurf')}</b>
        <button type="button" title={t('Schließen')} aria-label={t('Schließen')} onClick={close}>
          ✕
        </button>
      </header>
      {context && (
        <div className="ai-crm-context">
          <label>
            <input
              type="checkbox"
              checked={useContext}
              onChange={(event) => {
                setUseContext(event.target.checked);
                setPref('aiCrmContext', event.target.checked ? 'on' : 'off');
              }}
            />{' '}
            {t('Kundenkontext aus {crm} einbeziehen', { crm: crmName })}
          </label>
          {useContext && (
            <div>
              <small>{t('Geht zusätzlich an die KI')}</small>
              <ul>
                {context.lines.map((line) => (
                  <li key={line}>{line}</li>
                ))}
              </ul>
            </div>
          )}
        </div>
      )}
      {asking ? (
        <form
          className="ai-hint-row"
          onSubmit={(event) => {
            event.preventDefault();
            void write();
          }}
        >
          <label htmlFor={fieldId}>{t('Stichworte für die Antwort')}</label>
          <input
            id={fieldId}
            autoFocus
            value={hint}
            placeholder={t('Worum soll es gehen? z. B. „zusagen, Termin nächste Woche vorschlagen“ (optional)')}
            onChange={(event) => setHint(event.target.value)}
          />
          <button type="submit">{t('Entwurf schreiben')}</button>
        </form>
      ) : (
        <div className="ai-panel-body">
          {busy && <p role="status">{t('KI schreibt …')}</p>}
          {error && <p role="alert">{error}</p>}
          {text && <div className="ai-draft">{text}</div>}
          {!busy && !error && text && (
            <>
              {withContext && (
                <p>
                  <span aria-hidden="true">✓ </span>
                  {t('Kundenkontext aus {crm} berücksichtigt', { crm: crmName })}
                </p>
              )}
              <div className="ai-panel-actions">
                <button
                  type="button"
                  onClick={() => {
                    recordValue('aiDrafts');
                    if (withContext) recordValue('crmContext');
                    props.onUseReply(text);
                  }}
                >
                  {t('Als Antwort übernehmen')}
                </button>
                <button type="button" onClick={() => void write()}>
                  {t('Neu schreiben')}
                </button>
                <button type="button" onClick={() => setAsking(true)}>
                  {t('Stichworte ändern')}
                </button>
              </div>
            </>
          )}
          {!busy && error && (
            <div className="ai-panel-actions">
              <button type="button" onClick={() => void write()}>
                {t('Erneut versuchen')}
              </button>
              <button type="button" onClick={() => setAsking(true)}>
                {t('Stichworte ändern')}
              </button>
            </div>
          )}
        </div>
      )}
      <p className="ai-note">{t('Von der KI erstellt – bitte vor dem Verwenden prüfen.')}</p>
    </section>
  );
}
