/**
 * Which mailboxes can share folders: asks the `sharingInfo` of the main
 * account's connector and of each shared account that has one, while
 * enabled. Failures count as "no answer"; answers that arrive after the
 * accounts changed are dropped. Also builds the dialog's port from a
 * connector that can read and write folder rights.
 */
import { useEffect, useState } from 'react';
import type { Services } from '../services/contracts.ts';
import type { MailConnector } from '../store/connector.ts';
import type { MailFolder } from '../store/types.ts';
import type { FolderAcl, SharingInfoLike, SharingPort } from './sharing.ts';

type SharingConnector = MailConnector & {
  sharingInfo?(): Promise<SharingInfoLike | null>;
  getFolderAcl?(folder: MailFolder): Promise<FolderAcl>;
  setFolderAcl?(folder: MailFolder, identifier: string, rights: string): Promise<void>;
};

export function useSharingInfo(services: Services, enabled: boolean): Map<string, SharingInfoLike | null> {
  const [infos, setInfos] = useState<Map<string, SharingInfoLike | null>>(() => new Map());
  const ids = [services.account.id, ...services.sharedAccounts.map((a) => a.id)].join('\n');
  useEffect(() => {
    if (!enabled) return undefined;
    let alive = true;
    for (const accountId of ids.split('\n')) {
      if (!services.engine.accountIds().includes(accountId)) continue;
      const connector = services.engine.connector(accountId) as SharingConnector;
      if (!connector.sharingInfo) continue;
      connector.sharingInfo().then(
        (info) => alive && setInfos((now) => new Map(now).set(accountId, info ?? null)),
        () => undefined,
      );
    }
    return () => {
      alive = false;
    };
  }, [services, ids, enabled]);
  return infos;
}

/** The dialog's port for a folder's mailbox, or null when it cannot read folder rights. */
export function sharingPortFor(services: Services, folder: MailFolder, info: SharingInfoLike | null | undefined): SharingPort | null {
  if (!services.engine.accountIds().includes(folder.accountId)) return null;
  const connector = services.engine.connector(folder.accountId) as SharingConnector;
  const get = connector.getFolderAcl;
  const set = connector.setFolderAcl;
  if (!get || !set) return null;
  return {
    serverRights: info?.rights ?? 'texk',
    getFolderAcl: (target) => get.call(connector, target),
    setFolderAcl: (target, identifier, rights) => set.call(connector, target, identifier, rights),
  };
}
