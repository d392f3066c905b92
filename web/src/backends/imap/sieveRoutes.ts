/**
 * The Sieve routes of an IMAP mailbox (sieveget, sieveput; only a gateway
 * serves them): the server's Sieve extensions, the read-modify-write of
 * the user's base script, and the out-of-office reply kept in it as the
 * marked block of `sieve.ts`. A side without these routes, or without a
 * gateway at all, offers no Sieve: that is `AutomaticRepliesUnsupportedError`.
 */
import { ServerFeatureError } from '../../core/gateway.ts';
import type { AutomaticRepliesSettings } from '../../store/types.ts';
import { isUnknownRoute, type ImapContext } from './context.ts';
import { AutomaticRepliesUnsupportedError, VACATION_SCRIPT, findVacationBlock, readVacation, writeVacation } from './sieve.ts';
import { GatewayError } from './transports.ts';

interface SieveScript {
  name: string;
  script: string;
  hash: string;
}
interface SieveAnswer {
  extensions?: unknown;
  scripts?: unknown;
  active?: SieveScript | null;
  base?: SieveScript | null;
}

async function sieve<T>(ctx: ImapContext, route: string, body: Record<string, unknown>): Promise<T> {
  try {
    return await ctx.request<T>(route, body);
  } catch (err) {
    // No gateway, or one without these routes, offers no Sieve either.
    if ((err instanceof GatewayError && err.status === 501) || isUnknownRoute(err) || err instanceof ServerFeatureError) {
      throw new AutomaticRepliesUnsupportedError();
    }
    throw err;
  }
}

export async function sieveExtensions(ctx: ImapContext): Promise<string[]> {
  try {
    const answer = await sieve<SieveAnswer>(ctx, 'sieveget', {});
    return Array.isArray(answer?.extensions) ? answer.extensions.filter((e): e is string => typeof e === 'string') : [];
  } catch {
    return [];
  }
}

/**
 * Read-modify-write of the base script. The gateway refuses the write
 * with 409 when the script changed since it was read; then the edit is
 * made once more on the new text, so a change made meanwhile is kept.
 */
export async function editSieveScript(
  ctx: ImapContext,
  edit: (script: string, extensions: string[]) => string,
  skip: (unchanged: boolean, active: boolean) => boolean,
): Promise<void> {
  for (let attempt = 0; attempt < 2; attempt++) {
    const answer = await sieve<SieveAnswer>(ctx, 'sieveget', {});
    const base = answer && 'base' in answer ? answer.base : answer?.active;
    const script = typeof base?.script === 'string' ? base.script : '';
    const extensions = Array.isArray(answer?.extensions) ? answer.extensions.filter((e): e is string => typeof e === 'string') : [];
    const next = edit(script, extensions);
    if (skip(next === script, Boolean(answer?.active))) return;
    try {
      await sieve(ctx, 'sieveput', { name: base?.name || VACATION_SCRIPT, script: next, expected: base?.hash ?? '' });
      return;
    } catch (err) {
      if (attempt === 0 && err instanceof GatewayError && err.status === 409) continue;
      throw err;
    }
  }
}

export async function getAutomaticReplies(ctx: ImapContext): Promise<AutomaticRepliesSettings> {
  const answer = await sieve<SieveAnswer>(ctx, 'sieveget', {});
  return readVacation(typeof answer?.active?.script === 'string' ? answer.active.script : '').settings;
}

export async function setAutomaticReplies(ctx: ImapContext, settings: AutomaticRepliesSettings): Promise<void> {
  const credentials = await ctx.getCredentials();
  const addresses = [ctx.account.address, credentials.email].filter((a): a is string => typeof a === 'string' && a.includes('@'));
  await editSieveScript(
    ctx,
    (script, extensions) => {
      const subject = findVacationBlock(script) ? readVacation(script).subject : undefined;
      return writeVacation(script, settings, subject === undefined ? { addresses } : { addresses, subject }, extensions);
    },
    (unchanged, active) => unchanged && (active || settings.status === 'disabled'),
  );
}
