/**
 * Text with its search hits wrapped in `mark` elements, rendered by React
 * from the highlighter's ranges (never as HTML), and the context through
 * which the reading pane hands the active highlighter to text it renders.
 */
import { createContext, useContext, type ReactNode } from 'react';
import { HIT_ATTRIBUTE, splitHits, type Highlighter } from './highlight.ts';

export const HighlightContext = createContext<Highlighter | null>(null);

const hitProps = { [HIT_ATTRIBUTE]: '' };

export function markedText(text: string, highlighter: Highlighter | null | undefined): ReactNode {
  if (!highlighter || text === '') return text;
  const ranges = highlighter.ranges(text);
  if (ranges.length === 0) return text;
  return splitHits(text, ranges).map((part, i) =>
    part.hit ? (
      <mark key={i} {...hitProps}>
        {part.text}
      </mark>
    ) : (
      part.text
    ),
  );
}

export function MarkedText({ text, highlighter }: { text: string; highlighter?: Highlighter | null | undefined }) {
  return <>{markedText(text, highlighter)}</>;
}

/** The highlighter of the surrounding reading pane, if a search is active. */
export function useHighlighter(): Highlighter | null {
  return useContext(HighlightContext);
}
