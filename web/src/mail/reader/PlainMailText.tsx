/**
 * A text body: preformatted, with quoted lines grouped by their depth of
 * ">" markers (at most 4) so that replies read apart from the history, and
 * the earlier conversation folded behind one toggle when that is safe.
 */
import { Fragment, useMemo, useState, type ReactNode } from 'react';
import { t } from '../../core/i18n.ts';
import { foldOpen, rememberFold, TEXT_HIDE_HISTORY, TEXT_SHOW_HISTORY, TEXT_SHOW_HISTORY_COUNT } from '../../mailtext/foldMemory.ts';
import { foldPlainQuotes } from '../../mailtext/quotes.ts';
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

function Groups({ text, highlight }: { text: string; highlight?: ((text: string) => ReactNode) | undefined }) {
  // Search hits of the reading pane, unless the caller marks text itself.
  const searchHits = useHighlighter();
  const mark = highlight ?? (searchHits ? (part: string) => markedText(part, searchHits) : undefined);
  return (
    <>
      {quoteGroups(text).map((group, index) => (
        <Fragment key={index}>
          <pre className={group.depth > 0 ? `plain-quote depth-${group.depth}` : 'plain-text'}>
            {mark ? mark(group.text) : group.text}
          </pre>
        </Fragment>
      ))}
    </>
  );
}

export function PlainMailText({ messageId, text, forward = false, highlight, zoom = 1 }: PlainMailTextProps) {
  const style = zoom !== 1 ? { fontSize: `${15 * zoom}px` } : undefined;
  const folded = useMemo(() => foldPlainQuotes(text, { forward }), [text, forward]);
  const [open, setOpen] = useState(() => foldOpen(messageId));
  const [openFor, setOpenFor] = useState(messageId);
  if (openFor !== messageId) {
    setOpenFor(messageId);
    setOpen(foldOpen(messageId));
  }
  if (folded.quote === null) {
    return (
      <div className="plain-mail" style={style}>
        <Groups text={text} highlight={highlight} />
      </div>
    );
  }
  const show = folded.count > 1 ? t(TEXT_SHOW_HISTORY_COUNT, { n: folded.count }) : t(TEXT_SHOW_HISTORY);
  return (
    <div className="plain-mail" style={style}>
      <Groups text={folded.before} highlight={highlight} />
      <details
        className="quote-fold"
        open={open}
        onToggle={(event) => {
          const next = (event.currentTarget as HTMLDetailsElement).open;
          setOpen(next);
          rememberFold(messageId, next);
        }}
      >
        <summary>{open ? t(TEXT_HIDE_HISTORY) : show}</summary>
        <Groups text={folded.quote} highlight={highlight} />
      </details>
      {folded.after ? <Groups text={folded.after} highlight={highlight} /> : null}
    </div>
  );
}
