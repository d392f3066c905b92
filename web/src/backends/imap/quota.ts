/**
 * The storage quota of an IMAP mailbox, as the quota route reads it:
 * used and limit in bytes, or nothing (not an error) when the server sets
 * no limit or the other side has no quota route.
 */
import { isUnknownRoute, type ImapContext } from './context.ts';
import { GatewayError } from './transports.ts';

export async function quota(ctx: ImapContext): Promise<{ usedBytes: number; limitBytes: number } | undefined> {
  let answer: { usedBytes?: unknown; limitBytes?: unknown } | null;
  try {
    answer = await ctx.request('quota', {});
  } catch (err) {
    if ((err instanceof GatewayError && (err.status === 404 || err.status === 501)) || isUnknownRoute(err)) return undefined;
    throw err;
  }
  if (typeof answer?.usedBytes === 'number' && typeof answer.limitBytes === 'number' && answer.limitBytes > 0) {
    return { usedBytes: answer.usedBytes, limitBytes: answer.limitBytes };
  }
  return undefined;
}
