/**
 * The four notification sounds, synthesised with Web Audio instead of
 * shipping sound files: a few sine tones each, through one master gain of
 * 0.18, every tone rising in 15 ms and falling exponentially. One audio
 * context for the page, created on first use and resumed after the first
 * pointer or key press (browsers start it suspended). Without audio support
 * nothing plays and nothing fails.
 */
import { getPref } from '../core/prefs.ts';

export type SoundName = 'ping' | 'chime' | 'bell' | 'soft';

/** [frequency in Hz, start offset in s, duration in s] */
export const TONES: Readonly<Record<SoundName, readonly (readonly [number, number, number])[]>> = {
  ping: [[1174.66, 0, 0.35], [1567.98, 0.09, 0.5]],
  chime: [[880, 0, 0.9], [1108.73, 0.16, 0.9], [1318.51, 0.32, 1.2]],
  bell: [[1046.5, 0, 1.6], [1568, 0, 1.2], [784, 0.45, 1.4]],
  soft: [[659.25, 0, 0.8], [987.77, 0.22, 1.1]],
};

export const MASTER_GAIN = 0.18;
const LEAD_S = 0.02;
const RISE_S = 0.015;
const TAIL_S = 0.05;
export const MESSAGE_SOUND_GAP_MS = 3000;

type AudioContextCtor = new () => AudioContext;

let context: AudioContext | undefined;
let resumeHooked = false;
let lastMessageSound = -Infinity;

function audioContext(): AudioContext | undefined {
  if (context) return context;
  const Ctor = (globalThis as { AudioContext?: AudioContextCtor; webkitAudioContext?: AudioContextCtor }).AudioContext ??
    (globalThis as { webkitAudioContext?: AudioContextCtor }).webkitAudioContext;
  if (!Ctor) return undefined;
  try {
    context = new Ctor();
  } catch {
    return undefined;
  }
  if (!resumeHooked && typeof window !== 'undefined') {
    resumeHooked = true;
    const resume = () => {
      void context?.resume().catch(() => undefined);
      window.removeEventListener('pointerdown', resume, true);
      window.removeEventListener('keydown', resume, true);
    };
    window.addEventListener('pointerdown', resume, true);
    window.addEventListener('keydown', resume, true);
  }
  return context;
}

function isSound(name: string): name is SoundName {
  return Object.prototype.hasOwnProperty.call(TONES, name);
}

/** Plays a sound (default: the preference "reminderSound"); "off" and unknown names play nothing. */
export function playSound(sound: string = getPref('reminderSound')): void {
  if (!isSound(sound)) return;
  try {
    const ctx = audioContext();
    if (!ctx) return;
    const master = ctx.createGain();
    master.gain.value = MASTER_GAIN;
    master.connect(ctx.destination);
    const base = ctx.currentTime + LEAD_S;
    for (const [frequency, offset, duration] of TONES[sound]) {
      const oscillator = ctx.createOscillator();
      const gain = ctx.createGain();
      oscillator.type = 'sine';
      oscillator.frequency.value = frequency;
      const start = base + offset;
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(1, start + RISE_S);
      gain.gain.exponentialRampToValueAtTime(0.001, start + duration);
      oscillator.connect(gain);
      gain.connect(master);
      oscillator.start(start);
      oscillator.stop(start + duration + TAIL_S);
    }
  } catch {
    // audio is a nicety
  }
}

/** Plays the preference "messageSound", at most once in 3 s. */
export function playMessageSound(now: number = Date.now()): void {
  if (now - lastMessageSound < MESSAGE_SOUND_GAP_MS) return;
  lastMessageSound = now;
  playSound(getPref('messageSound'));
}

/**
 * Forgets the audio context and the last message sound (tests).
 * @internal test seam
 */
export function resetSoundsForTests(): void {
  context = undefined;
  resumeHooked = false;
  lastMessageSound = -Infinity;
}
