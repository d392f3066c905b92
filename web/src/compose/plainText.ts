/**
 * The text/plain part of a composed mail, written from the editor's HTML by
 * walking its tree: a recipient who reads only the text part sees the same
 * lines as the HTML shows. Every line break of the HTML stays one: a br, the
 * start and the end of a div, p, li, table row or cell, heading or quote.
 * Paragraphs, headings and lists are set apart by one empty line; lines of
 * a div (what the editor writes per line) and of a table (a signature's
 * layout) follow each other directly. A quoted history (blockquote) is written in the text form of a
 * quote: "> " before every line with text, ">" for an empty one, once more
 * per level. List items begin with "- ". The signature separator "-- "
 * keeps its blank.
 *
 * A tree walk rather than a pass of regular expressions over the markup,
 * because a line that starts with a block's opening tag (the editor's
 * "Anna<div>Vertrieb</div>") would otherwise run into the line before it.
 */

/** Elements that stand on lines of their own, set apart by an empty line. */
const PARAGRAPHS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'PRE', 'HR', 'DL', 'ADDRESS', 'FIGURE']);
/** Elements that stand on lines of their own, right below the line before. */
const LINES = new Set([
  'DIV', 'TABLE', 'TR', 'TD', 'TH', 'CAPTION', 'THEAD', 'TBODY', 'TFOOT', 'SECTION', 'ARTICLE', 'HEADER', 'FOOTER',
  'NAV', 'ASIDE', 'MAIN', 'CENTER', 'DT', 'DD', 'FIGCAPTION', 'DETAILS', 'SUMMARY',
]);
const SKIPPED = new Set(['HEAD', 'STYLE', 'SCRIPT', 'TITLE', 'TEMPLATE', 'NOSCRIPT']);
const SIGNATURE_SEPARATOR = '-- ';

class Lines {
  readonly out: string[] = [];
  private current = '';
  private open = false;
  /** An empty line is owed before the next line with content. */
  private gap = false;

  text(value: string, pre: boolean): void {
    if (pre) {
      const pieces = value.replace(/\r\n?/g, '\n').split('\n');
      pieces.forEach((piece, index) => {
        if (index > 0) this.lineBreak();
        this.append(piece);
      });
      return;
    }
    // Runs of white space in the markup show as one blank; typed no-break spaces stay blanks each.
    const collapsed = value.replace(/[ \t\n\r\f]+/g, ' ').replace(/\u00a0/g, ' ');
    this.append(this.open ? collapsed : collapsed.replace(/^ +/, ''));
  }

  private append(value: string): void {
    if (value === '') return;
    if (!this.open) {
      this.owe();
      this.open = true;
    }
    this.current += value;
  }

  private owe(): void {
    if (this.gap && this.out.length > 0 && this.out[this.out.length - 1] !== '') this.out.push('');
    this.gap = false;
  }

  /** A br: ends the line, an empty one too. */
  lineBreak(): void {
    if (!this.open) this.owe();
    this.push(this.current);
    this.current = '';
    this.open = false;
  }

  /** The edge of a block: ends a line that has content. */
  edge(paragraph: boolean): void {
    if (this.open) {
      this.push(this.current);
      this.current = '';
      this.open = false;
    }
    if (paragraph) this.gap = true;
  }

  /** Lines written elsewhere (a quote, a list item), as one block. */
  block(lines: readonly string[], paragraph: boolean): void {
    this.edge(paragraph);
    if (lines.length === 0) return;
    this.owe();
    for (const line of lines) this.out.push(line);
    if (paragraph) this.gap = true;
  }

  private push(line: string): void {
    this.out.push(line === SIGNATURE_SEPARATOR ? line : line.replace(/[ \t]+$/, ''));
  }

  finish(): string[] {
    this.edge(false);
    const lines: string[] = [];
    for (const line of this.out) {
      if (line === '' && (lines.length === 0 || lines[lines.length - 1] === '')) continue;
      lines.push(line);
    }
    while (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
    return lines;
  }
}

function quoted(lines: readonly string[]): string[] {
  return lines.map((line) => (line === '' ? '>' : line.startsWith('>') ? '>' + line : '> ' + line));
}

function walk(node: Node, lines: Lines, pre: boolean): void {
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) {
      lines.text(child.nodeValue ?? '', pre);
      continue;
    }
    if (child.nodeType !== Node.ELEMENT_NODE) continue;
    const element = child as Element;
    const tag = element.tagName.toUpperCase();
    if (SKIPPED.has(tag)) continue;
    if (tag === 'BR') {
      lines.lineBreak();
    } else if (tag === 'BLOCKQUOTE') {
      lines.block(quoted(linesOf(element, pre)), false);
    } else if (tag === 'LI') {
      const inner = linesOf(element, pre);
      lines.block(inner.length === 0 ? ['-'] : inner.map((line, index) => (index === 0 ? '- ' + line : line === '' ? '' : '  ' + line)), false);
    } else if (PARAGRAPHS.has(tag)) {
      lines.edge(true);
      walk(element, lines, pre || tag === 'PRE');
      lines.edge(true);
    } else if (LINES.has(tag)) {
      lines.edge(false);
      walk(element, lines, pre);
      lines.edge(false);
    } else {
      walk(element, lines, pre);
    }
  }
}

function linesOf(node: Node, pre: boolean): string[] {
  const lines = new Lines();
  walk(node, lines, pre);
  return lines.finish();
}

/** The plain text of a tree of composed HTML (links already written as text). */
export function textOfTree(root: Node): string {
  return linesOf(root, false).join('\n');
}
