/**
 * "KI-Kategorien" in the rules manager: the user's labels with their
 * descriptions (edited as a draft and stored with "Übernehmen"), the switch
 * that lets new inbox mails be sorted into them, what that sends and costs,
 * a run on demand, the learned corrections and the last error. Without a
 * ready AI only a pointer to the AI settings, and nothing when the company
 * switched AI off.
 */
import { useEffect, useState } from 'react';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import { Block, Note } from '../ui/controls.tsx';
import {
  aiLabelsCost,
  aiLabelsState,
  clearAiLabelExamples,
  enableAiLabels,
  MAX_AI_LABELS,
  runAiLabels,
  setAiLabels,
  UNREADABLE,
  useAiLabels,
  type AiLabel,
} from './aiLabels.ts';
import { useAiState } from './useAi.ts';

export interface AiLabelsSectionProps {
  services: Services;
  onOpenAiSettings?: () => void;
}

function sameLabels(a: readonly AiLabel[], b: readonly AiLabel[]): boolean {
  return a.length === b.length && a.every((l, i) => l.name === b[i]!.name && l.description === b[i]!.description);
}

export function AiLabelsSection({ services, onOpenAiSettings }: AiLabelsSectionProps) {
  const ai = useAiState();
  const accountId = services.account.id;
  const state = useAiLabels(accountId);
  const [draft, setDraft] = useState<AiLabel[]>(state.labels);
  const [running, setRunning] = useState(false);
  const [report, setReport] = useState('');
  useEffect(() => setDraft(state.labels), [state.labels]);

  if (ai === 'blocked') return null;
  if (ai === 'unset') {
    return (
      <Block title={t('KI-Kategorien')}>
        <Note>
          {t('Mit einer eingerichteten KI ordnet Quorvel.app neue Mails in eigene Kategorien wie „Bewerbung“ oder „Beschwerde“ ein.')}{' '}
          {onOpenAiSettings ? (
            <button type="button" className="link-button" onClick={onOpenAiSettings}>
              {t('Einstellungen › KI-Assistent')}
            </button>
          ) : (
            t('Einstellungen › KI-Assistent')
          )}
        </Note>
      </Block>
    );
  }

  const edited = !sameLabels(draft, state.labels);
  const cost = aiLabelsCost(200);
  const change = (index: number, part: Partial<AiLabel>) => setDraft((list) => list.map((l, i) => (i === index ? { ...l, ...part } : l)));
  const runNow = async () => {
    setRunning(true);
    setReport('');
    try {
      const n = await runAiLabels(services, undefined, true);
      // A failed run shows its stored error below.
      setReport(aiLabelsState(accountId).lastError === undefined ? t('{n} neue Mail(s) eingeordnet.', { n }) : '');
    } catch (error) {
      setReport(errorMessage(error));
    } finally {
      setRunning(false);
    }
  };

  return (
    <Block title={t('KI-Kategorien')}>
      <Note>{t('Für unscharfe Fälle, die eine feste Regel nicht erkennt. Die KI setzt höchstens eine dieser Kategorien – im Zweifel keine.')}</Note>
      <ul className="ai-labels">
        {draft.map((label, index) => (
          <li key={label.id}>
            <input
              type="text"
              maxLength={40}
              aria-label={t('Name der Kategorie')}
              placeholder={t('z. B. Bewerbung')}
              value={label.name}
              onChange={(event) => change(index, { name: event.target.value })}
            />
            <input
              type="text"
              maxLength={300}
              aria-label={t('Beschreibung')}
              placeholder={t('Was gehört hinein? z. B. Bewerbungen und Initiativbewerbungen')}
              value={label.description}
              onChange={(event) => change(index, { description: event.target.value })}
            />
            <button type="button" aria-label={t('Kategorie entfernen')} title={t('Kategorie entfernen')} onClick={() => setDraft((list) => list.filter((_, i) => i !== index))}>
              ✕
            </button>
          </li>
        ))}
      </ul>
      <p>
        <button
          type="button"
          disabled={draft.length >= MAX_AI_LABELS}
          onClick={() => setDraft((list) => [...list, { id: 'l' + Date.now().toString(36), name: '', description: '' }])}
        >
          + {t('KI-Kategorie')}
        </button>{' '}
        {edited && (
          <button type="button" onClick={() => setAiLabels(accountId, draft)}>
            {t('Übernehmen')}
          </button>
        )}{' '}
        <span>{t('{n} von {max}', { n: draft.length, max: MAX_AI_LABELS })}</span>
      </p>
      <label className="rule-check">
        <input type="checkbox" checked={state.enabled} disabled={state.labels.length === 0} onChange={(event) => enableAiLabels(accountId, event.target.checked)} />{' '}
        {t('Neue Mails im Posteingang automatisch einordnen')}
      </label>
      <Note>
        {t('Dabei gehen nur Absender, Betreff und Vorschau neuer Mails an {provider} – verschlüsselte und signierte Mails nie.', { provider: cost.provider })}{' '}
        {cost.local
          ? t('Läuft auf Ihrem Rechner – keine Kosten.')
          : t('Höchstens 200 Mails am Tag in Paketen zu 20, zusammen etwa {tokens} Tokens – je nach Modell meist nur wenige Cent.', {
              tokens: cost.tokens.toLocaleString(uiLocale),
            })}
      </Note>
      {state.enabled && (
        <>
          <Note>{t('Falsch eingeordnet? Kategorie an der Mail entfernen oder ändern – die KI lernt daraus.')}</Note>
          <p>
            <button type="button" disabled={running || edited} onClick={() => void runNow()}>
              {running ? t('Wird eingeordnet …') : t('Jetzt einordnen')}
            </button>{' '}
            {state.examples.length > 0 && (
              <button type="button" className="link-button" onClick={() => clearAiLabelExamples(accountId)}>
                {t('Gelernte Korrekturen vergessen ({n})', { n: state.examples.length })}
              </button>
            )}
          </p>
          {report !== '' && <p role="status">{report}</p>}
        </>
      )}
      {state.lastError !== undefined && (
        <p className="form-error" role="alert">
          {state.lastError === UNREADABLE ? t('Die letzte Antwort der KI war unlesbar – die Mails bleiben unverändert.') : state.lastError}
        </p>
      )}
    </Block>
  );
}
