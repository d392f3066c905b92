/**
 * How a large marketing list holds up: `parseRecipientCsv` on an N-row
 * semicolon CSV, the suppression filter (`eligibleAddresses` against a
 * tenth of the list suppressed), and the send planning of the sending loop:
 * every recipient's mail filled and handed to a fake engine that keeps only
 * a count (no spacing). Prints times and the peak heap; asserts nothing.
 *
 * Run: bench/run.sh campaign-list [N]   (default N = 50000)
 */
import { eligibleAddresses, parseRecipientCsv, unsubscribeFooter, type MarketingList } from '../web/src/business/marketing/campaignModel.ts';
import { campaignMail, validRecipients } from '../web/src/business/marketing/sendCampaign.ts';

let peak = 0;
const sample = () => (peak = Math.max(peak, process.memoryUsage().heapUsed));

function timed<T>(label: string, run: () => T): T {
  (globalThis as { gc?: () => void }).gc?.();
  const started = performance.now();
  const result = run();
  sample();
  console.log(`${label}: ${(performance.now() - started).toFixed(0)} ms`);
  return result;
}

export async function main(): Promise<void> {
  const n = Number(process.argv[2] ?? '') || 50_000;
  const rows = ['E-Mail;Vorname;Nachname;Firma'];
  for (let i = 0; i < n; i++) rows.push(`person${i}@firma${i % 500}.example;Vorname${i};Nachname${i};"Firma ${i % 500} GmbH"`);
  const text = rows.join('\r\n') + '\r\n';
  console.log(`CSV: ${n} rows, ${(text.length / 1048576).toFixed(1)} MiB`);
  const parsed = timed('parseRecipientCsv', () => parseRecipientCsv(text));
  console.log(`  ${parsed.recipients.length} recipients, ${parsed.invalid} invalid`);
  const list: MarketingList = { id: 'l', name: 'Kunden', recipients: parsed.recipients, createdAt: new Date().toISOString(), consent: { basis: 'optin', confirmedAt: '' } };
  const suppressed = new Set(parsed.recipients.filter((_, i) => i % 10 === 0).map((r) => r.email));
  const eligible = timed('suppression filter', () => eligibleAddresses(list, suppressed));
  console.log(`  ${eligible.length} eligible of ${list.recipients.length}`);
  const footer = unsubscribeFooter('news@firma.example', list.name, 'Muster GmbH, Hauptstraße 1, 12345 Velbrück, Telefon 0123 456', 'optin');
  const body = '<p>Hallo {Vorname} {Nachname},</p><p>Neuigkeiten für {Firma}: unser Angebot des Monats.</p>';
  let handed = 0;
  let bytes = 0;
  const engine = { send: async (_account: string, mail: { bodyHtml: string }) => void ((handed += 1), (bytes += mail.bodyHtml.length)) };
  const started = performance.now();
  for (const recipient of validRecipients(list)) {
    if (suppressed.has(recipient.email)) continue;
    await engine.send('a', campaignMail(body, 'Neuigkeiten für {Vorname}', recipient, footer));
    if (handed % 5000 === 0) sample();
  }
  sample();
  console.log(`send planning (fake engine): ${(performance.now() - started).toFixed(0)} ms for ${handed} mails, ${(bytes / 1048576).toFixed(1)} MiB of HTML`);
  console.log(`peak heap: ${(peak / 1048576).toFixed(0)} MiB`);
}
