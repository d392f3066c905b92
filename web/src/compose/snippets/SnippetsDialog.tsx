/**
 * "Textbausteine": the manager of the snippets the composer offers after a
 * semicolon. A list on the left (sorted by name, each with an item menu), the
 * form of the selected snippet on the right. The form's check is a plain
 * function (`checkSnippet`), and the shortcut's uniqueness is settled again
 * by the store in the same transaction that writes, so two open managers
 * cannot both take one shortcut.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useRef, useState } from 'react';
import { shortcutLabel } from '../../core/accounts.ts';
import { contextMenuProps, type MenuItem } from '../../ui/contextMenu.tsx';
import { ItemMenuButton } from '../../ui/ItemMenuButton.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import { Modal } from '../../ui/Modal.tsx';
import type { MailDatabase } from '../../store/db.ts';
import type { Snippet } from '../../store/types.ts';
import { normalizeShortcut, PLACEHOLDERS } from './placeholders.ts';
import './manage.css';

export const TEXT_SNIPPET_MISSING = 'Bitte Name, Kürzel und Text ausfüllen.';
export const TEXT_SNIPPET_TAKEN = 'Das Kürzel „;{shortcut}“ ist schon vergeben.';
export const TEXT_SNIPPET_SAVED = 'Textbaustein „{name}“ gespeichert';
export const TEXT_SNIPPET_DELETED = 'Textbaustein „{name}“ gelöscht';

export interface SnippetForm {
  id: string;
  name: string;
  shortcut: string;
  subject: string;
  body: string;
}

/** The snippet to store for a form, or the error text that stops it. */
export function checkSnippet(form: SnippetForm, others: readonly Snippet[]): { snippet: Snippet } | { error: string } {
  const name = form.name.trim();
  const shortcut = normalizeShortcut(form.shortcut);
  if (name === '' || shortcut === '' || form.body.trim() === '') return { error: t(TEXT_SNIPPET_MISSING) };
  if (others.some((other) => other.id !== form.id && other.shortcut === shortcut)) return { error: t(TEXT_SNIPPET_TAKEN, { shortcut }) };
  const snippet: Snippet = { id: form.id, name, shortcut, body: form.body };
  const subject = form.subject.trim();
  if (subject !== '') snippet.subject = subject;
  return { snippet };
}

function formOf(snippet: Snippet): SnippetForm {
  return { id: snippet.id, name: snippet.name, shortcut: snippet.shortcut, subject: snippet.subject ?? '', body: snippet.body };
}

export interface SnippetsDialogProps {
  services: { db: Pick<MailDatabase, 'snippets' | 'putSnippet' | 'deleteSnippet'> };
  onClose: () => void;
  onNotice: (text: string, undo?: () => void) => void;
}

