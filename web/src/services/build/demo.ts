/**
 * The services of the demo mailbox: the demo connector and the team mailbox
 * every window of the demo shares, with the seeded local calendar or Odoo.
 * Loaded by the boot only for the demo.
 */
import { DemoConnector, DemoTeamConnector } from '../../backends/demo/DemoConnector.ts';
import { t } from '../../core/i18n.ts';
import type { CalendarBackend, Services } from '../contracts.ts';
import { LocalCalendar, OdooCalendar } from '../standIns.ts';
import { meetingProviders } from '../meetings.ts';
import type { AnyOdooConnector } from '../../business/model/createCrm.ts';
import { personCalendars } from '../serviceSettings.ts';
import { frame, replyPresenceFor, type BuildContext } from '../wiring.ts';

/** The demo mailbox's calendar: Odoo when a connector is configured, else the seeded local calendar. */
export function demoCalendar(odoo: AnyOdooConnector | null, seedDate = new Date()): { calendar: CalendarBackend; calendarLabel: string } {
  if (odoo) return { calendar: new OdooCalendar(odoo), calendarLabel: t('Odoo-Kalender ({host})', { host: odoo.host }) };
  const local = new LocalCalendar('demo', seedDate);
  local.personAddresses = personCalendars;
  return { calendar: local, calendarLabel: t('Odoo-Kalender (Demo)') };
}

export async function buildDemo({ crm, odoo }: BuildContext): Promise<Services> {
  const demo = new DemoConnector();
  const main = demo.account;
  // Every window of the demo sees the same team mailbox, as colleagues would.
  const team = new DemoTeamConnector({ store: globalThis.localStorage });
  const { db, map, shared, engine } = await frame(main, demo, [team], crm);
  return {
    account: main,
    db,
    engine,
    sharedAccounts: shared,
    ...demoCalendar(odoo),
    crm,
    meetings: meetingProviders(true, false),
    mailConnector: (id) => map.get(id),
    replyPresence: replyPresenceFor(map),
  };
}
