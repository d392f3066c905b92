/**
 * The signature as previews and the legal check show it: filled with the
 * sender's values and cleaned again, with a website only as an http(s)
 * address (anything with another scheme is left out) and phone links only
 * with digits (the filling keeps digits and "+" in tel: links).
 */
import { renderSignature } from '../choice.ts';
import type { SignatureValues } from '../fill.ts';

export function safePreviewValues(values: SignatureValues): SignatureValues {
  const out: SignatureValues = { ...values };
  const site = out.website?.trim();
  if (site && /^[a-z][a-z0-9+.-]*:/i.test(site) && !/^https?:\/\//i.test(site)) delete out.website;
  return out;
}

export function previewSignature(html: string, values: SignatureValues): string {
  return renderSignature(html, safePreviewValues(values));
}
