/**
 * A text body: preformatted, with quoted lines grouped by their depth of
 * ">" markers (at most 4) so that replies read apart from the history.
 */
import { Fragment, type ReactNode } from 'react';
import { markedText, useHighlighter } from '../../search/MarkedText.tsx';

export interface PlainMailTextProps {
  messageId: string;
  text: string;
  forward?: boolean;
  /** Marks search hits in a piece of text. */
  highlight?: (text: string) => ReactNode;
  zoom?: number;
}

export interface QuoteGroup {
  depth: number;
  text: string;
}

/** Consecutive lines of the same quote depth, markers removed. */
export function quoteGroups(text: string): QuoteGroup[] {
  const groups: QuoteGroup[] = [];
  for (const line of text.replace(/\r\n?/g, '\n').split('\n')) {
    const marker = /^((?:\s?>)+)\s?/.exec(line);
    const depth = marker ? Math.min(4, (marker[1]!.match(/>/g) ?? []).length) : 0;
    const rest = marker ? line.slice(marker[0].length) : line;
    const last = groups[groups.length - 1];
    if (last && last.depth === depth) last.text += '\n' + rest;
    else groups.push({ depth, text: rest });
  }
  return groups;
}

export function PlainMailText({ text, highlight, zoom = 1 }: PlainMailTextProps) {
  // Search hits of the reading pane, unless the caller marks text itself.
  const searchHits = useHighlighter();
  const mark = highlight ?? (searchHits ? (part: string) => markedText(part, searchHits) : undefined);
  const style = zoom !== 1 ? { fontSize: `${15 * zoom}px` } : undefined;
  return (
    <div className="plain-mail" style={style}>
      {quoteGroups(text).map((group, index) => (
        <Fragment key={index}>
          <pre className={group.depth > 0 ? `plain-quote depth-${group.depth}` : 'plain-text'}>
            {mark ? mark(group.text) : group.text}
          </pre>
        </Fragment>
      ))}
    </div>
  );
}
