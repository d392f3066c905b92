/**
 * Text of other programs' files: UTF-8 where the bytes are valid UTF-8, else
 * Windows-1252, the code page those programs wrote before UTF-8. The Mork,
 * ZIP and SQLite readers share it. Windows-1252 is decoded here by its table
 * rather than by TextDecoder, which some engines read as Latin-1 (0x80 to 0x9F
 * as control characters instead of "€", quotes and dashes).
 */

const utf8 = new TextDecoder('utf-8', { fatal: true });

// 0x80 to 0x9F; the five unassigned bytes keep their own value, as the Encoding Standard has it.
const HIGH = [
  0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
  0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178,
];

export function decodeWindows1252(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += 8192) {
    const codes = Array.from(bytes.subarray(start, start + 8192), (b) => (b >= 0x80 && b <= 0x9f ? HIGH[b - 0x80]! : b));
    parts.push(String.fromCharCode(...codes));
  }
  return parts.join('');
}

export function decodeText(bytes: Uint8Array): string {
  try {
    return utf8.decode(bytes);
  } catch {
    return decodeWindows1252(bytes);
  }
}
