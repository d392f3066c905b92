/**
 * Dictation through the web view's speech recognition: one recognition at
 * a time in the interface language, continuous, final results only. The
 * preference "dictation" decides whether it is offered ("off"), asked for
 * first ("ask", the privacy note) or used at once ("on"). Escape stops a
 * running dictation before other handlers see the key; leaving the view
 * aborts it without callbacks. The recognizer is looked up on the window
 * each time, so tests put a fake one there.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { markText, t } from '../../core/i18n.ts';
import { getPref, setPref } from '../../core/prefs.ts';
import { dictationLocale } from './appendDictated.ts';

interface RecognitionResult {
  isFinal: boolean;
  0: { transcript: string };
}
interface RecognitionEvent {
  resultIndex: number;
  results: ArrayLike<RecognitionResult>;
}
export interface Recognition {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  onresult: ((event: RecognitionEvent) => void) | null;
  onerror: ((event: { error: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}
type RecognitionClass = new () => Recognition;

export function recognitionClass(): RecognitionClass | undefined {
  const w = globalThis as unknown as { SpeechRecognition?: RecognitionClass; webkitSpeechRecognition?: RecognitionClass };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition;
}

const ERRORS: Record<string, string> = {
  'not-allowed': markText('Kein Zugriff auf das Mikrofon – bitte im Browser erlauben.'),
  'service-not-allowed': markText('Kein Zugriff auf das Mikrofon – bitte im Browser erlauben.'),
  'no-speech': markText('Keine Sprache erkannt – bitte noch einmal versuchen.'),
  'audio-capture': markText('Kein Mikrofon gefunden.'),
  network: markText('Spracherkennung braucht eine Internetverbindung.'),
  'language-not-supported': markText('Diese Sprache wird beim Diktieren nicht unterstützt.'),
};

/** The message of a recognition error; nothing for an abort. */
export function dictationError(code: string): string {
  if (code === 'aborted') return '';
  const known = ERRORS[code];
  return known ? t(known) : t('Diktieren hat nicht geklappt ({error}).', { error: code });
}

/** Who processes the speech, by the web view's user agent. */
export function speechVendor(userAgent: string): string {
  if (/Edg[A-Za-z]*\//.test(userAgent)) return 'Microsoft';
  if (/OPR\/|Opera/.test(userAgent)) return t('dem Browser-Hersteller');
  if (/Chrome\/|CriOS\//.test(userAgent)) return 'Google';
  if (/Safari\//.test(userAgent)) return 'Apple';
  return t('dem Browser-Hersteller');
}

export function privacyText(userAgent: string = globalThis.navigator?.userAgent ?? ''): string {
  return t(
    'Beim Diktieren verarbeitet {vendor} Ihre Sprache auf eigenen Servern (Spracherkennung des Browsers) – nicht Quorvel.app und nicht nur auf diesem Gerät.',
    { vendor: speechVendor(userAgent) },
  );
}

export interface Dictation {
  supported: boolean;
  /** The Windows desktop build offers the system dictation instead (never in this build). */
  windowsHint: boolean;
  listening: boolean;
  toggle(): void;
  stop(): void;
  error: string;
  clearError(): void;
  needsConsent: boolean;
  accept(): void;
  disable(): void;
}

export function useDictation(onText: (text: string) => void): Dictation {
  const [pref, setPrefState] = useState(() => getPref('dictation'));
  const [listening, setListening] = useState(false);
  const [error, setError] = useState('');
  const running = useRef<Recognition | null>(null);
  const textRef = useRef(onText);
  textRef.current = onText;
  const supported = recognitionClass() !== undefined && pref !== 'off';

  const stop = useCallback(() => {
    running.current?.stop();
  }, []);

  const start = useCallback(() => {
    const Class = recognitionClass();
    if (!Class || running.current) return;
    const recognition = new Class();
    recognition.lang = dictationLocale();
    recognition.continuous = true;
    recognition.interimResults = false;
    recognition.onresult = (event) => {
      let text = '';
      for (let i = event.resultIndex; i < event.results.length; i++) {
        const result = event.results[i]!;
        if (result.isFinal) text += result[0].transcript;
      }
      if (text.trim() !== '') textRef.current(text.trim());
    };
    recognition.onerror = (event) => setError(dictationError(event.error));
    recognition.onend = () => {
      if (running.current === recognition) running.current = null;
      setListening(false);
    };
    running.current = recognition;
    setError('');
    try {
      recognition.start();
      setListening(true);
    } catch (err) {
      running.current = null;
      setListening(false);
      setError(dictationError(err instanceof Error ? err.name : String(err)));
    }
  }, []);

  const toggle = useCallback(() => {
    if (running.current) stop();
    else if (recognitionClass() && getPref('dictation') !== 'off') start();
  }, [start, stop]);

  useEffect(() => {
    if (!listening) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      stop();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [listening, stop]);

  useEffect(
    () => () => {
      const recognition = running.current;
      running.current = null;
      if (!recognition) return;
      recognition.onresult = null;
      recognition.onerror = null;
      recognition.onend = null;
      recognition.abort();
    },
    [],
  );

  const accept = useCallback(() => {
    setPref('dictation', 'on');
    setPrefState('on');
    start();
  }, [start]);
  const disable = useCallback(() => {
    setPref('dictation', 'off');
    setPrefState('off');
    stop();
  }, [stop]);

  return {
    supported,
    windowsHint: false,
    listening,
    toggle,
    stop,
    error,
    clearError: () => setError(''),
    needsConsent: supported && pref === 'ask',
    accept,
    disable,
  };
}
