/**
 * The one call through which every AI feature reaches a model, `aiComplete`,
 * and the model listing of the connection test. Two wire families: the
 * OpenAI-compatible chat completions, streamed as server-sent events and read
 * here line by line (a data line counts only once its line feed has arrived,
 * however the network cut it), and the Anthropic Messages API through the
 * vendor's own client, loaded on first use and kept for the page.
 *
 * No time limit of its own: callers pass an abort signal, and a call that
 * fails after its signal was aborted fails with an "AbortError" that views
 * never show.
 */
import { t } from '../core/i18n.ts';
import { TransientError } from '../core/errors.ts';
import { AI_SYSTEM_PROMPT, removeThinkBlocks } from './prompts.ts';
import {
  AI_PROVIDERS,
  aiBaseUrl,
  aiModel,
  aiProviderKey,
  aiReady,
  anthropicKey,
  claudeModel,
  currentAiProvider,
  isLocalRow,
  type TableProviderId,
} from './providers.ts';

export const TEXT_NOT_SET_UP = 'Bitte zuerst in den Einstellungen › KI-Assistent einen Anbieter einrichten.';
export const TEXT_BAD_KEY = 'Der KI-Schlüssel ist ungültig. Bitte in den Einstellungen › KI-Assistent prüfen.';
const TEXT_BUSY = 'Die KI ist gerade ausgelastet oder das Guthaben ist aufgebraucht. Bitte kurz warten.';
const TEXT_STATUS = 'KI-Fehler {status}';
export const MODEL_LIST_MS = 8000;

/** An AI failure with its German text and, where there is one, the HTTP status. */
export class AiError extends Error {
  readonly status?: number;
  constructor(message: string, status?: number) {
    super(message);
    this.name = 'AiError';
    if (status !== undefined) this.status = status;
  }
}

function abortError(): Error {
  const error = new Error('abgebrochen');
  error.name = 'AbortError';
  return error;
}

/** Whether an error is an abort, which views never show. */
export function isAbort(error: unknown): boolean {
  return error instanceof Error && error.name === 'AbortError';
}

function unreachable(id: TableProviderId): string {
  const row = AI_PROVIDERS[id];
  return isLocalRow(id)
    ? t('{name} antwortet nicht unter {url}. Läuft das Programm, und sind Zugriffe von Quorvel.app erlaubt (CORS)?', { name: row.name, url: aiBaseUrl(id) })
    : t('{name} ist nicht erreichbar – bitte Verbindung prüfen.', { name: row.name });
}

/** Retry-After in seconds or as an HTTP date, in milliseconds. */
function retryAfterMs(header: string | null): number | undefined {
  if (!header) return undefined;
  const seconds = Number(header);
  if (Number.isFinite(seconds) && seconds >= 0) return seconds * 1000;
  const at = Date.parse(header);
  return Number.isNaN(at) ? undefined : Math.max(0, at - Date.now());
}

/**
 * Splits a stream of text into lines and hands on the payload of every
 * "data:" line; the unfinished last piece waits for its line feed.
 */
export class SseDataReader {
  private buffer = '';
  constructor(private readonly onPayload: (payload: string) => void) {}

  push(text: string): void {
    this.buffer += text;
    let end = this.buffer.indexOf('\n');
    while (end >= 0) {
      const line = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 1);
      this.line(line);
      end = this.buffer.indexOf('\n');
    }
  }

  private line(raw: string): void {
    if (!raw.startsWith('data:')) return;
    const payload = raw.slice(5).trim();
    if (payload !== '' && payload !== '[DONE]') this.onPayload(payload);
  }
}

/** The text piece of one chat-completions chunk, or nothing. */
export function deltaText(payload: string): string | undefined {
  try {
    const content = (JSON.parse(payload) as { choices?: { delta?: { content?: unknown } }[] })?.choices?.[0]?.delta?.content;
    return typeof content === 'string' ? content : undefined;
  } catch {
    return undefined;
  }
}

