/**
 * Loads the Telegram protocol client with the first Telegram call. It wants
 * Node's global Buffer while its modules load, which the buffer package
 * provides (the trailing slash takes the npm package, also where Node has
 * its own); only then is the client module imported.
 */
import type { TelegramClientFactory } from './port.ts';

export const gramClientFactory: TelegramClientFactory = async (options) => {
  const { Buffer } = await import('buffer/');
  (globalThis as { Buffer?: unknown }).Buffer ??= Buffer;
  const { createGramClient } = await import('./gramClient.ts');
  return createGramClient(options);
};
