/**
 * Reading electronic invoices: XRechnung in the UBL syntax and the Cross
 * Industry Invoice (XRechnung CII, ZUGFeRD, Factur-X), as XML files or
 * embedded in a PDF. The result is one flat record for the invoice card;
 * nothing is validated against the standards' rules, and anything that does
 * not read cleanly gives null so the viewer shows the file as it is.
 */
import { looksLikeEInvoice } from './detect.ts';
import { findEmbeddedInvoiceXml } from './pdfEmbedded.ts';

export { looksLikeEInvoice };
import { at, child, children, parseXml, textOf, type XmlElement } from './xml.ts';

export interface EInvoiceLine {
  name: string;
  quantity?: number;
  unit?: string;
  net?: number;
}

export interface EInvoice {
  format: 'ubl' | 'cii';
  creditNote?: boolean;
  seller?: string;
  sellerVatId?: string;
  buyer?: string;
  number?: string;
  issueDate?: string;
  dueDate?: string;
  currency?: string;
  net?: number;
  tax?: number;
  gross?: number;
  payable?: number;
  iban?: string;
  bic?: string;
  buyerReference?: string;
  paymentReference?: string;
  lines: EInvoiceLine[];
}

export const MAX_XML_BYTES = 5 * 1024 * 1024;

function num(element: XmlElement | undefined): number | undefined {
  const text = textOf(element);
  if (text === undefined) return undefined;
  const value = Number(text);
  return Number.isFinite(value) ? value : undefined;
}

function isoDate(text: string | undefined): string | undefined {
  if (!text) return undefined;
  const date = text.slice(0, 10);
  return /^\d{4}-\d{2}-\d{2}$/.test(date) ? date : undefined;
}

function ciiDate(element: XmlElement | undefined): string | undefined {
  const source = textOf(child(element, 'DateTimeString')) ?? textOf(element);
  const digits = source?.replace(/-/g, '').match(/^\d{8}/)?.[0];
  return digits ? `${digits.slice(0, 4)}-${digits.slice(4, 6)}-${digits.slice(6, 8)}` : undefined;
}

function iban(text: string | undefined): string | undefined {
  const clean = text?.replace(/\s+/g, '').toUpperCase();
  return clean ? clean : undefined;
}

/** Among amounts, the first in the document currency (or without one), else the first. */
function amountInCurrency(elements: XmlElement[], currency: string | undefined): number | undefined {
  const chosen = elements.find((e) => e.attrs.currencyID === undefined || e.attrs.currencyID === currency) ?? elements[0];
  return num(chosen);
}

function clean<T extends object>(record: T): T {
  for (const key of Object.keys(record) as (keyof T)[]) if (record[key] === undefined) delete record[key];
  return record;
}

function ublParty(party: XmlElement | undefined): string | undefined {
  return textOf(at(party, 'Party/PartyLegalEntity/RegistrationName')) ?? textOf(at(party, 'Party/PartyName/Name'));
}

function mapUbl(root: XmlElement): EInvoice {
  const creditNote = root.name === 'CreditNote';
  const currency = textOf(child(root, 'DocumentCurrencyCode'));
  const supplier = child(root, 'AccountingSupplierParty');
  const vat = children(child(supplier, 'Party'), 'PartyTaxScheme').find((s) => textOf(at(s, 'TaxScheme/ID')) === 'VAT');
  const means = children(root, 'PaymentMeans');
  const chosen = means.find((m) => child(m, 'PayeeFinancialAccount')) ?? means[0];
  const totals = child(root, 'LegalMonetaryTotal');
  const lineName = creditNote ? 'CreditNoteLine' : 'InvoiceLine';
  const quantityName = creditNote ? 'CreditedQuantity' : 'InvoicedQuantity';
  return clean<EInvoice>({
    format: 'ubl',
    creditNote: creditNote || undefined,
    seller: ublParty(supplier),
    sellerVatId: textOf(child(vat, 'CompanyID')),
    buyer: ublParty(child(root, 'AccountingCustomerParty')),
    number: textOf(child(root, 'ID')),
    issueDate: isoDate(textOf(child(root, 'IssueDate'))),
    dueDate: isoDate(textOf(child(root, 'DueDate'))) ?? isoDate(textOf(child(chosen, 'PaymentDueDate'))),
    currency,
    net: num(child(totals, 'TaxExclusiveAmount')),
    tax: amountInCurrency(children(root, 'TaxTotal').flatMap((t) => children(t, 'TaxAmount')), currency),
    gross: num(child(totals, 'TaxInclusiveAmount')),
    payable: num(child(totals, 'PayableAmount')),
    iban: iban(textOf(at(chosen, 'PayeeFinancialAccount/ID'))),
    bic: textOf(at(chosen, 'PayeeFinancialAccount/FinancialInstitutionBranch/ID')),
    paymentReference: textOf(child(chosen, 'PaymentID')),
    buyerReference: textOf(child(root, 'BuyerReference')),
    lines: children(root, lineName).map((line) => {
      const quantity = child(line, quantityName);
      return clean<EInvoiceLine>({
        name: textOf(at(line, 'Item/Name')) ?? textOf(at(line, 'Item/Description')) ?? '',
        quantity: num(quantity),
        unit: quantity?.attrs.unitCode || undefined,
        net: num(child(line, 'LineExtensionAmount')),
      });
    }),
  });
}

