/**
 * The tip card: watches which part of the page is visible (compose dialog,
 * settings, a message in the reader, the message list), asks `chooseTip`
 * 400 ms after each change of the page, once 31 s after start and again
 * when a context is still too fresh, and shows at most one tip in the place
 * it talks about. All timing decisions live in tips.ts.
 */
import { useEffect, useRef, useState } from 'react';
import { t } from '../core/i18n.ts';
import { isCoarsePointer, openSettings } from '../core/settingsOpen.ts';
import { shortcutLabel as platformKeys } from '../core/accounts.ts';
import {
  TIPS_EVENT, chooseTip, markTipShown, noteFirstRun, readTips, setTipsEnabled, tipSessionUsed,
  type Tip, type TipContext,
} from './tips.ts';
import './guide.css';

const SELECTORS: Record<TipContext, string> = {
  compose: '.compose-dialog',
  settings: '.settings-dialog',
  reader: '.reader-title',
  list: '.message-list',
};

function shown(selector: string): boolean {
  const el = document.querySelector<HTMLElement>(selector);
  return !!el && (el.offsetWidth > 0 || el.offsetHeight > 0 || el.getClientRects().length > 0);
}

/** The visible contexts: a modal one alone, or reader and list when nothing covers them. */
export function visibleTipContexts(): TipContext[] {
  for (const modal of ['compose', 'settings'] as const) if (shown(SELECTORS[modal])) return [modal];
  if (document.querySelector('.overlay, [role="dialog"], .whats-new-notice')) return [];
  return (['reader', 'list'] as const).filter((c) => shown(SELECTORS[c]));
}

const loadedAt = Date.now();

export function TipCard() {
  const [tip, setTip] = useState<Tip | null>(null);
  const since = useRef<Partial<Record<TipContext, number>>>({});
  const tipRef = useRef<Tip | null>(null);
  tipRef.current = tip;

  useEffect(() => {
    noteFirstRun(Date.now());
    let timer: ReturnType<typeof setTimeout> | undefined;
    let retry: ReturnType<typeof setTimeout> | undefined;
    const evaluate = () => {
      const now = Date.now();
      const visible = visibleTipContexts();
      const next: Partial<Record<TipContext, number>> = {};
      for (const c of visible) next[c] = since.current[c] ?? now;
      since.current = next;
      const current = tipRef.current;
      if (current) {
        if (!visible.includes(current.context) || readTips().off) setTip(null);
        return;
      }
      const choice = chooseTip({
        state: readTips(), now, loadedAt, sessionUsed: tipSessionUsed(), finePointer: !isCoarsePointer(), visibleSince: next,
      });
      if (!choice) return;
      if ('retryInMs' in choice) {
        clearTimeout(retry);
        retry = setTimeout(evaluate, choice.retryInMs);
        return;
      }
      markTipShown(choice.show.id, now);
      setTip(choice.show);
    };
    const soon = () => {
      clearTimeout(timer);
      timer = setTimeout(evaluate, 400);
    };
    const observer = new MutationObserver(soon);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'style', 'hidden'] });
    const start = setTimeout(evaluate, Math.max(0, 31_000 - (Date.now() - loadedAt)));
    window.addEventListener(TIPS_EVENT, soon);
    return () => {
      observer.disconnect();
      clearTimeout(timer);
      clearTimeout(retry);
      clearTimeout(start);
      window.removeEventListener(TIPS_EVENT, soon);
    };
  }, []);

  if (!tip) return null;
  return (
    <aside className={'tip-card tip-' + tip.context} role="note" aria-live="polite">
      <p>{platformKeys(t(tip.text))}</p>
      <div className="tip-actions">
        {tip.button && <button type="button" onClick={() => { setTip(null); openSettings(tip.button!.setting); }}>{t(tip.button.label)}</button>}
        <button type="button" onClick={() => { setTipsEnabled(false); setTip(null); }}>{t('Keine Tipps mehr')}</button>
        <button type="button" onClick={() => setTip(null)}>{t('Verstanden')}</button>
      </div>
    </aside>
  );
}
