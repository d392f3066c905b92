/**
 * What the IMAP sign-in form gets from the calendar side: the groupware
 * guides in the form's shape, and the connect procedures it runs when the
 * user also wants calendar and contacts of the new mailbox. Kept apart so
 * the sign-in screen loads it together with the form, not with the boot.
 */
import type { DavConnect, GroupwareGuide } from '../imap/ImapSignInForm.tsx';
import { connectDavAccount, connectGroupwareDav, davAccount, providerFromDavUrl } from './davAccount.ts';
import { DAV_SERVER_GUIDES, davServerGuide, guideMailSettings } from './davGuides.ts';

export const signInGuides: GroupwareGuide[] = DAV_SERVER_GUIDES.map((guide) => {
  const out: GroupwareGuide = {
    id: guide.id,
    name: guide.name,
    origin: guide.origin,
    imap: { port: guide.imapPort, secure: true },
    smtp: { ...guide.smtp },
    caldavPaths: [...guide.caldavPaths],
    carddavPaths: [...guide.carddavPaths],
  };
  if (guide.fixed) out.fixedHost = { ...guide.fixed };
  if (guide.mailHint) out.mailHint = guide.mailHint;
  if (guide.userHint) out.davUserHint = guide.userHint;
  if (guide.davOnly) out.davOnly = true;
  return out;
});

export const signInDav: DavConnect = {
  hasAccount: () => davAccount() !== null,
  connectDavAccount: (provider, user, password, server, urls) => connectDavAccount(provider, user, password, server, urls),
  connectGroupwareDav,
  providerFor: providerFromDavUrl,
  mailSettings: (guideId, host) => {
    const guide = davServerGuide(guideId);
    return guide ? guideMailSettings(guide, host) : null;
  },
};
