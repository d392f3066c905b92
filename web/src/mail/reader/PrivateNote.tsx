/**
 * The private note of the reading pane: a note only this user sees, kept on
 * the message row on this device (`setPrivateNote` of the engine). Shown
 * under the head with its date; editing opens a text area where Ctrl+Enter
 * saves and Escape cancels. Saving an empty text deletes the note.
 */
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { errorMessage, t, uiLocale } from '../../core/i18n.ts';
import type { MailMessage } from '../../store/types.ts';
import './PrivateNote.css';

export interface PrivateNoteEngine {
  setPrivateNote(message: MailMessage, text: string): Promise<unknown>;
}

export interface PrivateNoteProps {
  message: MailMessage;
  engine: PrivateNoteEngine;
  editing: boolean;
  onEditingChange(editing: boolean): void;
  onNotice(text: string): void;
}

function noteDate(iso: string | undefined): string {
  const ms = iso ? Date.parse(iso) : NaN;
  if (!Number.isFinite(ms)) return '';
  return new Date(ms).toLocaleString(uiLocale, { dateStyle: 'medium', timeStyle: 'short' });
}

/** The label of the reader action that opens the editor. */
export function privateNoteActionLabel(message: MailMessage): string {
  return message.privateNote ? t('Private Notiz bearbeiten') : t('Private Notiz …');
}

export function PrivateNote({ message, engine, editing, onEditingChange, onNotice }: PrivateNoteProps) {
  const [draft, setDraft] = useState(message.privateNote ?? '');
  const area = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (!editing) return;
    setDraft(message.privateNote ?? '');
    area.current?.focus();
    // Only when the editor opens: a live row update must not overwrite typing.
  }, [editing, message.id]);

  const save = async (text: string) => {
    try {
      await engine.setPrivateNote(message, text);
      onNotice(text.trim() === '' ? t('Private Notiz gelöscht') : t('Private Notiz gespeichert'));
      onEditingChange(false);
    } catch (err) {
      onNotice(errorMessage(err));
    }
  };

  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      void save(draft);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      onEditingChange(false);
    }
  };

  if (editing) {
    return (
      <div className="private-note editing">
        <label>
          <span className="private-note-label">
            <span aria-hidden="true">📝 </span>
            {t('Private Notiz – nur für Sie sichtbar')}
          </span>
          <textarea
            ref={area}
            value={draft}
            rows={3}
            placeholder={t('z. B. „Rückruf zugesagt – Angebot bis Freitag“')}
            onChange={(event) => setDraft(event.target.value)}
            onKeyDown={onKey}
          />
        </label>
        <div className="private-note-actions">
          <span className="private-note-hint">{t('Strg+Enter speichert')}</span>
          <button type="button" onClick={() => onEditingChange(false)}>
            {t('Abbrechen')}
          </button>
          <button type="button" className="primary" onClick={() => void save(draft)}>
            {t('Speichern')}
          </button>
        </div>
      </div>
    );
  }
  if (!message.privateNote) return null;
  return (
    <div className="private-note" role="note" aria-label={t('Private Notiz')}>
      <span className="private-note-label">
        <span aria-hidden="true">📝 </span>
        {t('Private Notiz')}
      </span>
      <span className="private-note-date">{noteDate(message.privateNoteAt)}</span>
      <p className="private-note-text">{message.privateNote}</p>
      <button type="button" onClick={() => onEditingChange(true)}>
        {t('Bearbeiten')}
      </button>
      <button type="button" onClick={() => void save('')}>
        {t('Löschen')}
      </button>
    </div>
  );
}
