/**
 * A text body: preformatted, with quoted lines grouped by their depth of
 * ">" markers (at most 4) so that replies read apart from the history, and
 * the earlier conversation folded behind one toggle when that is safe.
 * Phone numbers become tel: links built as elements (the page's link
 * handling dials them), and a right click opens the body's menu.
 */
import { Fragment, useMemo, useState, type MouseEvent, type ReactNode } from 'react';
import { t } from '../../core/i18n.ts';
import { foldOpen, rememberFold, TEXT_HIDE_HISTORY, TEXT_SHOW_HISTORY, TEXT_SHOW_HISTORY_COUNT } from '../../mailtext/foldMemory.ts';
import { foldPlainQuotes } from '../../mailtext/quotes.ts';
import { markedText, useHighlighter } from '../../search/MarkedText.tsx';
import { findPhoneNumbers, telAddress } from '../../mailtext/phoneNumbers.ts';

export interface PlainMailTextProps {
  messageId: string;
  text: string;
  forward?: boolean;
  /** Marks search hits in a piece of text. */
  highlight?: (text: string) => ReactNode;
  zoom?: number;
  /** The body's context menu; true when it showed its own menu. */
  onMenu?: (element: Element, selectedText: string, point: { x: number; y: number }) => boolean;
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

/** A text with its phone numbers as tel: links, each piece marked for search hits. */
function withPhoneLinks(text: string, mark: ((text: string) => ReactNode) | undefined): ReactNode {
  const show = (part: string) => (mark ? mark(part) : part);
  const parts: ReactNode[] = [];
  let at = 0;
  for (const hit of findPhoneNumbers(text)) {
    const address = telAddress(hit.text);
    if (address === '') continue;
    if (hit.start > at) parts.push(<Fragment key={'t' + at}>{show(text.slice(at, hit.start))}</Fragment>);
    parts.push(
      <a key={'n' + hit.start} href={address} title={address.slice(4)}>
        {show(hit.text)}
      </a>,
    );
    at = hit.end;
  }
  if (at === 0) return show(text);
  if (at < text.length) parts.push(<Fragment key={'t' + at}>{show(text.slice(at))}</Fragment>);
  return parts;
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
            {withPhoneLinks(group.text, mark)}
          </pre>
        </Fragment>
      ))}
    </>
  );
}

export function PlainMailText({ messageId, text, forward = false, highlight, zoom = 1, onMenu }: PlainMailTextProps) {
  const style = zoom !== 1 ? { fontSize: `${15 * zoom}px` } : undefined;
  const onContextMenu = onMenu
    ? (event: MouseEvent<HTMLDivElement>) => {
        if (event.shiftKey) return;
        const selected = window.getSelection()?.toString() ?? '';
        if (onMenu(event.target as Element, selected, { x: event.clientX, y: event.clientY })) event.preventDefault();
      }
    : undefined;
  const folded = useMemo(() => foldPlainQuotes(text, { forward }), [text, forward]);
  const [open, setOpen] = useState(() => foldOpen(messageId));
  const [openFor, setOpenFor] = useState(messageId);
  if (openFor !== messageId) {
    setOpenFor(messageId);
    setOpen(foldOpen(messageId));
  }
  if (folded.quote === null) {
    return (
      <div className="plain-mail" style={style} onContextMenu={onContextMenu}>
        <Groups text={text} highlight={highlight} />
      </div>
    );
  }
  const show = folded.count > 1 ? t(TEXT_SHOW_HISTORY_COUNT, { n: folded.count }) : t(TEXT_SHOW_HISTORY);
  return (
    <div className="plain-mail" style={style} onContextMenu={onContextMenu}>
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