async function streamChatCompletion(
  id: TableProviderId,
  prompt: string,
  onPartial: ((text: string) => void) | undefined,
  signal: AbortSignal | undefined,
): Promise<string> {
  const key = aiProviderKey(id);
  const model = aiModel(id);
  let response: Response;
  try {
    response = await fetch(aiBaseUrl(id) + '/chat/completions', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...(key ? { Authorization: `Bearer ${key}` } : {}) },
      body: JSON.stringify({
        model,
        stream: true,
        messages: [
          { role: 'system', content: AI_SYSTEM_PROMPT },
          { role: 'user', content: prompt },
        ],
      }),
      ...(signal ? { signal } : {}),
    });
  } catch (error) {
    if (signal?.aborted) throw abortError();
    throw new TransientError(unreachable(id));
  }
  if (response.status === 401) throw new AiError(t(TEXT_BAD_KEY), 401);
  if (response.status === 429) throw new TransientError(t(TEXT_BUSY), retryAfterMs(response.headers.get('Retry-After')));
  if (response.status === 404) {
    throw new AiError(t('Das Modell „{model}“ gibt es bei {name} nicht – bitte in den Einstellungen ein anderes wählen.', { model, name: AI_PROVIDERS[id].name }), 404);
  }
  if (!response.ok || !response.body) throw new AiError(t(TEXT_STATUS, { status: response.status }), response.status);

  let text = '';
  const reader = new SseDataReader((payload) => {
    const piece = deltaText(payload);
    if (piece === undefined || piece === '') return;
    text += piece;
    onPartial?.(text);
  });
  const decoder = new TextDecoder();
  const stream = response.body.getReader();
  try {
    for (;;) {
      const { done, value } = await stream.read();
      if (done) break;
      reader.push(decoder.decode(value, { stream: true }));
    }
    reader.push(decoder.decode() + '\n');
  } catch {
    if (signal?.aborted) throw abortError();
    throw new TransientError(unreachable(id));
  }
  return removeThinkBlocks(text).trim();
}

// ---------------------------------------------------------------------------
// Anthropic

type AnthropicModule = typeof import('@anthropic-ai/sdk');
type AnthropicClient = InstanceType<AnthropicModule['default']>;
let anthropicModule: Promise<AnthropicModule> | null = null;
let anthropicClient: { client: AnthropicClient; key: string; baseURL: string | undefined } | null = null;
let anthropicBaseUrl: string | undefined;

/** @internal test seam */
export function useAnthropicBaseUrl(url: string | undefined): void {
  anthropicBaseUrl = url;
}

async function anthropic(): Promise<AnthropicClient> {
  anthropicModule ??= import('@anthropic-ai/sdk');
  const { default: Anthropic } = await anthropicModule;
  const key = anthropicKey();
  if (!anthropicClient || anthropicClient.key !== key || anthropicClient.baseURL !== anthropicBaseUrl) {
    anthropicClient = {
      client: new Anthropic({ apiKey: key, dangerouslyAllowBrowser: true, maxRetries: 1, ...(anthropicBaseUrl ? { baseURL: anthropicBaseUrl } : {}) }),
      key,
      baseURL: anthropicBaseUrl,
    };
  }
  return anthropicClient.client;
}

function anthropicFailure(error: unknown): unknown {
  const failure = error as { status?: unknown; message?: unknown; name?: unknown; error?: unknown };
  if (failure?.name === 'APIConnectionError' || failure?.name === 'APIConnectionTimeoutError') {
    return new TransientError(t('Die KI ist nicht erreichbar – bitte Verbindung prüfen.'));
  }
  const status = typeof failure?.status === 'number' ? failure.status : undefined;
  if (status === undefined) return error;
  if (status === 401) return new AiError(t(TEXT_BAD_KEY), 401);
  if (status === 403) return new AiError(t('Der KI-Schlüssel hat keine Berechtigung für dieses Modell.'), 403);
  if (status === 429) return new TransientError(t(TEXT_BUSY));
  if (status === 400 && /credit|balance/i.test(String(failure.message ?? '') + JSON.stringify(failure.error ?? ''))) {
    return new AiError(t('Das Guthaben des KI-Kontos ist aufgebraucht.'), 400);
  }
  return new AiError(t(TEXT_STATUS, { status }), status);
}

