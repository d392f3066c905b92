/**
 * The price and payment of a type: the price kind, the amount in euros
 * (net or gross) with its tax rate and what the guest will see, the ways
 * to pay (PayPal and the own payment link only once the page has them)
 * and when the booking holds. A priced kind without an amount is warned
 * about here and kept from the page by the draft check.
 */
import { t, uiLocale } from '../../core/i18n.ts';
import { Note, SelectRow } from '../../ui/controls.tsx';
import { formatMoney, quotePrice } from '../model/prices.ts';
import type { BookingSettings, BookingType, PriceKind } from '../model/records.ts';

const KINDS: [PriceKind, string][] = [
  ['free', 'Kostenlos'],
  ['hourly', 'Pro Stunde (anteilig)'],
  ['quarter', 'Pro 15 Minuten (je angefangene)'],
  ['flat', 'Pauschal'],
];
const TAX_RATES = [0, 7, 19, 20, 21];
type Method = BookingType['payment']['methods'][number];
const METHODS: [Method, string][] = [
  ['invoice', 'Auf Rechnung'],
  ['paypal', 'PayPal'],
  ['link', 'Zahlungslink'],
];

export function TypePrice({ type, settings, save }: { type: BookingType; settings: Pick<BookingSettings, 'paypalMe' | 'paymentLink'>; save(next: BookingType): void }) {
  const price = type.price;
  const setPrice = (fields: Partial<BookingType['price']>) => save({ ...type, price: { ...price, ...fields } });
  const quote = quotePrice(price, type.minutes);
  const available: Record<Method, boolean> = { invoice: true, paypal: settings.paypalMe.trim() !== '', link: settings.paymentLink.trim() !== '' };
  const toggle = (method: Method, on: boolean) =>
    save({ ...type, payment: { ...type.payment, methods: on ? [...new Set([...type.payment.methods, method])] : type.payment.methods.filter((m) => m !== method) } });
  return (
    <div className="booking-price" role="group" aria-label={t('Preis')}>
      <SelectRow label={t('Preis')} value={price.kind} options={KINDS.map(([kind, label]) => [kind, t(label)] as const)} onChange={(kind) => setPrice({ kind: kind as PriceKind })} />
      {price.kind !== 'free' && (
        <>
          <label className="settings-row">
            <span>{t('Betrag (€)')}</span>
            <input
              type="number"
              min={0}
              step={0.01}
              // Left to the field while typing ("12," or "12." on the way to 12,50); each change is saved as a number.
              defaultValue={price.amount > 0 ? price.amount : ''}
              onChange={(e) => setPrice({ amount: Math.max(0, Math.round(Number(e.target.value) * 100) / 100 || 0) })}
            />
            <select aria-label={t('Betrag ist')} value={price.gross ? 'gross' : 'net'} onChange={(e) => setPrice({ gross: e.target.value === 'gross' })}>
              <option value="net">{t('netto')}</option>
              <option value="gross">{t('brutto')}</option>
            </select>
          </label>
          <SelectRow label={t('Umsatzsteuer')} value={String(price.taxRate)} options={[...new Set([...TAX_RATES, price.taxRate])].map((rate) => [String(rate), `${rate} %`] as const)} onChange={(rate) => setPrice({ taxRate: Number(rate) })} />
          {quote ? (
            <Note>{t('Gast sieht: {price} für {minutes} Minuten', { price: formatMoney(quote.grossCents, uiLocale), minutes: type.minutes })}</Note>
          ) : (
            <Note>{t('Bitte einen Betrag eintragen – ohne Betrag ist der Termin kostenlos.')}</Note>
          )}
          <div className="settings-row">
            <span>{t('Bezahlung')}</span>
            {METHODS.map(([method, label]) => (
              <label key={method}>
                <input type="checkbox" checked={type.payment.methods.includes(method)} disabled={!available[method]} onChange={(e) => toggle(method, e.target.checked)} /> {t(label)}
                {!available[method] && ` (${t('oben unter „Bezahlung“ eintragen')})`}
              </label>
            ))}
          </div>
          <SelectRow
            label={t('Fest ab')}
            value={type.payment.confirm}
            options={[
              ['instant', t('Sofort fest (Zahlung danach)')],
              ['afterPayment', t('Erst nach Zahlung fest (bis dahin vorläufig)')],
            ]}
            onChange={(confirm) => save({ ...type, payment: { ...type.payment, confirm: confirm === 'afterPayment' ? 'afterPayment' : 'instant' } })}
          />
        </>
      )}
    </div>
  );
}
