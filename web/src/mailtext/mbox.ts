/**
 * MBOX files: recognising one and splitting it into messages. The splitter
 * also works on a stream of slices (`MboxSplitter`), so a big file never has
 * to be held whole: a "From " line that straddles two slices is found once
 * the next slice arrives.
 */

/** The text begins with "From " followed by a non-blank. */
export function isMbox(text: string): boolean {
  return /^From [^\s]/.test(text);
}

const HEADER_LINE = /^[^\s:]+:/m;

/** One message of an mbox piece: ">From " unescaped once, or null when it holds no mail. */
function cleanPiece(piece: string): string | null {
  if (!/\S/.test(piece) || !HEADER_LINE.test(piece)) return null;
  return piece.replace(/^>(>*From )/gm, '$1');
}

/** All messages of an mbox text; separator lines dropped. */
export function splitMbox(input: string): string[] {
  const splitter = new MboxSplitter();
  const out = splitter.push(input);
  out.push(...splitter.end());
  return out;
}

/** Incremental splitter: `push` slices in order, then `end`; only the current message is held. */
export class MboxSplitter {
  private lines: string[] = [];
  private partial = '';

  private flush(out: string[]): void {
    const message = cleanPiece(this.lines.join('\n'));
    if (message !== null) out.push(message);
    this.lines = [];
  }

  /** The messages completed by this slice. */
  push(slice: string): string[] {
    const out: string[] = [];
    const parts = (this.partial + slice).split('\n');
    this.partial = parts.pop()!;
    for (const line of parts) {
      if (line.startsWith('From ')) this.flush(out);
      else this.lines.push(line);
    }
    return out;
  }

  end(): string[] {
    const out: string[] = [];
    if (this.partial.startsWith('From ')) this.flush(out);
    else if (this.partial !== '') this.lines.push(this.partial);
    this.partial = '';
    this.flush(out);
    return out;
  }
}
