/**
 * The signature editor's own tools in the editor's toolbar: "Bild" embeds a
 * picture or logo as data, "Variable" inserts a placeholder that is filled
 * with the user's details when writing. Both insert at the editor's caret
 * through its handle.
 */
import { useState, type RefObject } from 'react';
import { t } from '../../../core/i18n.ts';
import type { RichTextEditorHandle } from '../../RichTextEditor.tsx';
import { escapeHtml } from '../../text.ts';
import { DETAIL_LABELS } from './MyDetails.tsx';
import { PICTURE_TYPES, signaturePicture } from './picture.ts';

export interface SignatureToolsProps {
  editor: RefObject<RichTextEditorHandle | null>;
  onMessage: (text: string) => void;
}

export function SignatureTools({ editor, onMessage }: SignatureToolsProps) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <label className="rte-tool" title={t('Bild oder Logo einfügen (wird eingebettet)')}>
        🖼 {t('Bild')}
        <input
          type="file"
          accept={PICTURE_TYPES.join(',')}
          hidden
          aria-label={t('Bild')}
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = '';
            if (!file) return;
            signaturePicture(file).then(
              (picture) => {
                editor.current?.insertHtml(picture.html);
                onMessage(picture.note ?? '');
              },
              (err: unknown) => onMessage(err instanceof Error ? err.message : String(err)),
            );
          }}
        />
      </label>
      <button
        type="button"
        className="rte-tool"
        title={t('Platzhalter einfügen – wird beim Schreiben mit Ihren Angaben gefüllt')}
        aria-expanded={open}
        onMouseDown={(event) => {
          event.preventDefault();
          setOpen(!open);
        }}
      >
        {t('Variable')} ▾
      </button>
      {open && (
        <div className="rte-popup" role="menu" aria-label={t('Variable')}>
          {Object.values(DETAIL_LABELS).map(([placeholder, label]) => (
            <button
              key={placeholder}
              type="button"
              role="menuitem"
              onMouseDown={(event) => {
                event.preventDefault();
                editor.current?.insertHtml(escapeHtml(placeholder));
                setOpen(false);
              }}
            >
              {placeholder} · {t(label)}
            </button>
          ))}
        </div>
      )}
    </>
  );
}
