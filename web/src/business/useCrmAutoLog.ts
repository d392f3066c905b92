/**
 * The main screen's part of the CRM auto-log: it listens for the engine's
 * sent reports and files each mail that asked for it, when the preference
 * is on and the company policy allows it, both read at the moment of the
 * report (so switching the preference off stops logs still waiting in the
 * outbox). Failures go to the console only; a toast names what was filed.
 */
import { useEffect } from 'react';
import { policySwitch } from '../core/companyPolicy.ts';
import { t } from '../core/i18n.ts';
import { getPref } from '../core/prefs.ts';
import type { Services } from '../services/contracts.ts';
import type { SentEvent } from '../store/engine.ts';
import { autoLogSentMail, crmAutoLogLedger } from './model/autoLog.ts';
import type { CrmConnector } from './model/types.ts';

/** Files one reported send; the toast text, or null when nothing was filed. */
export async function autoLogReport(
  services: Pick<Services, 'crm' | 'account' | 'sharedAccounts'>,
  event: SentEvent,
): Promise<string | null> {
  const crm = services.crm as CrmConnector | null;
  if (!crm?.logEmail || !event.crmAutoLog || getPref('crmAutoLog') !== 'on' || !policySwitch('crmAutoLog')) return null;
  const accounts = [services.account, ...services.sharedAccounts];
  const account = accounts.find((a) => a.id === event.accountId) ?? services.account;
  const result = await autoLogSentMail(crm, event, { name: account.displayName, address: account.address }, crmAutoLogLedger(), {
    ownAddresses: accounts.map((a) => a.address),
  });
  for (const failure of result.errors) console.error('CRM-Ablage:', failure.address, failure.error);
  if (result.logged === 0) return null;
  const name = result.sources.length > 0 ? result.sources.join(', ') : crm.label;
  return result.logged === 1 ? t('In {crm} abgelegt: 1 Kontakt', { crm: name }) : t('In {crm} abgelegt: {count} Kontakte', { crm: name, count: result.logged });
}

export function useCrmAutoLog(services: Services, notify: (text: string) => void): void {
  useEffect(() => {
    const crm = services.crm as CrmConnector | null;
    if (!crm?.logEmail) return;
    return services.engine.onSent((event) => {
      autoLogReport(services, event).then(
        (text) => {
          if (text) notify(text);
        },
        (err: unknown) => console.error('CRM-Ablage:', err),
      );
    });
  }, [services, notify]);
}
