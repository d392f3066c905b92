/**
 * The services of an IMAP account: the IMAP connector over the gateway or
 * the desktop's mail core, calendar and contacts from the local, DAV, Odoo
 * or Microsoft calendar-account side. Loaded by the boot only for this kind.
 */
import { AppConfig } from '../../core/prefs.ts';
import { imapCredentials, type ImapAccountRecord } from '../../core/accounts.ts';
import { ImapConnector } from '../../backends/imap/connector.ts';
import { mailTransportFor } from '../../backends/imap/transports.ts';
import type { MailAccount } from '../../store/types.ts';
import type { Services } from '../contracts.ts';
import { LOCAL_CALENDAR_LABEL } from '../serviceSettings.ts';
import { frame, lower, mailOnlyServices, type BuildContext } from '../wiring.ts';

export async function buildImap(record: ImapAccountRecord, context: BuildContext): Promise<Services> {
  const main: MailAccount = {
    id: 'imap-' + lower(record.email),
    kind: 'imap',
    displayName: record.name || record.email,
    address: record.email,
  };
  const backend = new ImapConnector(main, AppConfig.gatewayUrl, imapCredentials, undefined, mailTransportFor(record.email));
  return mailOnlyServices(main, await frame(main, backend, [], context.crm), context, LOCAL_CALENDAR_LABEL);
}
