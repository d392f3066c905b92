/**
 * The part of the screen the composer may use on phones: while it is open,
 * the document root's properties --vv-top and --vv-height follow the visual
 * viewport's top and height (the on-screen keyboard shrinks it, pinch-zoom
 * moves it), so the dialog's style can keep the editor and the send button
 * above the keyboard. On closing both properties are removed again.
 */
import { useEffect } from 'react';

export function useVisualViewportVars(): void {
  useEffect(() => {
    const viewport = typeof window !== 'undefined' ? window.visualViewport : null;
    if (!viewport) return undefined;
    const root = document.documentElement.style;
    const update = () => {
      root.setProperty('--vv-top', `${Math.round(viewport.offsetTop)}px`);
      root.setProperty('--vv-height', `${Math.round(viewport.height)}px`);
    };
    update();
    viewport.addEventListener('resize', update);
    viewport.addEventListener('scroll', update);
    return () => {
      viewport.removeEventListener('resize', update);
      viewport.removeEventListener('scroll', update);
      root.removeProperty('--vv-top');
      root.removeProperty('--vv-height');
    };
  }, []);
}
