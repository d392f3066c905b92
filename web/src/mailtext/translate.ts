/**
 * Recognising a mail's language and translating it, in this order of
 * preference: on the device with the web view's built-in translator (the text
 * never leaves the computer), with the AI provider the user set up (handed in
 * as a port; only when the user allowed it), or by copying the text and
 * opening the DeepL web translator in the browser. The built-in detector and
 * translator are used only within time limits; every failure falls through to
 * the next way, never to an error shown to the user.
 */
import { t, uiLanguage as appLanguage } from '../core/i18n.ts';
import { openExternal } from '../core/openExternal.ts';
import { getPref, getSetting } from '../core/prefs.ts';

export const DETECT_AVAILABILITY_MS = 3000;
export const DETECT_MS = 5000;
export const TRANSLATOR_CREATE_MS = 180_000;
export const TRANSLATE_CHUNK_MS = 60_000;
export const DEVICE_CHUNK = 1500;
export const AI_LIMIT = 60_000;
export const DEEPL_DEFAULT_ADDRESS = 'https://www.deepl.com/translator';
export const DEEPL_SETTING = 'deeplAddress';

export const TEXT_DEEPL_COPIED = 'Text kopiert – in DeepL mit Strg+V (Mac: ⌘+V) einfügen. DeepL erhält ihn erst dann.';
export const TEXT_DEEPL_NOT_COPIED = 'Kopieren nicht möglich – bitte den Text markieren und selbst kopieren.';
export const TEXT_TRANSLATING = 'Wird übersetzt …';

/** The AI provider as the reader hands it in; none when no provider is set up. */
export interface AiTranslatePort {
  ready(): boolean;
  translate(text: string, onPartial?: (text: string) => void, signal?: AbortSignal): Promise<string>;
}

interface DetectorResult {
  detectedLanguage?: string;
  confidence?: number;
}
interface LanguageDetectorApi {
  availability(): Promise<string>;
  create(): Promise<{ detect(text: string): Promise<DetectorResult[]>; destroy?(): void }>;
}
interface TranslatorApi {
  availability(pair: { sourceLanguage: string; targetLanguage: string }): Promise<string>;
  create(options: {
    sourceLanguage: string;
    targetLanguage: string;
    monitor?: (monitor: EventTarget) => void;
  }): Promise<{ translate(text: string): Promise<string>; destroy?(): void }>;
}

const globals = globalThis as unknown as { LanguageDetector?: LanguageDetectorApi; Translator?: TranslatorApi };

/** The lower-cased part of a language tag before "-" or "_". */
export function languageCode(tag: string): string {
  return String(tag ?? '').split(/[-_]/)[0]!.toLowerCase();
}

/** The code of the interface language. */
export function uiLanguage(): string {
  return languageCode(appLanguage) || 'de';
}

/** The name of a language in the interface language; the code when none is known. */
export function languageName(code: string, locale = uiLanguage()): string {
  try {
    return new Intl.DisplayNames([locale], { type: 'language' }).of(code) ?? code;
  } catch {
    return code;
  }
}

