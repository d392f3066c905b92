/**
 * The stand-in for Node's fs in the page build of the PST reader library:
 * the page always hands the reader the file's bytes, so opening a file by
 * name is refused instead of silently reading nothing.
 */
function refused(): never {
  throw new Error('PST files are read from memory only');
}

export const openSync = refused;
export const readSync = refused;
export const closeSync = refused;
export default { openSync, readSync, closeSync };
