/**
 * The two lines under a rules list: the last notice with its "Rückgängig"
 * (when the action can be undone) and the last error.
 */
import { t } from '../core/i18n.ts';

export function StatusLines({ notice, onUndo, error }: { notice: string | undefined; onUndo?: (() => void) | undefined; error: string }) {
  return (
    <>
      {notice && (
        <p role="status">
          {notice}{' '}
          {onUndo && (
            <button type="button" onClick={onUndo}>
              {t('Rückgängig')}
            </button>
          )}
        </p>
      )}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}