function within<T>(promise: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return Promise.race([
    promise,
    new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error('timeout')), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

const SCRIPTS: [RegExp, string, number][] = [
  [/\p{Script=Greek}/u, 'el', 0.5],
  [/\p{Script=Arabic}/u, 'ar', 0.5],
  [/\p{Script=Hebrew}/u, 'he', 0.5],
  [/\p{Script=Hangul}/u, 'ko', 0.3],
  [/[\p{Script=Hiragana}\p{Script=Katakana}]/u, 'ja', 0.1],
  [/\p{Script=Han}/u, 'zh', 0.5],
  [/\p{Script=Georgian}/u, 'ka', 0.5],
  [/\p{Script=Armenian}/u, 'hy', 0.5],
  [/\p{Script=Thai}/u, 'th', 0.5],
];

/** The language told by the writing system alone; Latin-script languages are not told apart. */
export function detectScript(text: string): string | null {
  const letters = [...String(text ?? '')].filter((ch) => /\p{L}/u.test(ch));
  if (letters.length < 12) return null;
  const share = (pattern: RegExp) => letters.filter((ch) => pattern.test(ch)).length / letters.length;
  if (share(/\p{Script=Cyrillic}/u) > 0.5) return /[іїєґ]/i.test(text) ? 'uk' : 'ru';
  for (const [pattern, code, limit] of SCRIPTS) if (share(pattern) > limit) return code;
  return null;
}

/** The language of a text: the built-in detector when it answers in time, else the writing system. */
export async function detectLanguage(text: string): Promise<string | null> {
  const sample = String(text ?? '').slice(0, 2000);
  const api = globals.LanguageDetector;
  if (api) {
    try {
      if ((await within(api.availability(), DETECT_AVAILABILITY_MS)) === 'available') {
        const detector = await within(api.create(), DETECT_MS);
        try {
          const [first] = await within(detector.detect(sample), DETECT_MS);
          if (first?.detectedLanguage && first.detectedLanguage !== 'und' && (first.confidence ?? 0) >= 0.6) {
            return languageCode(first.detectedLanguage);
          }
        } finally {
          detector.destroy?.();
        }
      }
    } catch {
      // falls back to the writing system
    }
  }
  return detectScript(sample);
}

const SENTENCE = /[^.!?。！？\n]*(?:[.!?。！？]+\s*|\n|$)/g;

/** Paragraphs, and long paragraphs packed sentence by sentence, into chunks of at most max characters. */
export function splitTextChunks(text: string, max: number): string[] {
  const chunks: string[] = [];
  for (const paragraph of String(text ?? '').split(/\n\s*\n/)) {
    const trimmed = paragraph.trim();
    if (trimmed.length <= max) {
      chunks.push(trimmed);
      continue;
    }
    let current = '';
    for (const sentence of trimmed.match(SENTENCE) ?? []) {
      if (sentence === '') continue;
      if (current.length + sentence.length <= max) {
        current += sentence;
        continue;
      }
      chunks.push(current);
      current = '';
      let rest = sentence;
      while (rest.length > max) {
        chunks.push(rest.slice(0, max));
        rest = rest.slice(max);
      }
      current = rest;
    }
    chunks.push(current);
  }
  return chunks.map((chunk) => chunk.trim()).filter((chunk) => chunk !== '');
}

async function translatorAvailability(from: string, to: string): Promise<string> {
  const api = globals.Translator;
  if (!api) return 'unavailable';
  try {
    return await within(api.availability({ sourceLanguage: from, targetLanguage: to }), DETECT_AVAILABILITY_MS);
  } catch {
    return 'unavailable';
  }
}

export async function canTranslateLocally(from: string, to: string): Promise<boolean> {
  const state = await translatorAvailability(from, to);
  return state === 'available' || state === 'downloadable' || state === 'downloading';
}

export async function translatorReady(from: string, to: string): Promise<boolean> {
  return (await translatorAvailability(from, to)) === 'available';
}

/** Device translation, chunk by chunk; progress of the model download as a fraction. */
export async function translateLocally(
  text: string,
  from: string,
  to: string,
  onProgress?: (fraction: number) => void,
  signal?: AbortSignal,
): Promise<string> {
  const api = globals.Translator;
  if (!api) throw new Error('no translator');
  const translator = await within(
    api.create({
      sourceLanguage: from,
      targetLanguage: to,
      monitor: (monitor) =>
        monitor.addEventListener('downloadprogress', (event) => {
          const loaded = (event as Event & { loaded?: number }).loaded;
          if (typeof loaded === 'number') onProgress?.(loaded);
        }),
    }),
    TRANSLATOR_CREATE_MS,
  );
  try {
    const out: string[] = [];
    for (const chunk of splitTextChunks(text, DEVICE_CHUNK)) {
      if (signal?.aborted) throw new Error('aborted');
      out.push(await within(translator.translate(chunk), TRANSLATE_CHUNK_MS));
    }
    return out.join('\n\n');
  } finally {
    translator.destroy?.();
  }
}

/** The DeepL web translator, with "#src/dst/" when the source language is known. */
export function deepLAddress(from: string | null, to: string): string {
  const base = (getSetting(DEEPL_SETTING) || DEEPL_DEFAULT_ADDRESS).replace(/#.*$/, '');
  const clean = (code: string) => code.toLowerCase().replace(/[^a-z]/g, '');
  return from && clean(from) ? `${base}#${clean(from)}/${clean(to)}/` : base;
}

/** Copies the text and opens DeepL; whether copying worked. */
export async function copyAndOpenDeepL(text: string, from: string | null, to: string): Promise<boolean> {
  let copied = false;
  try {
    // A clipboard that never answers must not keep DeepL from opening.
    await within(navigator.clipboard.writeText(text), 2000);
    copied = true;
  } catch {
    copied = false;
  }
  await openExternal(deepLAddress(from, to));
  return copied;
}

export function deepLNotice(copied: boolean): string {
  return t(copied ? TEXT_DEEPL_COPIED : TEXT_DEEPL_NOT_COPIED);
}

export function aiAllowed(ai: AiTranslatePort | undefined): ai is AiTranslatePort {
  return Boolean(ai?.ready()) && getPref('aiTranslate') === 'on';
}

export type TranslationOutcome = { kind: 'translated'; text: string } | { kind: 'deepl'; notice: string };

/** Device, then AI (when allowed), then DeepL; a failure falls through to the next way. */
export async function translateAnyWay(
  text: string,
  from: string | null,
  to: string,
  options: { ai?: AiTranslatePort; onPartial?: (text: string) => void; onStart?: () => void; signal?: AbortSignal } = {},
): Promise<TranslationOutcome> {
  if (from && (await canTranslateLocally(from, to))) {
    try {
      options.onStart?.();
      return { kind: 'translated', text: await translateLocally(text, from, to, undefined, options.signal) };
    } catch {
      // next way
    }
  }
  if (aiAllowed(options.ai)) {
    try {
      options.onStart?.();
      return { kind: 'translated', text: await options.ai.translate(text.slice(0, AI_LIMIT), options.onPartial, options.signal) };
    } catch {
      // next way
    }
  }
  return { kind: 'deepl', notice: deepLNotice(await copyAndOpenDeepL(text, from, to)) };
}

/** Translates selected text from the body's menu; the result goes to the notice. */
export async function translateSelection(
  text: string,
  ui: string,
  notify: (text: string) => void,
  ai?: AiTranslatePort,
): Promise<void> {
  const from = await detectLanguage(text);
  if (from === ui) {
    notify(t('Der Text ist bereits in der Anzeigesprache.'));
    return;
  }
  const outcome = await translateAnyWay(text, from, ui, { ...(ai ? { ai } : {}), onStart: () => notify(t(TEXT_TRANSLATING)) });
  notify(outcome.kind === 'translated' ? outcome.text : outcome.notice);
}
