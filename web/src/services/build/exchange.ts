/**
 * The services of an Exchange account (on-premises EWS): the EWS connector
 * for the main mailbox and every other shared mailbox of the settings over
 * one SOAP service, the Exchange calendar, address book and directory.
 * Loaded by the boot only for this kind.
 */
import { ewsCredentials, type EwsAccountRecord } from '../../core/accounts.ts';
import { t } from '../../core/i18n.ts';
import { EwsCalendar } from '../../backends/ews/calendar.ts';
import { EwsConnector } from '../../backends/ews/connector.ts';
import { EwsContacts } from '../../backends/ews/contacts.ts';
import { ewsServiceFor } from '../../backends/ews/service.ts';
import type { MailAccount } from '../../store/types.ts';
import type { Services } from '../contracts.ts';
import { meetingProviders } from '../meetings.ts';
import { DIRECTORY_SOURCE, personCalendars, sharedMailboxSetting } from '../serviceSettings.ts';
import { chooseCalendar, frame, lower, type BuildContext } from '../wiring.ts';

function serverHost(url: string): string {
  try {
    return new URL(url).hostname || url;
  } catch {
    return url;
  }
}

export async function buildExchange(record: EwsAccountRecord, { crm, odoo, target }: BuildContext): Promise<Services> {
  const main: MailAccount = {
    id: 'ews-' + lower(record.email),
    kind: 'ews',
    displayName: record.name || record.email,
    address: record.email,
  };
  const service = ewsServiceFor(record, ewsCredentials);
  const own = sharedMailboxSetting()
    .filter((address) => lower(address) !== lower(record.email))
    .map(
      (address) =>
        new EwsConnector({ id: 'ews-shared-' + lower(address), kind: 'ews', displayName: address, address }, service, {
          mailbox: address,
        }),
    );
  const { db, shared, engine } = await frame(main, new EwsConnector(main, service), own, crm);
  const ewsCalendar = new EwsCalendar(main.id, service, { address: main.address });
  ewsCalendar.personAddresses = personCalendars;
  const { calendar, calendarLabel } = chooseCalendar(
    target,
    { id: main.id, name: main.displayName, address: main.address },
    odoo,
    { calendar: ewsCalendar, label: t('Exchange ({server})', { server: serverHost(record.url) }) },
  );
  const contacts = new EwsContacts(service);
  return {
    account: main,
    db,
    engine,
    sharedAccounts: shared,
    calendar,
    calendarLabel,
    remoteContacts: contacts,
    directory: async (text) =>
      (await contacts.searchDirectory(text)).map((hit) => ({ name: hit.name, address: hit.address, source: DIRECTORY_SOURCE })),
    crm,
    meetings: meetingProviders(false, false),
  };
}
