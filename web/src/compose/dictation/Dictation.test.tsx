import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ComposedMail } from '../../store/types.ts';
import { ComposeDialog } from '../ComposeDialog.tsx';
import type { Recognition } from './useDictation.ts';
import { dictationLocale } from './appendDictated.ts';

/** A recognizer that the test drives: the last one started is `current`. */
class FakeRecognition implements Recognition {
  static current: FakeRecognition | undefined;
  static failStart: string | undefined;
  lang = '';
  continuous = false;
  interimResults = true;
  onresult: Recognition['onresult'] = null;
  onerror: Recognition['onerror'] = null;
  onend: Recognition['onend'] = null;
  aborted = false;
  start() {
    if (FakeRecognition.failStart) throw Object.assign(new Error('x'), { name: FakeRecognition.failStart });
    FakeRecognition.current = this;
  }
  stop() {
    this.onend?.();
  }
  abort() {
    this.aborted = true;
  }
  say(...finals: string[]) {
    const results = finals.map((transcript) => ({ isFinal: true, 0: { transcript } }));
    act(() => this.onresult?.({ resultIndex: 0, results }));
  }
}

beforeEach(() => {
  localStorage.clear();
  FakeRecognition.current = undefined;
  FakeRecognition.failStart = undefined;
  (window as unknown as { SpeechRecognition?: unknown }).SpeechRecognition = FakeRecognition;
});
afterEach(() => {
  // Unmounting (not just emptying the page) keeps React from rendering after the test's window is gone.
  cleanup();
  delete (window as unknown as { SpeechRecognition?: unknown }).SpeechRecognition;
});

function open() {
  const onSend = vi.fn<(mail: ComposedMail) => void>();
  const view = render(<ComposeDialog initial={{ subject: 'Frage' }} onSend={onSend} onClose={() => undefined} />);
  return { view, text: () => screen.getByRole('textbox', { name: 'Nachricht' }).textContent ?? '' };
}

describe('dictation in the composer', () => {
  it('asks first, then dictates spoken punctuation of the interface language into the empty text and stops on Escape', () => {
    const { text } = open();
    fireEvent.click(screen.getByRole('button', { name: /Diktieren/ }));
    expect(screen.getByRole('dialog', { name: 'Hinweis zum Diktieren' }).textContent).toContain('Spracherkennung des Browsers');
    fireEvent.click(screen.getByRole('button', { name: 'Verstanden, diktieren' }));
    expect(localStorage.getItem('quorvel.pref.dictation')).toBe('on');
    const recognition = FakeRecognition.current!;
    // jsdom's interface language is en-US.
    expect([recognition.lang, recognition.continuous, recognition.interimResults]).toEqual([dictationLocale(), true, false]);
    recognition.say('hello comma how are you question mark');
    expect(text()).toContain('Hello, how are you?');
    expect(screen.getByRole('button', { name: /Diktat beenden/ }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.getByRole('button', { name: /Diktieren/ }).getAttribute('aria-pressed')).toBe('false');
  });

  it.each([
    ['not-allowed', 'Kein Zugriff auf das Mikrofon – bitte im Browser erlauben.'],
    ['no-speech', 'Keine Sprache erkannt – bitte noch einmal versuchen.'],
    ['network', 'Spracherkennung braucht eine Internetverbindung.'],
    ['bad-grammar', 'Diktieren hat nicht geklappt (bad-grammar).'],
  ])('shows the error %s', (code, message) => {
    localStorage.setItem('quorvel.pref.dictation', 'on');
    open();
    fireEvent.click(screen.getByRole('button', { name: /Diktieren/ }));
    act(() => FakeRecognition.current!.onerror?.({ error: code }));
    expect(screen.getByRole('alert').textContent).toBe(message);
  });

  it('a start that throws shows the message for its name; leaving aborts without callbacks', () => {
    localStorage.setItem('quorvel.pref.dictation', 'on');
    FakeRecognition.failStart = 'not-allowed';
    const { view } = open();
    fireEvent.click(screen.getByRole('button', { name: /Diktieren/ }));
    expect(screen.getByRole('alert').textContent).toBe('Kein Zugriff auf das Mikrofon – bitte im Browser erlauben.');
    FakeRecognition.failStart = undefined;
    fireEvent.click(screen.getByRole('button', { name: /Diktieren/ }));
    const recognition = FakeRecognition.current!;
    view.unmount();
    expect([recognition.aborted, recognition.onresult, recognition.onend]).toEqual([true, null, null]);
  });

  it('is not offered without speech recognition or with the preference off', () => {
    localStorage.setItem('quorvel.pref.dictation', 'off');
    open();
    expect(screen.queryByRole('button', { name: /Diktieren/ })).toBeNull();
    cleanup();
    localStorage.clear();
    delete (window as unknown as { SpeechRecognition?: unknown }).SpeechRecognition;
    open();
    expect(screen.queryByRole('button', { name: /Diktieren/ })).toBeNull();
  });
});
