/**
 * The snippet palette that a semicolon opens inside the mail text: the six
 * best snippets for what follows the semicolon, picked with the arrow keys
 * and Enter or Tab, closed with Escape. The composer owns the text; this
 * module finds the trigger, ranks and shows the list, and fills the chosen
 * snippet's placeholders.
 */
import { t } from '../../core/i18n.ts';
import type { Snippet } from '../../store/types.ts';
import { textToHtml } from '../text.ts';
import { fillPlaceholders, rankSnippets, type PlaceholderContext } from './placeholders.ts';

export const PALETTE_SIZE = 6;

/** The query after a semicolon that starts a word right before the caret, or null. */
export function snippetTrigger(textBeforeCaret: string): string | null {
  const match = /(?:^|[\s\u00a0]);([\p{L}\p{N}_-]*)$/u.exec(textBeforeCaret);
  return match ? match[1]! : null;
}

export function paletteItems(snippets: readonly Snippet[], query: string): Snippet[] {
  return rankSnippets(snippets, query).slice(0, PALETTE_SIZE);
}

/** A snippet filled for the mail: its body as HTML (escaped, line breaks as br) and its subject. */
export function filledSnippet(snippet: Snippet, context: PlaceholderContext): { html: string; subject?: string } {
  const html = textToHtml(fillPlaceholders(snippet.body, context));
  return snippet.subject ? { html, subject: fillPlaceholders(snippet.subject, context) } : { html };
}

function preview(body: string): string {
  return body.replace(/\s+/g, ' ').trim().slice(0, 70);
}

export function SnippetPalette({ items, active, onPick }: { items: readonly Snippet[]; active: number; onPick: (snippet: Snippet) => void }) {
  if (items.length === 0) return null;
  return (
    <ul className="snippet-palette" role="listbox" aria-label={t('Textbausteine')}>
      {items.map((snippet, index) => (
        <li
          key={snippet.id}
          role="option"
          aria-selected={index === active}
          className={index === active ? 'active' : undefined}
          // Keeps the caret in the text, so the trigger can be replaced.
          onMouseDown={(event) => {
            event.preventDefault();
            onPick(snippet);
          }}
        >
          <strong>{snippet.name}</strong> <span className="snippet-preview">{preview(snippet.body)}</span>{' '}
          <span className="snippet-shortcut">;{snippet.shortcut}</span>
        </li>
      ))}
    </ul>
  );
}
