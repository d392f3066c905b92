/**
 * The reading pane's find bar for the active search: every hit in the body
 * is marked (text bodies by React through the highlight context, the mail
 * frame's document by DOM text nodes, its earlier marks removed first), and
 * the bar steps through them with ▲/▼, F3 and Shift+F3. The hit list is
 * rebuilt 30 ms after any change below the body and after every frame load,
 * so a body that arrives late or a quote that opens keeps its marks.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { t } from '../../core/i18n.ts';
import { clearHighlights, highlighterFor, highlightElement, HIT_ATTRIBUTE } from '../../search/highlight.ts';
import { HighlightContext } from '../../search/MarkedText.tsx';

export const MAX_BODY_MARKS = 1000;
export const REBUILD_DELAY_MS = 30;

const HIT_STYLE: Readonly<Record<string, string>> = { background: '#ffe27a', color: '#1b1b1b', 'border-radius': '2px', outline: 'none' };
const CURRENT_STYLE: Readonly<Record<string, string>> = { background: '#ff9f43', color: '#1b1b1b', 'border-radius': '2px', outline: '2px solid #c25e00' };

/** Styles set through the style object, which the frame's content policy allows. */
function styleMark(mark: HTMLElement, current: boolean): void {
  for (const [name, value] of Object.entries(current ? CURRENT_STYLE : HIT_STYLE)) mark.style.setProperty(name, value);
}

function scrollable(element: Element): boolean {
  const view = element.ownerDocument.defaultView;
  if (!view) return false;
  const overflow = view.getComputedStyle(element).overflowY;
  return (overflow === 'auto' || overflow === 'scroll') && element.scrollHeight > element.clientHeight;
}

/** Scrolls a hit smoothly into the middle of its scroll container; for a hit in the frame, the frame's. */
function reveal(mark: HTMLElement): void {
  const frame = mark.ownerDocument.defaultView?.frameElement as HTMLElement | null | undefined;
  if (!frame) {
    mark.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
    return;
  }
  let container: Element | null = frame.parentElement;
  while (container && !scrollable(container)) container = container.parentElement;
  const target = container ?? frame.ownerDocument.scrollingElement;
  if (!target) return;
  const hit = mark.getBoundingClientRect();
  const box = frame.getBoundingClientRect();
  const area = target.getBoundingClientRect();
  const middle = box.top + hit.top + hit.height / 2 - (container ? area.top : 0);
  target.scrollTo?.({ top: target.scrollTop + middle - target.clientHeight / 2, behavior: 'smooth' });
}

export function FindInMail({ searchText, children }: { searchText: string | undefined; children: ReactNode }) {
  const highlighter = useMemo(() => (searchText ? highlighterFor(searchText) : null), [searchText]);
  const box = useRef<HTMLDivElement>(null);
  const [marks, setMarks] = useState<HTMLElement[]>([]);
  const [index, setIndex] = useState(0);

  useEffect(() => {
    const root = box.current;
    if (!root) return;
    const frames = new Set<HTMLIFrameElement>();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frameBodies = () =>
      Array.from(root.querySelectorAll('iframe'))
        .map((frame) => {
          try {
            return frame.contentDocument?.body ?? null;
          } catch {
            return null;
          }
        })
        .filter((body): body is HTMLElement => body !== null);
    const rebuild = () => {
      timer = undefined;
      for (const frame of Array.from(root.querySelectorAll('iframe'))) {
        if (frames.has(frame)) continue;
        frames.add(frame);
        frame.addEventListener('load', schedule);
      }
      // Marks of the page's own text come from React; the frame's are made here.
      const found = Array.from(root.querySelectorAll<HTMLElement>(`mark[${HIT_ATTRIBUTE}]`)).slice(0, MAX_BODY_MARKS);
      for (const body of frameBodies()) {
        clearHighlights(body);
        if (highlighter && found.length < MAX_BODY_MARKS) found.push(...highlightElement(body, highlighter, MAX_BODY_MARKS - found.length));
      }
      found.forEach((mark) => styleMark(mark, false));
      setMarks(found);
      setIndex(0);
    };
    function schedule() {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(rebuild, REBUILD_DELAY_MS);
    }
    const observer = new MutationObserver(schedule);
    observer.observe(root, { childList: true, subtree: true, characterData: true });
    schedule();
    return () => {
      observer.disconnect();
      if (timer !== undefined) clearTimeout(timer);
      frames.forEach((frame) => frame.removeEventListener('load', schedule));
      for (const body of frameBodies()) clearHighlights(body);
    };
  }, [highlighter]);

  const count = marks.length;
  const current = count > 0 ? Math.min(index, count - 1) : -1;
  useEffect(() => {
    const mark = marks[current];
    if (!mark) return;
    styleMark(mark, true);
    return () => styleMark(mark, false);
  }, [marks, current]);

  const step = useCallback(
    (delta: 1 | -1) => {
      if (count === 0) return;
      const next = (((current + delta) % count) + count) % count;
      setIndex(next);
      const mark = marks[next];
      if (mark) reveal(mark);
    },
    [count, current, marks],
  );

  // F3 and Shift+F3, in the page and inside the mail frame.
  useEffect(() => {
    if (count === 0) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'F3') return;
      event.preventDefault();
      step(event.shiftKey ? -1 : 1);
    };
    const docs = new Set<Document>([document, ...marks.map((m) => m.ownerDocument)]);
    docs.forEach((doc) => doc.addEventListener('keydown', onKey));
    return () => docs.forEach((doc) => doc.removeEventListener('keydown', onKey));
  }, [count, marks, step]);

  return (
    <HighlightContext.Provider value={highlighter}>
      {highlighter && count > 0 && (
        <div className="find-bar" role="region" aria-label={t('Suchtreffer im Text')}>
          <span className="find-bar-label">{t('Suchtreffer im Text')}</span>
          <span className="find-bar-count" aria-live="polite">
            {t('{i} von {n}', { i: current + 1, n: count })}
          </span>
          <button type="button" title={t('Vorheriger Treffer (Umschalt+F3)')} aria-label={t('Vorheriger Treffer (Umschalt+F3)')} onClick={() => step(-1)}>
            ▲
          </button>
          <button type="button" title={t('Nächster Treffer (F3)')} aria-label={t('Nächster Treffer (F3)')} onClick={() => step(1)}>
            ▼
          </button>
        </div>
      )}
      <div ref={box} className="find-scope">
        {children}
      </div>
    </HighlightContext.Provider>
  );
}
