/**
 * Reading text aloud with the system's speech synthesis, in chunks short
 * enough for every voice engine, with a voice of the text's language
 * (natural-sounding voices first, then local ones).
 */
import { splitTextChunks } from './translate.ts';

export const SPEECH_CHUNK = 220;

function synth(): SpeechSynthesis | undefined {
  return typeof globalThis.speechSynthesis === 'object' ? globalThis.speechSynthesis : undefined;
}

export function speechAvailable(): boolean {
  return synth() !== undefined && typeof globalThis.SpeechSynthesisUtterance === 'function';
}

/** The best voice of that language: natural/neural/online, then local, then any. */
export function voiceFor(language: string): SpeechSynthesisVoice | undefined {
  const voices = (synth()?.getVoices() ?? []).filter((voice) => voice.lang.toLowerCase().split(/[-_]/)[0] === language.toLowerCase());
  return (
    voices.find((voice) => /natural|neural|online/i.test(voice.name)) ?? voices.find((voice) => voice.localService) ?? voices[0]
  );
}

export function canSpeak(language: string): boolean {
  return speechAvailable() && voiceFor(language) !== undefined;
}

export function stopSpeaking(): void {
  synth()?.cancel();
}

/** Speaks the text; `onEnd` after the last chunk ends or fails. */
export function speakText(text: string, language: string, onEnd?: () => void): void {
  const speech = synth();
  if (!speech || !speechAvailable()) return;
  speech.cancel();
  const voice = voiceFor(language);
  const chunks = splitTextChunks(text, SPEECH_CHUNK);
  if (chunks.length === 0) {
    onEnd?.();
    return;
  }
  chunks.forEach((chunk, index) => {
    const utterance = new SpeechSynthesisUtterance(chunk);
    if (voice) utterance.voice = voice;
    utterance.lang = voice?.lang ?? language;
    if (index === chunks.length - 1) {
      utterance.onend = () => onEnd?.();
      utterance.onerror = () => onEnd?.();
    }
    speech.speak(utterance);
  });
}