export function SnippetsDialog({ services, onClose, onNotice }: SnippetsDialogProps) {
  const { db } = services;
  const stored = useLiveQuery(() => db.snippets.toArray(), [db]);
  const list = [...(stored ?? [])].sort((a, b) => a.name.localeCompare(b.name));
  const [form, setForm] = useState<SnippetForm | null>(null);
  const [error, setError] = useState('');
  const picked = useRef(false);
  const bodyRef = useRef<HTMLTextAreaElement>(null);

  // The first snippet is selected once the list first has entries.
  useEffect(() => {
    if (picked.current || list.length === 0) return;
    picked.current = true;
    setForm(formOf(list[0]!));
  }, [list.length]); // eslint-disable-line react-hooks/exhaustive-deps

  const select = (next: SnippetForm | null) => {
    picked.current = true;
    setError('');
    setForm(next);
  };
  const isStored = (id: string) => (stored ?? []).some((snippet) => snippet.id === id);

  const save = async () => {
    if (!form) return;
    const checked = checkSnippet(form, stored ?? []);
    if ('error' in checked) {
      setError(checked.error);
      return;
    }
    try {
      if ((await db.putSnippet(checked.snippet)) === 'taken') {
        setError(t(TEXT_SNIPPET_TAKEN, { shortcut: checked.snippet.shortcut }));
        return;
      }
    } catch (err) {
      setError(errorMessage(err));
      return;
    }
    setError('');
    setForm(formOf(checked.snippet));
    onNotice(t(TEXT_SNIPPET_SAVED, { name: checked.snippet.name }));
  };

  const remove = async (snippet: Snippet) => {
    try {
      await db.deleteSnippet(snippet.id);
    } catch (err) {
      setError(errorMessage(err));
      return;
    }
    if (form?.id === snippet.id) select(null);
    onNotice(t(TEXT_SNIPPET_DELETED, { name: snippet.name }), () => void db.putSnippet(snippet).catch(() => undefined));
  };

  const insertPlaceholder = (key: string) => {
    if (!form) return;
    const area = bodyRef.current;
    const token = `{${key}}`;
    const start = area?.selectionStart ?? form.body.length;
    const end = area?.selectionEnd ?? start;
    const body = form.body.slice(0, start) + token + form.body.slice(end);
    setForm({ ...form, body });
    requestAnimationFrame(() => {
      if (!area) return;
      area.focus();
      area.setSelectionRange(start + token.length, start + token.length);
    });
  };

  const menu = (snippet: Snippet): MenuItem[] => [
    { id: 'edit', label: t('Bearbeiten'), run: () => select(formOf(snippet)) },
    { id: 'remove', label: t('Löschen'), danger: true, run: () => void remove(snippet) },
  ];
  const shortcut = form ? normalizeShortcut(form.shortcut) || t('kürzel') : '';

  return (
    <Modal title={t('Textbausteine')} onClose={onClose} wide className="manage-dialog">
      <div className="manage">
        <div className="manage-list">
          <button type="button" onClick={() => select({ id: crypto.randomUUID(), name: '', shortcut: '', subject: '', body: '' })}>
            {t('Neuer Baustein')}
          </button>
          {stored && list.length === 0 && <p className="manage-empty">{t('Noch keine Bausteine')}</p>}
          <ul aria-label={t('Textbausteine')}>
            {list.map((snippet) => (
              <li key={snippet.id} className={form?.id === snippet.id ? 'active' : undefined} {...contextMenuProps(() => menu(snippet))}>
                <button type="button" className="manage-item" aria-current={form?.id === snippet.id} onClick={() => select(formOf(snippet))}>
                  <span className="manage-name">{snippet.name}</span> <span className="snippet-shortcut">;{snippet.shortcut}</span>
                </button>
                <ItemMenuButton name={snippet.name} entries={() => menu(snippet)} />
              </li>
            ))}
          </ul>
        </div>
        <div className="manage-form">
          {form ? (
            <>
              <label>
                {t('Name')}
                <input value={form.name} placeholder={t('z. B. Danke, melde mich')} onChange={(event) => setForm({ ...form, name: event.target.value })} />
              </label>
              <label>
                {t('Kürzel')}
                <input value={form.shortcut} placeholder={t('danke')} onChange={(event) => setForm({ ...form, shortcut: event.target.value })} />
              </label>
              <label>
                {t('Betreff (optional, wenn noch leer)')}
                <input value={form.subject} onChange={(event) => setForm({ ...form, subject: event.target.value })} />
              </label>
              <label>
                {t('Text')}
                <textarea ref={bodyRef} rows={9} value={form.body} onChange={(event) => setForm({ ...form, body: event.target.value })} />
              </label>
              <div className="manage-chips">
                {t('Platzhalter einfügen:')}{' '}
                {PLACEHOLDERS.map((key) => (
                  <button key={key} type="button" className="manage-chip" onClick={() => insertPlaceholder(key)}>
                    {`{${key}}`}
                  </button>
                ))}
              </div>
              <p className="manage-note">
                {t('{first}, {company} usw. werden beim Einfügen aus dem ersten Empfänger und Odoo ausgefüllt.', { first: '{vorname}', company: '{firma}' })}
              </p>
              <p className="manage-note">
                {shortcutLabel(
                  t('Im Schreibfenster „;{shortcut}“ tippen – oder Strg+K drücken, solange die Einfügemarke nicht im Mailtext steht (dort fügt Strg+K einen Link ein).', {
                    shortcut,
                  }),
                )}
              </p>
              <div className="manage-buttons">
                <button type="button" className="primary" onClick={() => void save()}>
                  {t('Speichern')}
                </button>
                {isStored(form.id) && (
                  <button type="button" className="danger" onClick={() => void remove((stored ?? []).find((s) => s.id === form.id)!)}>
                    {t('Löschen')}
                  </button>
                )}
              </div>
              {error && (
                <div className="manage-error" role="alert">
                  {error}
                </div>
              )}
            </>
          ) : (
            <p className="manage-empty">{t('Baustein auswählen oder neu anlegen.')}</p>
          )}
        </div>
      </div>
    </Modal>
  );
}
