/**
 * The mailbox move bound to the program: the one `EuMoveController` of the
 * whole program, and the ends it and the extras work with, built from the
 * signed-in services and the stored target. The wizard and the main screen
 * reach the move only through here, so the pure modules beside it stay
 * free of back-ends and sign-ins.
 *
 * The new mailbox is an IMAP connector over the native routes (the desktop
 * shell, or the bridge host in the browser), the demo target a pretend
 * mailbox of this page. Calendar and contact uploads use a DAV client that
 * trusts only the origins of the target's own DAV homes.
 */
import { DemoMoveTarget } from '../../backends/demo/DemoConnector.ts';
import { DavClient } from '../../backends/dav/davClient.ts';
import { davFetch } from '../../backends/dav/davFetch.ts';
import { ImapConnector, imapMailAccount } from '../../backends/imap/connector.ts';
import { discoverMailSettings } from '../../backends/imap/discovery.ts';
import { NativeTransport, callMailNative, verifyImapAccount } from '../../backends/imap/transports.ts';
import { allContacts } from '../../contacts/model/contactStore.ts';
import { AppConfig } from '../../core/prefs.ts';
import { isDesktop } from '../../shell/transport.ts';
import type { Services } from '../../services/contracts.ts';
import { connectorTransferSource, connectorTransferTarget } from '../transfer/adapters.ts';
import { gmailTransferSource, graphTransferSource } from '../transfer/cloudSources.ts';
import type { TransferSource, TransferTarget } from '../transfer/plan.ts';
import type { ConnectDeps } from './connectTarget.ts';
import { EuMoveController, type EuMoveTarget, type MoveEnds } from './controller.ts';
import { demoTransferSource, DEMO_SOURCE_LABEL } from './demoSource.ts';
import type { MoveExtrasSource, MoveExtrasTarget } from './extras.ts';

/** The browser may store only so many mails a minute: appends at least this far apart. */
const WEB_APPEND_GAP_MS = 550;

/** The account kinds a move reads from. */
export function movableKind(kind: string): boolean {
  return kind === 'graph' || kind === 'gmail' || kind === 'mock';
}

/** "Microsoft 365 (anna@…)", "Google (…)", "Demo-Postfach" or "IMAP (…)". */
export function sourceLabel(services: Services): string {
  const { kind, address } = services.account;
  if (kind === 'mock') return DEMO_SOURCE_LABEL;
  const name = kind === 'graph' ? 'Microsoft 365' : kind === 'gmail' ? 'Google' : 'IMAP';
  return name + ' (' + address + ')';
}

// The demo target lives as long as the page: a second run finds what the first copied.
let demoTarget: DemoMoveTarget | undefined;
export function demoMoveTarget(): DemoMoveTarget {
  demoTarget ??= new DemoMoveTarget();
  return demoTarget;
}

function targetConnector(target: EuMoveTarget): ImapConnector {
  const address = target.imap.email || target.imap.user;
  const account = { ...imapMailAccount(address, address), id: 'eu-move-target' };
  return new ImapConnector(account, AppConfig.gatewayUrl, () => target.imap, undefined, new NativeTransport(callMailNative));
}

/** The target's DAV client: the credentials go only to the origins of its own homes. */
function targetDav(target: EuMoveTarget): DavClient | undefined {
  const dav = target.dav;
  if (!dav || (!dav.caldavHome && !dav.carddavHome)) return undefined;
  return new DavClient(dav.user, dav.password, davFetch, [dav.caldavHome, dav.carddavHome].filter((h): h is string => !!h));
}

function paced(target: TransferTarget): TransferTarget {
  let last = 0;
  return {
    ...target,
    async append(folder, bytes, flags) {
      const wait = last + WEB_APPEND_GAP_MS - Date.now();
      if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
      last = Date.now();
      await target.append(folder, bytes, flags);
    },
  };
}

