/**
 * The part of Node's util module the Telegram protocol client touches in the
 * page: `inspect.custom`, the key its classes name their debug output under.
 */
export const inspect = Object.assign((value: unknown): string => String(value), { custom: Symbol.for('nodejs.util.inspect.custom') });
export default { inspect };
