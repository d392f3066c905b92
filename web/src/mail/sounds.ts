/**
 * The notification sounds: a few sine tones each, played through Web Audio.
 * Nothing plays for "off" or where the page has no audio.
 */
import { getPref } from '../core/prefs.ts';

// frequency in Hz, start and duration in seconds
type Tone = [number, number, number];

export const SOUNDS: Readonly<Record<string, readonly Tone[]>> = Object.freeze({
  ping: [[1174.66, 0, 0.35], [1567.98, 0.09, 0.5]],
  chime: [[880, 0, 0.9], [1108.73, 0.16, 0.9], [1318.51, 0.32, 1.2]],
  bell: [[1046.5, 0, 1.6], [1568, 0, 1.2], [784, 0.45, 1.4]],
  soft: [[659.25, 0, 0.8], [987.77, 0.22, 1.1]],
});

let context: AudioContext | null = null;

/** Plays the sound's tones; the default is the reminder sound. */
export function playSound(sound: string = getPref('reminderSound')): void {
  const tones = Object.hasOwn(SOUNDS, sound) ? SOUNDS[sound] : undefined;
  if (!tones) return;
  const Context = globalThis.AudioContext ?? (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Context) return;
  try {
    context ??= new Context();
    if (context.state === 'suspended') void context.resume().catch(() => undefined);
    const start = context.currentTime + 0.02;
    for (const [frequency, offset, duration] of tones) {
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = 'sine';
      oscillator.frequency.value = frequency;
      gain.gain.setValueAtTime(0.0001, start + offset);
      gain.gain.exponentialRampToValueAtTime(0.18, start + offset + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + offset + duration);
      oscillator.connect(gain).connect(context.destination);
      oscillator.start(start + offset);
      oscillator.stop(start + offset + duration + 0.05);
    }
  } catch {
    // no audio on this device
  }
}
