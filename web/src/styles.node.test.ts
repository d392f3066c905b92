// @vitest-environment node
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

import { fileURLToPath } from 'node:url';

const SRC = fileURLToPath(new URL('.', import.meta.url));

function files(dir: string, ending: RegExp): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return files(path, ending);
    return ending.test(entry.name) ? [path] : [];
  });
}

/** The custom properties a rule block declares, with their values. */
function block(css: string, selector: string): Map<string, string> {
  const start = css.indexOf(selector + ' {');
  expect(start, selector).toBeGreaterThanOrEqual(0);
  const body = css.slice(start, css.indexOf('}', start));
  return new Map([...body.matchAll(/(--[a-z0-9-]+):\s*([^;]+);/g)].map((m) => [m[1]!, m[2]!.trim()]));
}

describe('the design tokens', () => {
  const tokens = readFileSync(join(SRC, 'styles.css'), 'utf8');

  it('declares the dark scheme alike for the explicit choice and for the system, over every light token', () => {
    const light = block(tokens, ':root');
    const chosen = block(tokens, ":root[data-theme='dark']");
    const system = block(tokens, ":root:not([data-theme='light'])");
    expect(system).toEqual(chosen);
    const colours = [...light.keys()].filter((name) => /^#|^rgba?\(/.test(light.get(name)!));
    expect(colours.filter((name) => !chosen.has(name))).toEqual([]);
  });

  it('gives every colour a style sheet takes from a token a declaration', () => {
    const sheets = files(SRC, /\.css$/).map((path) => readFileSync(path, 'utf8'));
    const scripts = files(SRC, /\.tsx?$/).map((path) => readFileSync(path, 'utf8'));
    const declared = new Set([...sheets, ...scripts].flatMap((text) => [...text.matchAll(/['"]?(--[a-z0-9-]+)['"]?(?: as string\])?\s*[:,]/g)].map((m) => m[1]!)));
    const used = new Set(sheets.flatMap((text) => [...text.matchAll(/var\((--[a-z0-9-]+)\)/g)].map((m) => m[1]!)));
    expect([...used].filter((name) => !declared.has(name))).toEqual([]);
  });
});
