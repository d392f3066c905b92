/**
 * The services of a Microsoft 365 account: Graph connectors for the main
 * mailbox and every shared mailbox of the settings, the Graph calendar and
 * address book. Loaded by the boot only for this kind.
 */
import { GraphConnector } from '../../backends/graph/connector.ts';
import { GraphContacts } from '../../backends/graph/contacts.ts';
import type { MailAccount } from '../../store/types.ts';
import type { MicrosoftAccount, Services } from '../contracts.ts';
import { GraphCalendar } from '../../backends/graph/calendar.ts';
import { meetingProviders } from '../meetings.ts';
import { personCalendars, sharedMailboxSetting } from '../serviceSettings.ts';
import { CONTACT_SCOPES, getAccessToken, getExtraToken, SHARED_MAILBOX_SCOPES } from '../signIn.ts';
import { chooseCalendar, frame, lower, replyPresenceFor, type BuildContext } from '../wiring.ts';

export async function buildMicrosoft(account: MicrosoftAccount, { crm, odoo, target }: BuildContext): Promise<Services> {
  const main: MailAccount = {
    id: account.homeAccountId,
    kind: 'graph',
    displayName: account.name || account.username,
    address: account.username,
  };
  const sharedToken = () => getExtraToken(SHARED_MAILBOX_SCOPES);
  const own = sharedMailboxSetting().map(
    (address) =>
      new GraphConnector(
        { id: 'shared-' + lower(address), kind: 'graph', displayName: address, address },
        sharedToken,
        undefined,
        address,
      ),
  );
  const { db, map, shared, engine } = await frame(main, new GraphConnector(main, getAccessToken), own, crm);
  const graphCalendar = new GraphCalendar(main.id, getAccessToken, main.address);
  graphCalendar.personAddresses = personCalendars;
  graphCalendar.sharedToken = () => getExtraToken(['Calendars.ReadWrite.Shared']);
  const { calendar, calendarLabel } = chooseCalendar(
    target,
    { id: main.id, name: main.displayName, address: main.address },
    odoo,
    { calendar: graphCalendar, label: 'Microsoft 365' },
  );
  return {
    account: main,
    db,
    engine,
    sharedAccounts: shared,
    calendar,
    calendarLabel,
    remoteContacts: new GraphContacts(() => getExtraToken(CONTACT_SCOPES)),
    crm,
    meetings: meetingProviders(false, true),
    mailConnector: (id) => map.get(id),
    replyPresence: replyPresenceFor(map),
  };
}
