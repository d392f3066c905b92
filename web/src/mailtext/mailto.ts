/**
 * "mailto:" links (RFC 6068) read into a draft for the composer. Decoding is
 * forgiving: a broken percent escape leaves the text as written, and "+"
 * stays a plus sign (it is no blank in mailto links). A link longer than
 * 64 KiB is no mailto link: one the page is started with and one clicked in
 * a mail are refused alike, so a crafted link cannot freeze the page.
 */

/** The longest mailto link that opens the composer. */
export const MAX_MAILTO_LENGTH = 64 * 1024;

export interface MailtoRecipient {
  name: string;
  address: string;
}

export interface MailtoDraft {
  to: MailtoRecipient[];
  cc: MailtoRecipient[];
  bcc: MailtoRecipient[];
  subject: string;
  body: string;
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function recipients(text: string): MailtoRecipient[] {
  return decode(text)
    .split(/[,;]/)
    .map((part) => part.trim())
    .filter((part) => ADDRESS.test(part))
    .map((address) => ({ name: address, address }));
}

export function parseMailto(url: string): MailtoDraft | null {
  const text = String(url ?? '').trim();
  if (text.length > MAX_MAILTO_LENGTH || !/^mailto:/i.test(text)) return null;
  const rest = text.slice(7);
  const question = rest.indexOf('?');
  const draft: MailtoDraft = {
    to: recipients(question < 0 ? rest : rest.slice(0, question)),
    cc: [],
    bcc: [],
    subject: '',
    body: '',
  };
  if (question < 0) return draft;
  for (const pair of rest.slice(question + 1).split('&')) {
    const equals = pair.indexOf('=');
    const key = decode(equals < 0 ? pair : pair.slice(0, equals)).toLowerCase();
    const value = equals < 0 ? '' : pair.slice(equals + 1);
    if (key === 'to') draft.to.push(...recipients(value));
    else if (key === 'cc') draft.cc.push(...recipients(value));
    else if (key === 'bcc') draft.bcc.push(...recipients(value));
    else if (key === 'subject') draft.subject = decode(value);
    else if (key === 'body') draft.body = decode(value).replace(/\r\n/g, '\n');
  }
  return draft;
}

