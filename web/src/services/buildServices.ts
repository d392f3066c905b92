/**
 * The per-account `services` object: built once per page load for the
 * account the boot decided on. It only wires constructors together (the
 * database, one mail back-end per mailbox, the sync engine over all of them,
 * the calendar and address book, CRM and meeting services) and talks to no
 * server; the database is created here but opened by the boot.
 *
 * The build is asynchronous because each account kind's wiring lives in its
 * own module under build/ and is imported only for that kind: the start of
 * an IMAP account never loads the Exchange, Graph or Gmail code, the demo
 * none of them. A kind's module in turn imports the connectors of extra
 * accounts only when the settings list one (wiring.ts).
 *
 * Settings read here take effect at the next build, that is after a reload.
 * Missing or malformed settings never make the build fail: unreadable lists
 * count as empty, an unknown calendar target as none.
 */
import type { AccountChoice, Services } from './contracts.ts';
import { createCrm, odooConnector } from '../business/model/createCrm.ts';
import { calendarTarget } from './serviceSettings.ts';
import type { BuildContext } from './wiring.ts';

export * from './serviceSettings.ts';

/** The module of each account kind's wiring; tests replace them to see which a kind loads. */
export const kindLoaders = {
  demo: () => import('./build/demo.ts'),
  imap: () => import('./build/imap.ts'),
  ews: () => import('./build/exchange.ts'),
  microsoft: () => import('./build/microsoft.ts'),
  google: () => import('./build/google.ts'),
};

/** The services of the account the boot decided on. */
export async function buildServices(choice: AccountChoice): Promise<Services> {
  // Dynamics 365 signs in with the Microsoft account; the sign-in module loads with its first request.
  const crm = createCrm(undefined, async (scopes) => (await import('../backends/graph/msSignIn.ts')).getExtraToken(scopes));
  const context: BuildContext = { crm, odoo: odooConnector(crm), target: calendarTarget() };
  switch (choice.kind) {
    case 'microsoft':
      return (await kindLoaders.microsoft()).buildMicrosoft(choice.account, context);
    case 'ews':
      return (await kindLoaders.ews()).buildExchange(choice.account, context);
    case 'imap':
      return (await kindLoaders.imap()).buildImap(choice.account, context);
    case 'google':
      return (await kindLoaders.google()).buildGoogle(choice.account, context);
    case 'demo':
      return (await kindLoaders.demo()).buildDemo(context);
  }
}
