/** Page-level actions that tests replace (jsdom cannot navigate). */
export const pageControl = {
  reload(): void {
    try {
      globalThis.location?.reload();
    } catch {
      // Nothing to reload outside a page.
    }
  },
};
