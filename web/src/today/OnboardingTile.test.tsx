/**
 * The install step of "Erste Schritte" on the three kinds of device: a
 * browser that offers its install prompt, a touch-only Apple device (no
 * prompt, only Safari's share menu) and anything else (the download guide).
 */
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { installPromptWatch } from '../core/installPrompt.ts';
import { GUIDE_EVENT } from '../guide/guideEvent.ts';
import { OnboardingTile } from './OnboardingTile.tsx';

const SAFARI_TIP = 'In Safari: Teilen-Symbol › „Zum Home-Bildschirm“.';
const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36';

function device(touchOnly: boolean, userAgent: string): void {
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: touchOnly ? query === '(pointer: coarse)' : query === '(pointer: fine)', media: query }));
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
}

function offerPrompt(): () => void {
  const prompt = vi.fn(() => Promise.resolve());
  act(() => void window.dispatchEvent(Object.assign(new Event('beforeinstallprompt', { cancelable: true }), { prompt, userChoice: Promise.resolve({ outcome: 'dismissed' }) })));
  return prompt;
}

function installRow(): HTMLElement {
  render(<OnboardingTile accountKind="imap" now={Date.now()} onNotice={() => undefined} />);
  const tile = screen.getByRole('region', { name: 'Erste Schritte' });
  const more = within(tile).queryByRole('button', { name: /weitere Schritte$/ });
  if (more) fireEvent.click(more);
  return within(tile).getByText('App installieren').closest('li')!;
}

beforeAll(() => installPromptWatch(window));
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('"App installieren" in Erste Schritte', () => {
  it.each([
    { name: 'a browser offering its prompt asks it, whatever the device', touchOnly: false, agent: ANDROID, offered: true, expect: 'prompt' },
    { name: 'an iPhone has no prompt: the Safari tip stands in for the button', touchOnly: true, agent: IPHONE, offered: false, expect: 'tip' },
    { name: 'a touch-only device of another make opens the download guide', touchOnly: true, agent: ANDROID, offered: false, expect: 'guide' },
    { name: 'a desktop browser without a prompt opens the download guide', touchOnly: false, agent: IPHONE.replace('iPhone', 'X11'), offered: false, expect: 'guide' },
  ])('$name', ({ touchOnly, agent, offered, expect: outcome }) => {
    device(touchOnly, agent);
    const prompt = offered ? offerPrompt() : undefined;
    const guides: string[] = [];
    const listener = (event: Event) => guides.push((event as CustomEvent<{ kind: string }>).detail.kind);
    window.addEventListener(GUIDE_EVENT, listener);
    try {
      const row = installRow();
      const button = within(row).queryByRole('button', { name: 'Installieren' });
      if (outcome === 'tip') {
        expect(within(row).getByText(SAFARI_TIP)).toBeTruthy();
        expect(button).toBeNull();
        return;
      }
      expect(within(row).queryByText(SAFARI_TIP)).toBeNull();
      fireEvent.click(button!);
      if (outcome === 'prompt') {
        expect(prompt).toHaveBeenCalledTimes(1);
        expect(guides).toEqual([]);
      } else {
        expect(guides).toEqual(['install']);
      }
    } finally {
      window.removeEventListener(GUIDE_EVENT, listener);
    }
  });
});
