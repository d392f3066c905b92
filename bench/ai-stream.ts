/**
 * How fast `aiComplete` reads a streamed answer: the fake OpenAI-compatible
 * provider on loopback sends N data lines, each cut across two TCP writes;
 * prints the time to the first token and the tokens per second of the whole
 * answer, then the line reader's time per MiB of server-sent events fed in
 * uneven pieces. Runs in Node (its fetch and streams) with a small stand-in
 * for the web view's local storage. Prints figures; asserts nothing.
 *
 * Run: bench/run.sh ai-stream [N]   (default N = 5000)
 */
import { performance } from 'node:perf_hooks';
import { refreshPolicy } from '../web/src/core/companyPolicy.ts';
import * as providers from '../web/src/ai/providers.ts';
import { aiComplete, deltaText, SseDataReader } from '../web/src/ai/complete.ts';
import { startFakeAi } from '../web/src/ai/testing/fakeAi.ts';

class MemoryStorage {
  private map = new Map<string, string>();
  get length() {
    return this.map.size;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  getItem(key: string) {
    return this.map.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.map.set(key, String(value));
  }
  removeItem(key: string) {
    this.map.delete(key);
  }
  clear() {
    this.map.clear();
  }
}

function argCount(): number {
  const value = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 5000);
  return Number.isSafeInteger(value) && value > 0 ? value : 5000;
}

export async function main(): Promise<void> {
  (globalThis as { localStorage?: unknown }).localStorage ??= new MemoryStorage();
  const count = argCount();
  await refreshPolicy([]);
  const fake = await startFakeAi();
  try {
    providers.setAiProvider('custom');
    providers.setAiBaseUrl('custom', fake.url + '/v1');
    providers.setAiModel('custom', 'fake-large');
    providers.setAiReadyFlag('custom', true);
    fake.script = { pieces: Array.from({ length: count }, (_, n) => `Wort${n} `), splitLines: true, pauseMs: 0 };
    const start = performance.now();
    let first = 0;
    const text = await aiComplete('Bitte antworten', () => {
      if (first === 0) first = performance.now();
    });
    const end = performance.now();
    const tokens = text.split(' ').length;
    console.log(`ai-stream ${count} lines: first token ${(first - start).toFixed(1)} ms, ${(tokens / ((end - start) / 1000)).toFixed(0)} tokens/s (${tokens} tokens in ${(end - start).toFixed(0)} ms)`);

    // The line reader alone: about 8 MiB of data lines, fed in pieces of 1 to 1,500 characters.
    const line = `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: 'Ein Stück Antwort ' } }] })}\n\n`;
    const stream = line.repeat(Math.ceil((8 * 1024 * 1024) / line.length));
    let pieces = 0;
    const reader = new SseDataReader((payload) => {
      if (deltaText(payload) !== undefined) pieces++;
    });
    const parseStart = performance.now();
    let seed = 7;
    for (let at = 0; at < stream.length; ) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      const size = 1 + (seed % 1500);
      reader.push(stream.slice(at, at + size));
      at += size;
    }
    const parseMs = performance.now() - parseStart;
    const mib = stream.length / (1024 * 1024);
    console.log(`line reader: ${(parseMs / mib).toFixed(1)} ms per MiB (${pieces} pieces, ${mib.toFixed(1)} MiB)`);
  } finally {
    await fake.close();
  }
}
