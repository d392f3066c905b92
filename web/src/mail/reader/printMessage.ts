/**
 * Printing a message: a small document with the head fields and the
 * printable body, printed from a hidden frame that is sandboxed like the
 * reading frame (no scripts, no popups) and carries the same policy.
 */
import { t, uiLocale } from '../../core/i18n.ts';
import type { MailAddress, MailBody, MailMessage } from '../../store/types.ts';
import { renderPrintableHtml } from './renderMail.ts';

/** Print needs modals on top of the reading frame's sandbox; scripts stay off. */
export const PRINT_FRAME_SANDBOX = 'allow-same-origin allow-modals';

const escapeHtml = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

function people(list: readonly MailAddress[]): string {
  return list.map((p) => (p.name ? `${p.name} <${p.address}>` : p.address)).join('; ');
}

/** The complete print document. `html` is the printable body when the mail has one. */
export function printDocument(message: MailMessage, body: MailBody | null | undefined, html: string | null, attachmentNames: readonly string[] = []): string {
  const subject = message.subject || t('(kein Betreff)');
  const rows: [string, string][] = [
    [t('Von'), people([message.from])],
    [t('An'), people(message.to)],
  ];
  if (message.cc.length > 0) rows.push([t('Cc'), people(message.cc)]);
  rows.push([t('Datum'), new Date(message.receivedAt).toLocaleString(uiLocale)]);
  if (attachmentNames.length > 0) rows.push([t('Anlagen'), attachmentNames.join('; ')]);
  const head =
    `<h1>${escapeHtml(subject)}</h1><table class="qvl-head">` +
    rows.map(([label, value]) => `<tr><th>${escapeHtml(label)}</th><td>${escapeHtml(value)}</td></tr>`).join('') +
    '</table><hr>';
  const inner = html
    ? new DOMParser().parseFromString(html, 'text/html')
    : new DOMParser().parseFromString(renderPrintableHtml('', false), 'text/html');
  if (!html) {
    const pre = inner.createElement('pre');
    pre.textContent = body && body.contentType === 'text' ? body.content : message.preview;
    inner.body.append(pre);
  }
  inner.documentElement.setAttribute('lang', 'de');
  const title = inner.createElement('title');
  title.textContent = subject;
  inner.head.append(title);
  const style = inner.createElement('style');
  style.textContent =
    '@page{margin:15mm}h1{font-size:18px}.qvl-head th{text-align:left;padding-right:12px;vertical-align:top}' +
    '.qvl-head td,pre{overflow-wrap:anywhere;white-space:pre-wrap}';
  inner.head.append(style);
  inner.body.insertAdjacentHTML('afterbegin', head);
  return '<!DOCTYPE html>' + inner.documentElement.outerHTML;
}

export function printMessage(message: MailMessage, body: MailBody | null | undefined, html: string | null, attachmentNames: readonly string[] = []): void {
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', PRINT_FRAME_SANDBOX);
  frame.setAttribute('aria-hidden', 'true');
  frame.style.cssText = 'position:fixed;width:0;height:0;border:0;right:0;bottom:0;visibility:hidden';
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    frame.remove();
  };
  frame.onload = () => {
    const view = frame.contentWindow;
    if (!view) return remove();
    view.addEventListener('afterprint', () => setTimeout(remove, 500));
    setTimeout(remove, 60_000);
    try {
      view.focus();
      view.print();
    } catch {
      remove();
    }
  };
  frame.srcdoc = printDocument(message, body, html, attachmentNames);
  document.body.append(frame);
}
