/**
 * Cheap S/MIME hints on an attachment list, kept apart from the analysis so
 * the reader and the attachment bar can ask them without loading the CMS
 * library: the analysis module is loaded only for a message that carries a
 * signature or an encrypted part.
 */

export const SIGNATURE_TYPES = ['application/pkcs7-signature', 'application/x-pkcs7-signature'];
export const OPAQUE_TYPES = ['application/pkcs7-mime', 'application/x-pkcs7-mime'];

export interface ContainerLike {
  name?: string | null;
  contentType?: string | null;
}

export function isSmimeContainer(attachment: ContainerLike): boolean {
  const type = (attachment.contentType ?? '').split(';')[0]!.trim().toLowerCase();
  if (SIGNATURE_TYPES.includes(type) || OPAQUE_TYPES.includes(type) || type === 'multipart/signed') return true;
  const name = (attachment.name ?? '').trim().toLowerCase();
  return name === 'smime.p7m' || name === 'smime.p7s';
}

export function hasSmimeHint(attachments: readonly ContainerLike[] | null | undefined): boolean {
  return (attachments ?? []).some(isSmimeContainer);
}
