// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { MASTER_GAIN, playMessageSound, playSound, resetSoundsForTests } from './sounds.ts';

/** Records what the sounds do with an audio context. */
class FakeAudio {
  static made: FakeAudio[] = [];
  currentTime = 10;
  destination = {};
  calls: string[] = [];
  constructor() {
    FakeAudio.made.push(this);
  }
  resume = async () => undefined;
  createGain() {
    const calls = this.calls;
    return {
      gain: {
        set value(v: number) {
          calls.push('master ' + v);
        },
        setValueAtTime: (v: number, at: number) => calls.push(`set ${v} ${at.toFixed(3)}`),
        linearRampToValueAtTime: (v: number, at: number) => calls.push(`rise ${v} ${at.toFixed(3)}`),
        exponentialRampToValueAtTime: (v: number, at: number) => calls.push(`fall ${v} ${at.toFixed(3)}`),
      },
      connect: () => undefined,
    };
  }
  createOscillator() {
    const calls = this.calls;
    return {
      type: '',
      frequency: {
        set value(v: number) {
          calls.push('tone ' + v);
        },
      },
      connect: () => undefined,
      start: (at: number) => calls.push(`start ${at.toFixed(3)}`),
      stop: (at: number) => calls.push(`stop ${at.toFixed(3)}`),
    };
  }
}

afterEach(() => {
  resetSoundsForTests();
  FakeAudio.made = [];
  delete (globalThis as { AudioContext?: unknown }).AudioContext;
  localStorage.clear();
});

describe('sounds', () => {
  it('plays the ping: master gain 0.18, each tone 20 ms late plus its offset, 15 ms rise, stop 50 ms after the fall', () => {
    (globalThis as { AudioContext?: unknown }).AudioContext = FakeAudio;
    playSound('ping');
    playSound('off');
    playSound('unbekannt');
    expect(FakeAudio.made).toHaveLength(1);
    expect(FakeAudio.made[0]!.calls).toEqual([
      'master ' + MASTER_GAIN,
      'tone 1174.66', 'set 0 10.020', 'rise 1 10.035', 'fall 0.001 10.370', 'start 10.020', 'stop 10.420',
      'tone 1567.98', 'set 0 10.110', 'rise 1 10.125', 'fall 0.001 10.610', 'start 10.110', 'stop 10.660',
    ]);
  });

  it('plays the message sound at most once in 3 s and does nothing without audio', () => {
    playSound('chime');
    (globalThis as { AudioContext?: unknown }).AudioContext = FakeAudio;
    playMessageSound(1000);
    playMessageSound(3999);
    playMessageSound(4000);
    const tones = FakeAudio.made[0]!.calls.filter((call) => call === 'tone 1174.66');
    expect(tones).toHaveLength(2);
  });
});
