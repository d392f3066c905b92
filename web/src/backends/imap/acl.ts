/**
 * Folder rights of IMAP (RFC 4314): the four levels people choose from, the
 * rights letters of each level for servers with the modern rights ("t",
 * "e", "k", "x") and for those with the old RFC 2086 set, and the kind of an
 * identifier. Kept with the back-end because its `getFolderAcl` labels every
 * entry with its level; the sharing dialog uses the same functions.
 */

export type AclLevel = 'none' | 'read' | 'write' | 'manage' | 'custom';

export function aclLevel(rights: string): AclLevel {
  const set = new Set(String(rights ?? '').toLowerCase());
  if (set.size === 0) return 'none';
  if (set.has('a') && set.has('r')) return 'manage';
  if (set.has('r') && set.has('i') && (set.has('t') || set.has('d'))) return 'write';
  if (set.has('r') && set.has('l')) return ['i', 't', 'd', 'w'].some((c) => set.has(c)) ? 'custom' : 'read';
  return 'custom';
}

export function rightsForLevel(level: string, serverRights = 'texk'): string {
  const modern = /[tekx]/.test(serverRights);
  if (level === 'read') return 'lrs';
  if (level === 'write') return modern ? 'lrswipte' : 'lrswipd';
  return modern ? 'lrswipkxtea' : 'lrswipcda';
}

export function aclIdentifierKind(identifier: string): { kind: 'anyone' | 'authenticated' | 'group' | 'person'; name: string } {
  if (identifier === 'anyone') return { kind: 'anyone', name: identifier };
  if (identifier === 'authenticated') return { kind: 'authenticated', name: identifier };
  const group = /^(?:\$|group:|group=)/i.exec(identifier);
  if (group) return { kind: 'group', name: identifier.slice(group[0].length) };
  return { kind: 'person', name: identifier };
}

