/** Web, mail and telephone targets only; web targets with a host and no user part. */
export function isSafeLinkTarget(target: string): boolean {
  const value = target.trim();
  if (value === '' || /[\u0000-\u001f\u007f]/.test(value)) return false;
  if (/^(mailto|tel):/i.test(value)) return true;
  const web = /^https?:\/\/([^/?#]*)/i.exec(value);
  if (!web) return false;
  const host = web[1]!;
  return host !== '' && !host.includes('@');
}
