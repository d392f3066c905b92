/** Category names and their colours. */
import type { CategoryDefinition } from './connector.ts';

/** The back-ends' preset category colours, by index. */
export const CATEGORY_PRESETS: readonly string[] = [
  '#e74856', '#f7630c', '#ca5010', '#ffb900', '#16c60c',
  '#00b294', '#567c73', '#0063b1', '#8764b8', '#b4009e',
  '#7a7574', '#4c4a48', '#69797e', '#393939', '#000000',
  '#a4262c', '#c43e1c', '#986f0b', '#0b6a0b', '#038387',
  '#004b50', '#004e8c', '#4f6bed', '#5c2e91', '#881798',
];

const NEUTRAL = '#7a7574';

/** The colour of a back-end colour name "preset<n>"; neutral grey for anything else. */
export function categoryPresetColor(preset: string): string {
  const match = /^preset(\d+)$/.exec(preset);
  if (!match) return NEUTRAL;
  return CATEGORY_PRESETS[Number(match[1])] ?? NEUTRAL;
}

/** The colour the definitions give the name (compared without case), else one of the first ten presets by a hash. */
export function categoryColor(name: string, definitions: readonly CategoryDefinition[]): string {
  const lower = name.toLowerCase();
  const defined = definitions.find((definition) => definition.name.toLowerCase() === lower);
  if (defined) return defined.color;
  let hash = 7;
  for (const character of name) {
    hash = (hash * 31 + character.charCodeAt(0)) % 2 ** 32;
  }
  return CATEGORY_PRESETS[hash % 10]!;
}

/** Names trimmed, empty ones dropped, duplicates removed (the first kept). */
export function cleanCategories(names: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of names) {
    const name = raw.trim();
    if (name === '' || seen.has(name)) continue;
    seen.add(name);
    out.push(name);
  }
  return out;
}

export function sameCategories(a: readonly string[] | undefined, b: readonly string[] | undefined): boolean {
  const left = a ?? [];
  const right = b ?? [];
  return left.length === right.length && left.every((name, index) => name === right[index]);
}
