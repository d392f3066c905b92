/**
 * The search box's question mode on screen: the button that turns the typed
 * question into a query, and the panel below the box with the query to edit
 * and run, the wait while the rules or the model work, or the reason no
 * query came out. It only draws what `useAiSearch` holds; running the query
 * is the search box's own submit.
 */
import { t } from '../core/i18n.ts';
import type { AiSearchState } from './aiSearch.ts';

export function AiSearchButton({ onAsk }: { onAsk(): void }) {
  return (
    <button type="button" className="ai-search-button" title={t('Frage in eine Suche übersetzen')} aria-label={t('Frage in eine Suche übersetzen')} onClick={onAsk}>
      <span aria-hidden="true">✨</span>
    </button>
  );
}

export interface AiSearchPreviewProps {
  state: AiSearchState;
  onEdit(query: string): void;
  onRun(query: string): void;
  onClose(): void;
}

export function AiSearchPreview({ state, onEdit, onRun, onClose }: AiSearchPreviewProps) {
  if (state.kind === 'none') return null;
  return (
    <div className="search-panel ai-search-panel" role="region" aria-label={t('Suche aus der Frage')}>
      {state.kind === 'busy' && <p role="status">{t('Die Frage wird in eine Suche übersetzt …')}</p>}
      {state.kind === 'error' && <p role="alert">{state.message}</p>}
      {state.kind === 'preview' && (
        <>
          <label className="ai-search-query">
            <span>{t('Suchanfrage')}</span>
            <input
              type="text"
              value={state.query}
              onChange={(event) => onEdit(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') {
                  event.preventDefault();
                  onRun(state.query);
                }
              }}
            />
          </label>
          <p className="search-panel-head">
            {state.source === 'ai' ? t('Übersetzt von {provider}', { provider: state.provider ?? t('der KI') }) : t('Ohne KI erkannt')}
          </p>
        </>
      )}
      <div className="ai-search-actions">
        {state.kind === 'preview' && (
          <button type="button" disabled={state.query.trim() === ''} onClick={() => onRun(state.query)}>
            {t('Suche starten')}
          </button>
        )}
        <button type="button" onClick={onClose}>
          {t('Schließen')}
        </button>
      </div>
    </div>
  );
}
