import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// The application configuration lives at the repository root and is shared
// with the native half; the page only takes its version from it.
const appConfigPath = fileURLToPath(new URL('../config/app.json', import.meta.url));

export function readAppVersion(): string {
  let text: string;
  try {
    text = readFileSync(appConfigPath, 'utf8');
  } catch (err) {
    throw new Error(`config/app.json is missing or unreadable (${appConfigPath}): ${String(err)}`);
  }
  const parsed: unknown = JSON.parse(text);
  const version =
    typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>).version : undefined;
  if (typeof version !== 'string' || version.trim() === '') {
    throw new Error(`config/app.json has no text "version" (${appConfigPath})`);
  }
  return version;
}
