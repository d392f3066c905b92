/**
 * The pieces of the business features that the boot calls: the Xero
 * sign-in return is finished before the main screen shows, so that the
 * settings open at the CRM section with the new connection in place.
 */
// --- business ---------------------------------------------------------------------

export { handleXeroRedirect } from '../business/model/xeroSignIn.ts';
