/**
 * Translation and read-aloud in the reading pane: the language of the mail
 * is detected once per message and body, a bar offers the best way to
 * translate it (device, AI when allowed, else DeepL in the browser), and the
 * translation replaces the body until the user returns to the original. A
 * newer request aborts the running one; results of an aborted request are
 * dropped.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { t } from '../../core/i18n.ts';
import { getPref, setPref } from '../../core/prefs.ts';
import { htmlToText } from '../../core/htmlText.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import { canSpeak, speakText, speechAvailable, stopSpeaking } from '../../mailtext/speech.ts';
import {
  aiAllowed,
  canTranslateLocally,
  copyAndOpenDeepL,
  deepLNotice,
  detectLanguage,
  languageName,
  translateAnyWay,
  translateLocally,
  translatorReady,
  TEXT_TRANSLATING,
  uiLanguage,
  type AiTranslatePort,
} from '../../mailtext/translate.ts';

export interface TranslationState {
  language: string | null;
  ui: string;
  /** The translation shown in place of the body. */
  translated: string | null;
  busy: boolean;
  progress: number | null;
  deviceFailed: boolean;
  notice: string | null;
  device: boolean;
  deviceReady: boolean;
  translate(way?: 'device' | 'ai' | 'deepl'): void;
  translateMail(notify: (text: string) => void): void;
  showOriginal(): void;
  setAuto(on: boolean): void;
  auto: boolean;
}

function mailText(message: MailMessage | undefined, body: MailBody | null | undefined): string {
  if (!message || !body) return '';
  const text = body.contentType === 'html' ? htmlToText(body.content) : body.content;
  return message.subject + '\n\n' + text;
}

export function useTranslation(message: MailMessage | undefined, body: MailBody | null | undefined, ai?: AiTranslatePort): TranslationState {
  const ui = uiLanguage();
  const [language, setLanguage] = useState<string | null>(null);
  const [translated, setTranslated] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const [deviceFailed, setDeviceFailed] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [device, setDevice] = useState(false);
  const [deviceReady, setDeviceReady] = useState(false);
  const [auto, setAutoState] = useState(() => getPref('autoTranslate') === 'on');
  const running = useRef<AbortController | null>(null);
  const declined = useRef<string | null>(null);
  const text = mailText(message, body);
  const messageId = message?.id;

  const stop = useCallback(() => {
    running.current?.abort();
    running.current = null;
  }, []);

  // Detect once per message and body; reset the translation.
  useEffect(() => {
    stop();
    setTranslated(null);
    setNotice(null);
    setDeviceFailed(false);
    setBusy(false);
    setProgress(null);
    setLanguage(null);
    if (!text) return;
    let live = true;
    void detectLanguage(text).then(async (found) => {
      if (!live) return;
      setLanguage(found);
      if (!found || found === ui) return;
      const [can, ready] = await Promise.all([canTranslateLocally(found, ui), translatorReady(found, ui)]);
      if (!live) return;
      setDevice(can);
      setDeviceReady(ready);
    });
    return () => {
      live = false;
    };
  }, [text, ui, stop]);

  const run = useCallback(
    (way: 'device' | 'ai' | 'deepl') => {
      if (!language || !text) return;
      stop();
      const controller = new AbortController();
      running.current = controller;
      const current = () => running.current === controller && !controller.signal.aborted;
      if (way === 'deepl') {
        void copyAndOpenDeepL(text, language, ui).then((copied) => current() && setNotice(deepLNotice(copied)));
        return;
      }
      setBusy(true);
      const finish = (result: string | null, failed = false) => {
        if (!current()) return;
        running.current = null;
        setBusy(false);
        setProgress(null);
        if (result !== null) setTranslated(result);
        if (failed) setDeviceFailed(true);
      };
      if (way === 'device') {
        void translateLocally(text, language, ui, (fraction) => current() && setProgress(fraction), controller.signal).then(
          (result) => finish(result),
          () => finish(null, true),
        );
      } else if (ai) {
        setPref('aiTranslate', 'on');
        void ai
          .translate(text.slice(0, 60_000), (partial) => current() && setTranslated(partial), controller.signal)
          .then((result) => finish(result), () => finish(null));
      }
    },
    [language, text, ui, ai, stop],
  );

  const translate = useCallback(
    (way?: 'device' | 'ai' | 'deepl') => run(way ?? (device && !deviceFailed ? 'device' : ai?.ready() ? 'ai' : 'deepl')),
    [run, device, deviceFailed, ai],
  );

  // Automatic translation on opening, unless the user went back to the original of this mail.
  useEffect(() => {
    if (!auto || !language || language === ui || translated !== null || busy || declined.current === messageId) return;
    if (device && deviceReady) run('device');
    else if (aiAllowed(ai)) run('ai');
  }, [auto, language, ui, device, deviceReady, ai, run, messageId, translated, busy]);

  const translateMail = useCallback(
    (notify: (text: string) => void) => {
      if (!text) return;
      void (async () => {
        const found = language ?? (await detectLanguage(text));
        if (found === ui) {
          notify(t('Diese Mail ist bereits auf {language}.', { language: languageName(ui) }));
          return;
        }
        stop();
        const controller = new AbortController();
        running.current = controller;
        const outcome = await translateAnyWay(text, found, ui, {
          ...(ai ? { ai } : {}),
          signal: controller.signal,
          onStart: () => notify(t(TEXT_TRANSLATING)),
          onPartial: (partial) => running.current === controller && setTranslated(partial),
        });
        if (running.current !== controller) return;
        running.current = null;
        if (outcome.kind === 'translated') setTranslated(outcome.text);
        else notify(outcome.notice);
      })();
    },
    [text, language, ui, ai, stop],
  );

  const showOriginal = useCallback(() => {
    stop();
    declined.current = messageId ?? null;
    setTranslated(null);
    setBusy(false);
    setProgress(null);
  }, [stop, messageId]);

  const setAuto = useCallback(
    (on: boolean) => {
      setPref('autoTranslate', on ? 'on' : 'off');
      setAutoState(on);
      if (on && declined.current !== messageId && translated === null) {
        if (device) run('device');
        else if (aiAllowed(ai)) run('ai');
      }
    },
    [device, ai, run, messageId, translated],
  );

  return { language, ui, translated, busy, progress, deviceFailed, notice, device, deviceReady, translate, translateMail, showOriginal, setAuto, auto };
}

