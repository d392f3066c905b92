/**
 * The composer's "Umformulieren" menu: five styles, applied to the selection
 * or to the user's whole own text (never the signature or the quote). Only
 * the target text goes out; nothing is sent when there is none. The result
 * replaces the target in one editing step.
 */
import { useState } from 'react';
import { shortcutLabel } from '../../core/accounts.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { isAbort } from '../complete.ts';
import type { RewriteTarget } from './rewriteTarget.ts';
import { REWRITE_STYLES, rewriteText, type RewriteStyle } from './writing.ts';

function plainToHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/\r?\n/g, '<br>');
}

export function RewriteMenu({ editor }: { editor: RewriteTarget }) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');
  const choose = async (style: RewriteStyle) => {
    setOpen(false);
    const target = editor.captureTarget();
    if (target === '') {
      setStatus(t('Erst etwas schreiben – oder Text markieren.'));
      return;
    }
    setBusy(true);
    setStatus(t('KI schreibt …'));
    try {
      const result = await rewriteText(target, style);
      editor.replaceTarget(plainToHtml(result));
      setStatus(shortcutLabel(t('✓ Umformuliert – mit Strg+Z rückgängig.')));
    } catch (failure) {
      setStatus(isAbort(failure) ? '' : errorMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  // Pressing a menu button keeps the editor's selection: the focus stays where it was.
  const keepSelection = (event: { preventDefault(): void }) => event.preventDefault();
  return (
    <span className="rewrite-menu">
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={busy}
        title={t('Markierten Text – oder Ihren ganzen Text ohne Signatur und Zitat – mit KI überarbeiten')}
        onMouseDown={keepSelection}
        onClick={() => setOpen(!open)}
      >
        <span aria-hidden="true">✨ </span>
        {t('Umformulieren')} ▾
      </button>
      {open && (
        <span role="menu">
          {REWRITE_STYLES.map((style) => (
            <button key={style.id} type="button" role="menuitem" onMouseDown={keepSelection} onClick={() => void choose(style.id)}>
              {t(style.label)}
            </button>
          ))}
        </span>
      )}
      {status && <span role="status"> {status}</span>}
    </span>
  );
}
