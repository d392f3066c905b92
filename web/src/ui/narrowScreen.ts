/**
 * Narrow screens: the media-query test and hook every view uses to pick its
 * touch layout, and closing an overlay with the Back button there (a history
 * entry pushed while it is open). Apart from the menu because many views
 * use it without any menu.
 */
import { useEffect, useRef, useSyncExternalStore } from 'react';

const NARROW_QUERY = '(max-width: 700px)';

function narrowQuery(): MediaQueryList | null {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      ? window.matchMedia(NARROW_QUERY)
      : null;
  } catch {
    return null;
  }
}

export function isNarrowScreen(): boolean {
  return narrowQuery()?.matches ?? false;
}

function subscribeNarrow(callback: () => void): () => void {
  const query = narrowQuery();
  if (!query || typeof query.addEventListener !== 'function') return () => undefined;
  query.addEventListener('change', callback);
  return () => query.removeEventListener('change', callback);
}

export function useNarrowScreen(): boolean {
  return useSyncExternalStore(subscribeNarrow, isNarrowScreen, () => false);
}

/** While open on a narrow screen, Back closes the layer; otherwise the pushed entry is taken back. */
export function useBackButtonClose(open: boolean, onClose: () => void, layer: string): void {
  const narrow = useNarrowScreen();
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!open || !narrow) return;
    const state: unknown = history.state;
    history.pushState({ ...(typeof state === 'object' && state !== null ? state : {}), qvlLayer: layer }, '');
    let closedByBack = false;
    const onPop = () => {
      closedByBack = true;
      window.removeEventListener('popstate', onPop);
      close.current();
    };
    window.addEventListener('popstate', onPop);
    return () => {
      window.removeEventListener('popstate', onPop);
      const now: unknown = history.state;
      if (!closedByBack && typeof now === 'object' && now !== null && (now as { qvlLayer?: unknown }).qvlLayer === layer)
        history.back();
    };
  }, [open, narrow, layer]);
}