async function claudeCompletion(prompt: string, onPartial: ((text: string) => void) | undefined, signal: AbortSignal | undefined): Promise<string> {
  let text = '';
  try {
    const client = await anthropic();
    const stream = client.beta.messages.stream(
      {
        model: claudeModel(),
        max_tokens: 8000,
        output_config: { effort: 'low' },
        betas: ['server-side-fallback-2026-07-01'],
        fallbacks: 'default',
        system: AI_SYSTEM_PROMPT,
        messages: [{ role: 'user', content: prompt }],
      },
      signal ? { signal } : {},
    );
    stream.on('text', (piece: string) => {
      text += piece;
      onPartial?.(text);
    });
    const final = await stream.finalMessage();
    if (final.stop_reason === 'refusal') throw new AiError(t('Die KI hat diese Anfrage abgelehnt.'));
  } catch (error) {
    if (signal?.aborted) throw abortError();
    throw anthropicFailure(error);
  }
  return text.trim();
}

/** The whole user message to the configured provider; the final text (think blocks removed). */
export async function aiComplete(prompt: string, onPartial?: (text: string) => void, signal?: AbortSignal): Promise<string> {
  if (!aiReady()) throw new AiError(t(TEXT_NOT_SET_UP));
  if (signal?.aborted) throw abortError();
  const id = currentAiProvider();
  if (id === 'claude') return claudeCompletion(prompt, onPartial, signal);
  return streamChatCompletion(id, prompt, onPartial, signal);
}

const OPENAI_CHAT = /^(gpt|chatgpt|o\d)/i;
const OPENAI_OTHER = /audio|realtime|tts|transcribe|image|search|embedding/i;

/** The provider's model ids, for the connection test. */
/**
 * The number of models the stored Claude key may use, read from the vendor's
 * model list: the connection check's question, asked without the SDK so the
 * check stays a single plain read.
 */
export async function countClaudeModels(): Promise<number> {
  const base = (anthropicBaseUrl ?? 'https://api.anthropic.com').replace(/\/+$/, '');
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), MODEL_LIST_MS);
  let response: Response;
  try {
    response = await fetch(base + '/v1/models?limit=100', {
      headers: {
        'x-api-key': anthropicKey(),
        'anthropic-version': '2023-06-01',
        'anthropic-dangerous-direct-browser-access': 'true',
      },
      signal: controller.signal,
    });
  } catch {
    throw new TransientError(t('Die KI ist nicht erreichbar – bitte Verbindung prüfen.'));
  } finally {
    clearTimeout(timer);
  }
  if (response.status === 401) throw new AiError(t(TEXT_BAD_KEY), 401);
  if (!response.ok) throw new AiError(t(TEXT_STATUS, { status: response.status }), response.status);
  const answer = (await response.json().catch(() => null)) as { data?: unknown } | null;
  return Array.isArray(answer?.data) ? answer.data.length : 0;
}

export async function listAiModels(id: TableProviderId, key = aiProviderKey(id)): Promise<string[]> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), MODEL_LIST_MS);
  let response: Response;
  let answer: unknown;
  try {
    response = await fetch(aiBaseUrl(id) + '/models', {
      headers: key ? { Authorization: `Bearer ${key}` } : {},
      signal: controller.signal,
    });
    if (response.status === 401) throw new AiError(t(TEXT_BAD_KEY), 401);
    if (!response.ok) throw new AiError(t(TEXT_STATUS, { status: response.status }), response.status);
    answer = await response.json().catch(() => null);
  } catch (error) {
    if (error instanceof AiError) throw error;
    throw new TransientError(unreachable(id));
  } finally {
    clearTimeout(timer);
  }
  const data = (answer as { data?: unknown } | null)?.data;
  const ids = (Array.isArray(data) ? data : [])
    .map((entry) => (entry as { id?: unknown })?.id)
    .filter((value): value is string => typeof value === 'string' && value !== '');
  const chosen = id === 'openai' ? ids.filter((m) => OPENAI_CHAT.test(m) && !OPENAI_OTHER.test(m)) : ids;
  return [...chosen].sort();
}