export function moveSource(services: Services): TransferSource {
  const connector = services.mailConnector?.(services.account.id);
  if (!connector) throw new Error('no mail connector');
  const kind = services.account.kind;
  if (kind === 'mock') return demoTransferSource(connector);
  // A Microsoft 365 or Gmail mailbox is read through its REST API: every
  // message of a folder with its size and the raw bytes, which the sync's
  // own listing does not give. The sign-in code loads only for such a move.
  if (kind === 'graph') {
    return graphTransferSource({
      connector,
      label: sourceLabel(services),
      getToken: async (options) => (await import('../../backends/graph/msSignIn.ts')).getAccessToken(options),
    });
  }
  if (kind === 'gmail') {
    const address = services.account.address;
    return gmailTransferSource({
      connector: { account: { id: services.account.id }, listFolders: () => connector.listFolders() },
      label: sourceLabel(services),
      getToken: async (options) => (await import('../../backends/gmail/googleSignIn.ts')).gmailTokenFor(address, options),
    });
  }
  return connectorTransferSource(connector, sourceLabel(services));
}

export function moveTransferTarget(target: EuMoveTarget): TransferTarget {
  if (target.demo) return demoMoveTarget();
  const into = connectorTransferTarget(targetConnector(target), target.imap.email || target.imap.user);
  return isDesktop() ? into : paced(into);
}

export async function moveEnds(services: Services, target: EuMoveTarget): Promise<MoveEnds> {
  return {
    source: moveSource(services),
    target: moveTransferTarget(target),
    concurrency: services.account.kind === 'gmail' ? 4 : 3,
  };
}

export function extrasSource(services: Services): MoveExtrasSource {
  const connector = services.mailConnector?.(services.account.id);
  const source: MoveExtrasSource = {
    kind: services.account.kind,
    accountId: services.account.id,
    calendar: services.calendar,
    calendarLabel: services.calendarLabel,
    ownContacts: () => allContacts(services.db),
    rules: () => services.engine.rules.listRules(services.account.id),
  };
  if (connector?.getAutomaticReplies) source.getAutomaticReplies = () => connector.getAutomaticReplies!();
  return source;
}

export function extrasTarget(target: EuMoveTarget): MoveExtrasTarget {
  if (target.demo) {
    return { demo: true, transfer: demoMoveTarget(), setAutomaticReplies: async () => undefined };
  }
  const imap = targetConnector(target);
  const dav = targetDav(target);
  return {
    demo: false,
    ...(dav ? { dav } : {}),
    ...(target.dav?.caldavHome ? { caldavHome: target.dav.caldavHome } : {}),
    ...(target.dav?.carddavHome ? { carddavHome: target.dav.carddavHome } : {}),
    transfer: connectorTransferTarget(imap, target.imap.email || target.imap.user),
    sieve: imap,
    setAutomaticReplies: async (settings) => {
      if (!imap.setAutomaticReplies) throw new Error('no automatic replies');
      await imap.setAutomaticReplies(settings);
    },
  };
}

/** The target step's checks against the real servers. */
export function connectDeps(services: Services): ConnectDeps {
  return {
    displayName: services.account.displayName,
    verify: (imap) => verifyImapAccount(AppConfig.gatewayUrl, imap, undefined, new NativeTransport(callMailNative)),
    discoverHome: (url, kind, user, password) => new DavClient(user, password, davFetch, [url]).discoverHome(url, kind),
  };
}

export const discoverServers = (address: string) => discoverMailSettings(address);

/** What the check step reports on the connected target. */
export async function inspectTarget(target: EuMoveTarget): Promise<{ folders: number; quota?: { used: number; limit: number }; sieveExtensions: string[] }> {
  if (target.demo) {
    const demo = demoMoveTarget();
    const quota = await demo.quota();
    return { folders: (await demo.listFolders()).length, quota: { used: quota.usedBytes, limit: quota.limitBytes }, sieveExtensions: ['fileinto', 'vacation'] };
  }
  const imap = targetConnector(target);
  const folders = (await imap.listFolders()).length;
  let quota: { used: number; limit: number } | undefined;
  try {
    const q = await imap.quota();
    if (q) quota = { used: q.usedBytes, limit: q.limitBytes };
  } catch {
    // no quota known
  }
  let sieveExtensions: string[] = [];
  try {
    sieveExtensions = await imap.sieveExtensions();
  } catch {
    sieveExtensions = [];
  }
  return { folders, ...(quota ? { quota } : {}), sieveExtensions };
}

/** The one move of the program. */
export const euMoveController = new EuMoveController<Services>({ ends: moveEnds });
