/**
 * The dictation button of the composer (and of other text fields): the
 * microphone with a dot while listening, the consent bubble while the
 * preference still asks, the error bubble (cleared after 8 s), and the
 * settings box. It never takes the focus from the text on mouse-down.
 */
import { useEffect, useState } from 'react';
import { t } from '../../core/i18n.ts';
import { getPref, setPref } from '../../core/prefs.ts';
import { privacyText, recognitionClass, type Dictation } from './useDictation.ts';

export interface DictationButtonProps {
  dictation: Dictation;
  variant: 'label' | 'icon';
  onFocusTarget?: () => void;
  className?: string;
}

export function DictationButton({ dictation, variant, onFocusTarget, className }: DictationButtonProps) {
  const [consentOpen, setConsentOpen] = useState(false);
  const [windowsNote, setWindowsNote] = useState(false);
  const { error, clearError } = dictation;
  useEffect(() => {
    if (!error) return undefined;
    const timer = setTimeout(clearError, 8000);
    return () => clearTimeout(timer);
  }, [error, clearError]);
  useEffect(() => {
    if (!windowsNote) return undefined;
    const timer = setTimeout(() => setWindowsNote(false), 6000);
    return () => clearTimeout(timer);
  }, [windowsNote]);
  if (!dictation.supported && !dictation.windowsHint) return null;

  const title = dictation.listening
    ? t('Diktat beenden (Esc)')
    : dictation.supported
      ? t('Diktieren – Text per Sprache eingeben')
      : t('Diktieren: Windows-Taste + H');
  const label = !dictation.supported ? t('Win+H') : dictation.listening ? t('Diktat beenden') : t('Diktieren');
  const click = () => {
    if (dictation.needsConsent && !dictation.listening) {
      setConsentOpen((open) => !open);
      return;
    }
    if (dictation.supported) {
      dictation.toggle();
      onFocusTarget?.();
      return;
    }
    onFocusTarget?.();
    setWindowsNote(true);
  };

  return (
    <span className={'dictation' + (className ? ' ' + className : '')}>
      <button
        type="button"
        title={title}
        aria-label={variant === 'icon' ? title : undefined}
        aria-pressed={dictation.listening}
        onMouseDown={(event) => event.preventDefault()}
        onClick={click}
      >
        🎙{dictation.listening && <span className="dictation-dot" aria-hidden="true" />}
        {variant === 'label' && <> {label}</>}
      </button>
      {dictation.listening && (
        <span className="visually-hidden" role="status">
          {t('Diktat läuft')}
        </span>
      )}
      {consentOpen && (
        <div className="dictation-bubble" role="dialog" aria-label={t('Hinweis zum Diktieren')}>
          <strong>{t('Hinweis zum Diktieren')}</strong>
          <p>{privacyText()}</p>
          <button
            type="button"
            className="primary"
            onClick={() => {
              setConsentOpen(false);
              dictation.accept();
              onFocusTarget?.();
            }}
          >
            {t('Verstanden, diktieren')}
          </button>
          <button
            type="button"
            onClick={() => {
              setConsentOpen(false);
              dictation.disable();
            }}
          >
            {t('Diktieren ausschalten')}
          </button>
        </div>
      )}
      {windowsNote && (
        <div className="dictation-bubble" role="status">
          {t('Drücken Sie jetzt Windows-Taste + H, um mit der Spracheingabe von Windows zu diktieren.')}
        </div>
      )}
      {error && (
        <div className="dictation-bubble dictation-error" role="alert">
          {error}
        </div>
      )}
    </span>
  );
}

/** The settings box: only where the web view can recognise speech. */
export function DictationSettings() {
  const [value, setValue] = useState(() => getPref('dictation'));
  if (!recognitionClass()) return null;
  return (
    <fieldset className="settings-block">
      <legend>{t('Diktieren')}</legend>
      <label className="settings-check">
        <input
          type="checkbox"
          checked={value !== 'off'}
          onChange={(event) => {
            const next = event.target.checked ? 'on' : 'off';
            setPref('dictation', next);
            setValue(next);
          }}
        />
        <span>{t('Diktieren über die Spracherkennung des Browsers anbieten')}</span>
      </label>
      <p className="settings-note">{privacyText()}</p>
    </fieldset>
  );
}
