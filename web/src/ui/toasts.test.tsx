import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  pushToast,
  resetValueMomentsForTests,
  showValueMoment,
  type Toast,
  ToastStack,
  toastDuration,
  useToastHost,
} from './toasts.tsx';

function Host({ onReady }: { onReady: (h: ReturnType<typeof useToastHost>) => void }) {
  const host = useToastHost();
  onReady(host);
  return <ToastStack toasts={host.toasts} onDismiss={host.dismiss} onUndo={host.undo} />;
}

// Toast elements only (the live regions repeat the text).
function toastEl(text: string): HTMLElement | null {
  const span = [...document.querySelectorAll('.toast-text')].find((e) => e.textContent === text);
  return (span?.parentElement as HTMLElement | undefined) ?? null;
}

function mount() {
  let host!: ReturnType<typeof useToastHost>;
  render(<Host onReady={(h) => (host = h)} />);
  return () => host;
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  sessionStorage.clear();
  resetValueMomentsForTests();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('stack rules', () => {
  it('keeps the last three and moves a re-pushed id to the end', () => {
    const t = (id: number): Toast => ({ id, text: String(id) });
    let list = [t(1), t(2), t(3)];
    list = pushToast(list, t(4));
    expect(list.map((x) => x.id)).toEqual([2, 3, 4]);
    list = pushToast(list, { id: 2, text: 'neu' });
    expect(list.map((x) => x.text)).toEqual(['3', '4', 'neu']);
  });

  it.each([
    [{ undo: () => undefined }, 10000],
    [{ actions: [{ label: 'A', run: () => undefined }] }, 10000],
    [{ tone: 'error' as const }, 8000],
    [{}, 5000],
    [{ until: 1_000_000 + 30_000 }, 30000],
    [{ until: 1_000_000 - 5 }, 1000],
  ])('duration of %o is %d ms', (fields, expected) => {
    expect(toastDuration({ id: 1, text: 'x', ...fields }, 1_000_000)).toBe(expected);
  });
});

describe('toast timing', () => {
  it('closes a plain toast after 5 s and pauses while hovered, resuming with at least 1.5 s', () => {
    const host = mount();
    act(() => host().notify('Gespeichert'));
    act(() => vi.advanceTimersByTime(4000));
    fireEvent.pointerEnter(toastEl('Gespeichert')!);
    act(() => vi.advanceTimersByTime(60_000));
    expect(toastEl('Gespeichert')).not.toBeNull();
    fireEvent.pointerLeave(toastEl('Gespeichert')!);
    act(() => vi.advanceTimersByTime(1400));
    expect(toastEl('Gespeichert')).not.toBeNull();
    act(() => vi.advanceTimersByTime(200));
    expect(toastEl('Gespeichert')).toBeNull();
  });

  it('closes at its deadline even while hovered', () => {
    const host = mount();
    act(() => host().notify('Gesendet', () => undefined, Date.now() + 30_000));
    fireEvent.pointerEnter(toastEl('Gesendet')!);
    act(() => vi.advanceTimersByTime(29_000));
    expect(toastEl('Gesendet')?.querySelector('.toast-undo')?.textContent).toBe('Rückgängig (1 s)');
    act(() => vi.advanceTimersByTime(1_500));
    expect(toastEl('Gesendet')).toBeNull();
  });
});

describe('undo and actions', () => {
  it('a later plain notice clears the undo register while the first toast keeps its button', () => {
    const host = mount();
    const undo = vi.fn();
    act(() => host().notify('Verschoben', undo));
    act(() => host().notify('Nur ein Hinweis'));
    let ran = true;
    act(() => {
      ran = host().runLastUndo();
    });
    expect(ran).toBe(false);
    fireEvent.click(screen.getByText('Rückgängig'));
    expect(undo).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Verschoben')).toBeNull();
  });

  it('runs the last undo once and removes its toast', () => {
    const host = mount();
    const undo = vi.fn();
    act(() => host().notify('Gelöscht', undo));
    let ran = false;
    act(() => {
      ran = host().runLastUndo();
    });
    expect(ran).toBe(true);
    expect(undo).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Gelöscht')).toBeNull();
    act(() => {
      ran = host().runLastUndo();
    });
    expect(ran).toBe(false);
  });

  it('dismisses before running an action', () => {
    const host = mount();
    let presentDuringRun = true;
    act(() =>
      host().notify('Anhang gespeichert', undefined, undefined, {
        actions: [{ label: 'Ordner öffnen', run: () => (presentDuringRun = screen.queryByText('Anhang gespeichert') !== null) }],
      }),
    );
    act(() => fireEvent.click(screen.getByText('Ordner öffnen')));
    expect(screen.queryByText('Anhang gespeichert')).toBeNull();
    expect(presentDuringRun).toBe(true); // the state change lands after the click handler
  });

  it('announces errors assertively and undo toasts with the shortcut', () => {
    const host = mount();
    act(() => host().notify('Fehlgeschlagen', undefined, undefined, { tone: 'error' }));
    act(() => vi.advanceTimersByTime(60));
    expect(screen.getByRole('alert').textContent).toBe('Fehlgeschlagen');
    act(() => host().notify('Archiviert', () => undefined));
    act(() => vi.advanceTimersByTime(60));
    expect(screen.getByRole('status').textContent).toBe('Archiviert – Rückgängig (Strg+Z)');
    expect(screen.getByRole('alert').textContent).toBe('');
  });
});

describe('value moments', () => {
  it('allows one per session and one per tip', () => {
    const seen = vi.fn();
    window.addEventListener('quorvel:value-moment', seen);
    expect(showValueMoment({ id: 'a', text: 'Zeit gespart' })).toBe(true);
    expect(showValueMoment({ id: 'a', text: 'Zeit gespart' })).toBe(false);
    expect(showValueMoment({ id: 'b', text: 'Noch mehr' })).toBe(false);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem('qvllocal.value-moments.v1')!)).toEqual(['a']);
    window.removeEventListener('quorvel:value-moment', seen);
  });

  it('a tip already shown in this session takes the slot', () => {
    sessionStorage.setItem('qvl-tip-session', '1');
    expect(showValueMoment({ id: 'c', text: 'x' })).toBe(false);
  });

  it('turns a value moment into a toast with its action', () => {
    mount();
    act(() => {
      showValueMoment({ id: 'd', text: 'Sie haben 2 Stunden gespart', action: { label: 'Bericht', run: () => undefined } });
    });
    expect(screen.getByText('Sie haben 2 Stunden gespart')).toBeTruthy();
    expect(screen.getByText('Bericht')).toBeTruthy();
  });
});

describe('notices by event', () => {
  it('shows the text of a telephony notice and ignores one without text', () => {
    mount();
    act(() => {
      window.dispatchEvent(new CustomEvent('quorvel:phone-notice', { detail: 'Ihr Telefon klingelt – danach wird Bea angerufen.' }));
      window.dispatchEvent(new CustomEvent('quorvel:phone-notice', { detail: { text: 'kein Text' } }));
    });
    expect(toastEl('Ihr Telefon klingelt – danach wird Bea angerufen.')).not.toBeNull();
    expect(document.querySelectorAll('.toast-text')).toHaveLength(1);
  });
});
