/**
 * The stand-in for Node's zlib in the page build of the PST reader library,
 * which inflates the zlib-compressed blocks of newer OST files with
 * `unzipSync`. fflate does the inflating (zlib or gzip, as Node would detect); the answer is a Buffer because the
 * library concatenates and copies it as one.
 */
// The trailing slash takes the npm package, also where Node has a buffer module of its own.
import { Buffer } from 'buffer/';
import { decompressSync } from 'fflate';

export function unzipSync(data: Uint8Array): Buffer {
  return Buffer.from(decompressSync(data));
}
export default { unzipSync };