export function TranslationBar({ state, ai }: { state: TranslationState; ai?: AiTranslatePort | undefined }) {
  const { language, ui } = state;
  if (!language || language === ui) return null;
  const name = languageName(language);
  const uiName = languageName(ui);
  const switcher = (
    <label className="translate-auto" title={t('Fremdsprachige Mails beim Öffnen gleich in {language} anzeigen', { language: uiName })}>
      <input type="checkbox" checked={state.auto} onChange={(event) => state.setAuto(event.currentTarget.checked)} />
      {t('Automatisch übersetzen')}
    </label>
  );
  if (state.translated !== null || (state.busy && state.translated !== null)) {
    return (
      <div className="translation-bar" role="status">
        <span>🌐 {state.busy ? t(TEXT_TRANSLATING) : t('Übersetzt aus: {language}', { language: name })}</span>
        <button type="button" onClick={state.showOriginal}>
          {t('Original anzeigen')}
        </button>
        {switcher}
      </div>
    );
  }
  let button;
  if (state.device && !state.deviceFailed) {
    const label = state.progress !== null && state.progress < 1
      ? t('Sprachmodell wird geladen … {percent} %', { percent: Math.round(state.progress * 100) })
      : state.busy
        ? t(TEXT_TRANSLATING)
        : t('In {language} übersetzen', { language: uiName });
    button = (
      <button type="button" disabled={state.busy} title={t('Übersetzung auf diesem Gerät – der Text verlässt den Computer nicht')} onClick={() => state.translate('device')}>
        {label}
      </button>
    );
  } else if (ai?.ready()) {
    button = (
      <button
        type="button"
        disabled={state.busy}
        title={t('Übersetzt mit dem KI-Anbieter aus den Einstellungen – der Mailtext wird dorthin übertragen.')}
        onClick={() => state.translate('ai')}
      >
        {state.busy ? t(TEXT_TRANSLATING) : t('Mit KI in {language} übersetzen', { language: uiName })}
      </button>
    );
  } else {
    button = (
      <button
        type="button"
        title={t('Kopiert den Mailtext in die Zwischenablage und öffnet DeepL (Köln) im Browser. DeepL erhält den Text erst, wenn Sie ihn dort einfügen.')}
        onClick={() => state.translate('deepl')}
      >
        {t('Mit DeepL übersetzen') + ' ↗'}
      </button>
    );
  }
  const hint = state.deviceFailed
    ? t('Die Übersetzung auf diesem Gerät ist gerade nicht möglich.')
    : state.auto && state.device && !state.deviceReady && !state.busy
      ? t('Einmal klicken: Das Sprachmodell für {language} wird auf dieses Gerät geladen – danach übersetzt Quorvel.app diese Sprache automatisch.', { language: name })
      : null;
  return (
    <div className="translation-bar" role="status">
      <span>🌐 {t('Diese Mail ist auf {language}.', { language: name })}</span>
      {button}
      {switcher}
      {state.notice && <span className="translate-notice">{state.notice}</span>}
      {hint && <span className="translate-hint">{hint}</span>}
    </div>
  );
}

/** The read-aloud button; only where speech synthesis exists. */
export function ReadAloudButton({
  message,
  body,
  state,
  notify,
}: {
  message: MailMessage;
  body: MailBody | null | undefined;
  state: TranslationState;
  notify: (text: string) => void;
}) {
  const [speaking, setSpeaking] = useState(false);
  useEffect(() => () => stopSpeaking(), [message.id]);
  if (!speechAvailable()) return null;
  const onClick = () => {
    if (speaking) {
      stopSpeaking();
      setSpeaking(false);
      return;
    }
    const language = state.translated !== null ? state.ui : (state.language ?? state.ui);
    const text =
      state.translated ?? message.subject + '.\n\n' + (body ? (body.contentType === 'html' ? htmlToText(body.content) : body.content) : '');
    if (!canSpeak(language)) {
      notify(
        t('Für {language} ist keine Stimme installiert – in Windows unter Einstellungen › Zeit und Sprache › Sprachausgabe hinzufügen (oder erst übersetzen).', {
          language: languageName(language),
        }),
      );
      return;
    }
    setSpeaking(true);
    speakText(text, language, () => setSpeaking(false));
  };
  return (
    <button type="button" aria-pressed={speaking} onClick={onClick}>
      {speaking ? t('Vorlesen beenden') : t('Vorlesen')}
    </button>
  );
}
