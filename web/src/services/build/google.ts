/**
 * The services of a Google account: Gmail connectors for the main and the
 * extra Google accounts, calendar and contacts from the local, DAV, Odoo or
 * Microsoft calendar-account side. Loaded by the boot only for this kind;
 * it takes its tokens from the Google sign-in directly, so the Microsoft
 * sign-in library stays unloaded.
 */
import { GmailConnector, gmailFetch } from '../../backends/gmail/connector.ts';
import { googleSharedAccounts } from '../../backends/gmail/googleAccounts.ts';
import { gmailToken, gmailTokenFor } from '../../backends/gmail/googleSignIn.ts';
import type { MailAccount } from '../../store/types.ts';
import type { GoogleAccount, Services } from '../contracts.ts';
import { GOOGLE_LOCAL_CALENDAR_LABEL } from '../serviceSettings.ts';
import { frame, lower, mailOnlyServices, type BuildContext } from '../wiring.ts';

/** The extra Google accounts other than the main one (by id and by address). */
function googleExtras(main: GoogleAccount): GoogleAccount[] {
  return googleSharedAccounts().filter((extra) => extra.id !== main.id && lower(extra.email) !== lower(main.email));
}

export async function buildGoogle(account: GoogleAccount, context: BuildContext): Promise<Services> {
  const main: MailAccount = { id: 'google-' + account.id, kind: 'gmail', displayName: account.name, address: account.email };
  const own = googleExtras(account).map(
    (extra) =>
      new GmailConnector(
        { id: 'google-' + extra.id, kind: 'gmail', displayName: extra.name, address: extra.email },
        (options) => gmailTokenFor(extra.email, options),
        gmailFetch(),
      ),
  );
  const built = await frame(main, new GmailConnector(main, gmailToken, gmailFetch()), own, context.crm);
  return mailOnlyServices(main, built, context, GOOGLE_LOCAL_CALENDAR_LABEL);
}
