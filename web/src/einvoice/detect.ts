/** The cheap test whether an XML text is an electronic invoice, before it is parsed. */
export function looksLikeEInvoice(xml: string): boolean {
  if (!/<(?:[\w.-]+:)?(?:CrossIndustryInvoice|Invoice|CreditNote)[\s>]/.test(xml)) return false;
  return xml.includes('CrossIndustryInvoice') || xml.includes('ubl:schema:xsd:Invoice-2') || xml.includes('ubl:schema:xsd:CreditNote-2');
}
