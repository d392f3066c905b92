/**
 * The token source a mail back-end is built with: a function that answers
 * the current access token, fetched or refreshed on each call. A type of its
 * own so that the stand-ins can name it without importing any back-end.
 */
export type TokenFn = () => Promise<string>;