function mapCii(root: XmlElement): EInvoice {
  const doc = child(root, 'ExchangedDocument');
  const trade = child(root, 'SupplyChainTradeTransaction');
  const agreement = child(trade, 'ApplicableHeaderTradeAgreement');
  const settlement = child(trade, 'ApplicableHeaderTradeSettlement');
  const sums = child(settlement, 'SpecifiedTradeSettlementHeaderMonetarySummation');
  const currency = textOf(child(settlement, 'InvoiceCurrencyCode'));
  const seller = child(agreement, 'SellerTradeParty');
  const vat = children(seller, 'SpecifiedTaxRegistration').map((r) => child(r, 'ID')).find((id) => id?.attrs.schemeID === 'VA');
  const means = children(settlement, 'SpecifiedTradeSettlementPaymentMeans');
  const chosen = means.find((m) => at(m, 'PayeePartyCreditorFinancialAccount/IBANID')) ?? means[0];
  const due = children(settlement, 'SpecifiedTradePaymentTerms')
    .map((terms) => ciiDate(child(terms, 'DueDateDateTime')))
    .find((d) => d !== undefined);
  return clean<EInvoice>({
    format: 'cii',
    creditNote: textOf(child(doc, 'TypeCode')) === '381' || undefined,
    number: textOf(child(doc, 'ID')),
    issueDate: ciiDate(child(doc, 'IssueDateTime')),
    seller: textOf(child(seller, 'Name')),
    sellerVatId: textOf(vat),
    buyer: textOf(at(agreement, 'BuyerTradeParty/Name')),
    buyerReference: textOf(child(agreement, 'BuyerReference')),
    currency,
    net: num(child(sums, 'TaxBasisTotalAmount')),
    gross: num(child(sums, 'GrandTotalAmount')),
    payable: num(child(sums, 'DuePayableAmount')),
    tax: amountInCurrency(children(sums, 'TaxTotalAmount'), currency),
    dueDate: due,
    paymentReference: textOf(child(settlement, 'PaymentReference')),
    iban: iban(textOf(at(chosen, 'PayeePartyCreditorFinancialAccount/IBANID'))),
    bic: textOf(at(chosen, 'PayeeSpecifiedCreditorFinancialInstitution/BICID')),
    lines: children(trade, 'IncludedSupplyChainTradeLineItem').map((item) => {
      const quantity = at(item, 'SpecifiedLineTradeDelivery/BilledQuantity');
      return clean<EInvoiceLine>({
        name: textOf(at(item, 'SpecifiedTradeProduct/Name')) ?? '',
        quantity: num(quantity),
        unit: quantity?.attrs.unitCode || undefined,
        net: num(at(item, 'SpecifiedLineTradeSettlement/SpecifiedTradeSettlementLineMonetarySummation/LineTotalAmount')),
      });
    }),
  });
}

/** The invoice in an XML text, or null. */
export function parseEInvoiceXml(xml: string): EInvoice | null {
  if (!looksLikeEInvoice(xml)) return null;
  const root = parseXml(xml);
  if (!root) return null;
  if (root.name === 'CrossIndustryInvoice') return mapCii(root);
  if (root.name === 'Invoice' || root.name === 'CreditNote') return mapUbl(root);
  return null;
}

export function readEInvoice(bytes: Uint8Array, contentType: string, name: string): { invoice: EInvoice; xml: string } | null {
  try {
    const type = (contentType ?? '').toLowerCase();
    const lower = (name ?? '').toLowerCase();
    let xml: string | null = null;
    if (type.startsWith('application/pdf') || lower.endsWith('.pdf')) xml = findEmbeddedInvoiceXml(bytes);
    else if (type.includes('xml') || lower.endsWith('.xml')) {
      if (bytes.length > MAX_XML_BYTES) return null;
      xml = new TextDecoder('utf-8', { ignoreBOM: false }).decode(bytes);
    }
    if (xml === null) return null;
    const invoice = parseEInvoiceXml(xml);
    return invoice ? { invoice, xml } : null;
  } catch {
    return null;
  }
}
