import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { promptInstall, installPromptWatch } from '../core/installPrompt.ts';
import { installKeyboardMarker, installTouchTooltips, takesText } from './touchAids.ts';

beforeAll(() => {
  // A touch device: every pointer query answers coarse.
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: query.includes('coarse'), media: query, addEventListener() {}, removeEventListener() {} }));
  installKeyboardMarker();
  installTouchTooltips();
  installPromptWatch();
});
afterEach(() => {
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const element = (html: string) => {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder.firstElementChild!;
};

describe('keyboard-open marker', () => {
  it.each([
    ['<input type="text">', true],
    ['<input type="search">', true],
    ['<input type="checkbox">', false],
    ['<input type="date">', false],
    ['<input readonly>', false],
    ['<textarea></textarea>', true],
    ['<button>x</button>', false],
  ])('%s takes text: %s', (html, typed) => {
    expect(takesText(element(html))).toBe(typed);
  });

  it('marks the root while a text field has the focus', async () => {
    document.body.innerHTML = '<input id="f" type="search"><button id="b">x</button>';
    (document.getElementById('f') as HTMLInputElement).focus();
    expect(document.documentElement.classList.contains('kbd-open')).toBe(true);
    (document.getElementById('b') as HTMLButtonElement).focus();
    await vi.waitFor(() => expect(document.documentElement.classList.contains('kbd-open')).toBe(false));
  });
});

describe('touch tooltips', () => {
  const longPress = (target: Element) => {
    target.dispatchEvent(Object.assign(new Event('touchstart', { bubbles: true }), { touches: [{ clientX: 5, clientY: 5 }] }));
    vi.advanceTimersByTime(560);
  };

  it("shows an icon button's label after a long press, as text", () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<button aria-label="&lt;b&gt;Suchen&lt;/b&gt;">🔍</button>';
    longPress(document.querySelector('button')!);
    const tip = document.querySelector('.touch-tip');
    expect(tip?.textContent).toBe('<b>Suchen</b>');
    expect(tip?.querySelector('b')).toBeNull();
    expect(tip?.getAttribute('role')).toBe('tooltip');
  });

  it('leaves list rows to their own long-press menu, and a button with text to its text', () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div class="msg-row" title="Betreff"><span>x</span></div><button aria-label="Senden">Senden</button>';
    longPress(document.querySelector('.msg-row span')!);
    longPress(document.querySelector('button')!);
    expect(document.querySelector('.touch-tip')).toBeNull();
  });
});

describe('install prompt', () => {
  it('asks once with the kept event; the second call answers false', async () => {
    const prompt = vi.fn(() => Promise.resolve());
    const event = Object.assign(new Event('beforeinstallprompt', { cancelable: true }), { prompt, userChoice: Promise.resolve({ outcome: 'accepted' }) });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(await promptInstall()).toBe(true);
    expect(await promptInstall()).toBe(false);
    expect(prompt).toHaveBeenCalledTimes(1);
  });
});
