/**
 * The payment block of the booking settings ("Bezahlung"): the PayPal.Me
 * name and an own payment link that paid types offer to guests, and
 * whether bookings "Auf Rechnung" become invoice drafts in the connected
 * accounting system (offered only when it can draft invoices).
 */
import { t } from '../../core/i18n.ts';
import type { Services } from '../../services/contracts.ts';
import { CheckRow, Block, Note } from '../../ui/controls.tsx';
import { loadBookingSettings, saveBookingSettings } from '../store.ts';
import { useBookingState } from '../useBookingState.ts';

export function PaymentBlock({ services }: { services: Services }) {
  const { settings } = useBookingState();
  const edit = (fields: Partial<typeof settings>) => saveBookingSettings({ ...loadBookingSettings(), ...fields });
  const accounting = services.crm?.createInvoiceDraft ? services.crm.label : '';
  return (
    <Block title={t('Bezahlung')}>
      <label className="settings-row">
        <span>{t('PayPal.me-Name')}</span>
        <input type="text" maxLength={60} value={settings.paypalMe} onChange={(e) => edit({ paypalMe: e.target.value.trim() })} />
      </label>
      <label className="settings-row">
        <span>{t('Eigener Zahlungslink (Stripe, Mollie …)')}</span>
        <input type="url" value={settings.paymentLink} onChange={(e) => edit({ paymentLink: e.target.value.trim() })} />
      </label>
      <Note>{t('Im Zahlungslink werden {betrag} (z. B. 134.90) und {referenz} (Buchungsnummer) ersetzt.')}</Note>
      {accounting && (
        <CheckRow
          label={t('„Auf Rechnung“: Rechnungsentwurf in {system} anlegen (prüfen und versenden dort)', { system: accounting })}
          checked={settings.invoiceViaAccounting}
          onChange={(on) => edit({ invoiceViaAccounting: on })}
        />
      )}
    </Block>
  );
}
