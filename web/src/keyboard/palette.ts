/**
 * Finding commands in the palette: one folding for the query and the
 * commands (case, "ß", accents, punctuation), every query word must occur,
 * commands whose label alone holds all words come first, at most twelve.
 * Kept apart from the component so the order can be tested as a table.
 */

export interface PaletteCommand {
  id: string;
  label: string;
  shortcut?: string;
  keywords?: string;
  disabled?: boolean;
  run(): void;
}

export const PALETTE_LIMIT = 12;

/** Lower case, "ß" → "ss", accents removed, other runs than letters, digits and "@" → one blank. */
export function foldPaletteText(text: string): string {
  return text
    .toLowerCase()
    .replace(/ß/g, 'ss')
    .normalize('NFD')
    .replace(/\p{M}+/gu, '')
    .replace(/[^\p{L}\p{N}@]+/gu, ' ')
    .trim();
}

function words(text: string): string[] {
  const folded = foldPaletteText(text);
  return folded === '' ? [] : folded.split(' ');
}

/** The enabled commands matching the query, label matches first, at most `limit`. */
export function filterPaletteCommands<T extends PaletteCommand>(commands: readonly T[], query: string, limit = PALETTE_LIMIT): T[] {
  const wanted = words(query);
  const byLabel: T[] = [];
  const byKeywords: T[] = [];
  for (const command of commands) {
    if (command.disabled) continue;
    const label = foldPaletteText(command.label);
    const all = foldPaletteText(`${command.label} ${command.keywords ?? ''}`);
    if (!wanted.every((w) => all.includes(w))) continue;
    (wanted.every((w) => label.includes(w)) ? byLabel : byKeywords).push(command);
  }
  return [...byLabel, ...byKeywords].slice(0, limit);
}
