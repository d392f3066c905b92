/**
 * The shared error classes and the small text helpers under every other
 * front-end module. Translation itself lives in i18n.ts, which re-exports
 * everything here.
 */

/** A job was stopped; `done` tells how many items it had finished by then. */
export class AbortedError extends Error {
  readonly done: number;
  constructor(done = 0) {
    super('aborted');
    this.name = 'AbortedError';
    this.done = done;
  }
}

/** The back-end or server cannot do `what`. */
export class UnsupportedError extends Error {
  readonly what: string;
  constructor(what = '') {
    super('unsupported: ' + what);
    this.name = 'UnsupportedError';
    this.what = what;
  }
}

/** A failure that may go away; retry after `retryAfterMs` when given. */
export class TransientError extends Error {
  declare readonly retryAfterMs?: number;
  constructor(message: string, retryAfterMs?: number) {
    super(message);
    this.name = 'TransientError';
    if (retryAfterMs !== undefined) this.retryAfterMs = retryAfterMs;
  }
}

/**
 * A send whose outcome is unknown: the whole mail went out but the server's
 * answer never came, so it may have been sent. It is never sent again
 * without a look into the sent folder first.
 */
export class OutcomeUnknownError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'OutcomeUnknownError';
  }
}

export class NotFoundError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NotFoundError';
  }
}

export type TextVars = Record<string, unknown>;

/** An error that carries its German source text for translation at display time. */
export interface TextCarrying {
  text?: string;
  vars?: TextVars;
}

/** Throws `AbortedError` (with `done`) once `signal` has fired. */
export function throwIfAborted(signal?: AbortSignal | null, done = 0): void {
  if (signal?.aborted) throw new AbortedError(done);
}

/**
 * Marks a German text that is stored now and translated later with `t` where
 * it is shown. Language modules are not loaded while modules are evaluated,
 * so such texts must not be translated at definition time.
 */
export function markText(text: string): string {
  return text;
}

/** A part of the program (a chunk loaded on demand) that did not load. */
export const TEXT_PART_MISSING = markText(
  'Ein Programmteil konnte nicht geladen werden. Bitte die Internetverbindung prüfen und es erneut versuchen.',
);

const PLACEHOLDER = /\{(\w+)\}/g;

/** Fills {name} placeholders from `vars`; unknown names stay as written. */
export function interpolate(text: string, vars?: TextVars): string {
  if (!vars) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}

/** Gives `error` a German source text (and its values); returns the same error. */
export function withText<E extends object>(error: E, text: string, vars?: TextVars): E & TextCarrying {
  const target = error as E & TextCarrying & { message?: string };
  target.message = interpolate(text, vars);
  target.text = text;
  if (vars) target.vars = vars;
  return target;
}

/** The translatable text of any thrown value. */
export function errorText(value: unknown): { text: string; vars?: TextVars } {
  if (typeof value === 'object' && value !== null) {
    const { text, vars, message } = value as TextCarrying & { message?: unknown };
    if (typeof text === 'string') return vars ? { text, vars } : { text };
    if (value instanceof Error || typeof message === 'string') return { text: String(message ?? '') };
  }
  return { text: String(value) };
}

const REPLY_WORDS = [
  'AW', 'RE', 'WG', 'FW', 'FWD', 'TR', 'RV', 'R', 'I', 'ENC', 'RES', 'SV', 'VS', 'VB', 'VL', 'ANTW',
  'DOORST', 'ODP', 'PD', 'PRZEKAZANIE', 'YNT', 'İLT', 'ILT', 'ΑΠ', 'ΣΧΕΤ', 'ΠΡΘ', 'ОТВ', 'ОТВЕТ',
  'ПРОСЛ', 'ПЕР', 'FS', 'VÁ', 'TOV', 'AT', 'ODG', 'PROSL',
];
// Longest words first, so that FWD wins over FW.
const REPLY_PREFIX = new RegExp(
  '^(?:' +
    [...REPLY_WORDS].sort((a, b) => b.length - a.length).join('|') +
    ')(?:\\[\\d+\\])?[\\s\\u00a0]*[:\\uff1a][\\s\\u00a0]*',
  'iu',
);

/** The subject without its leading reply and forward prefixes. */
export function stripReplyPrefixes(subject: string): string {
  let rest = subject;
  for (;;) {
    const match = REPLY_PREFIX.exec(rest);
    if (!match || match[0] === '') return rest;
    rest = rest.slice(match[0].length);
  }
}

/** The id of a folder or message row of an account's local database. */
export function scopedId(accountId: string, remoteId: string): string {
  return accountId + ':' + remoteId;
}
