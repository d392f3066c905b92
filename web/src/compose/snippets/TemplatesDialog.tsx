/**
 * "Vorlagen": the manager of whole mails to start from. A list (newest
 * first, each row with its buttons and an item menu) and an editor view
 * (name, subject, the rich-text editor without format tools). Using a
 * template hands it to the caller and closes; the main screen decides what
 * the new mail takes from it.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useRef, useState } from 'react';
import { contextMenuProps, type MenuItem } from '../../ui/contextMenu.tsx';
import { templateMenu } from '../../ui/smallMenus.ts';
import { ItemMenuButton } from '../../ui/ItemMenuButton.tsx';
import { askText } from '../../ui/dialogs.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import { Modal } from '../../ui/Modal.tsx';
import type { MailDatabase } from '../../store/db.ts';
import type { MailTemplate } from '../../store/types.ts';
import { RichTextEditor, type RichTextEditorHandle } from '../RichTextEditor.tsx';
import './manage.css';

export const TEXT_UNNAMED_TEMPLATE = 'Unbenannte Vorlage';
export const TEXT_TEMPLATE_DELETED = 'Vorlage „{name}“ gelöscht';
const TEMPLATE_PLACEHOLDERS = ['{Vorname}', '{Nachname}', '{Name}', '{Firma}'];

/** The template an editor form stores: the name trimmed, or the unnamed one's name. */
export function templateFromForm(form: { id: string; name: string; subject: string; createdAt: string }, bodyHtml: string): MailTemplate {
  return { id: form.id, name: form.name.trim() || t(TEXT_UNNAMED_TEMPLATE), subject: form.subject, bodyHtml, createdAt: form.createdAt };
}

export function copyOfTemplate(template: MailTemplate, now = new Date()): MailTemplate {
  return { ...template, id: crypto.randomUUID(), name: t('Kopie von {name}', { name: template.name }), createdAt: now.toISOString() };
}

export interface TemplatesDialogProps {
  services: { db: Pick<MailDatabase, 'templates' | 'listTemplates' | 'putTemplate' | 'deleteTemplate'> };
  onClose: () => void;
  onUse: (template: MailTemplate) => void;
  /** Notices with an optional undo (the deleted template comes back). */
  onNotice?: (text: string, undo?: () => void) => void;
}

export function TemplatesDialog({ services, onClose, onUse, onNotice }: TemplatesDialogProps) {
  const { db } = services;
  const templates = useLiveQuery(() => db.listTemplates(), [db]);
  const [editing, setEditing] = useState<MailTemplate | null>(null);
  const [error, setError] = useState('');
  const editor = useRef<RichTextEditorHandle>(null);

  const run = async (work: () => Promise<void>) => {
    try {
      await work();
      setError('');
    } catch (err) {
      setError(errorMessage(err));
    }
  };
  const use = (template: MailTemplate) => {
    onUse(template);
    onClose();
  };
  const rename = async (template: MailTemplate) => {
    const answer = await askText({
      title: t('Vorlage umbenennen'),
      message: t('Neuer Name der Vorlage'),
      initial: template.name,
      confirmLabel: t('Umbenennen'),
      cancelLabel: t('Abbrechen'),
    });
    const name = answer?.trim() ?? '';
    if (name !== '' && name !== template.name) await run(() => db.putTemplate({ ...template, name }));
  };
  const remove = (template: MailTemplate) =>
    run(async () => {
      await db.deleteTemplate(template.id);
      onNotice?.(t(TEXT_TEMPLATE_DELETED, { name: template.name }), () => void db.putTemplate(template).catch(() => undefined));
    });
  const save = (form: MailTemplate) =>
    run(async () => {
      await db.putTemplate(templateFromForm(form, editor.current?.getHtml() ?? form.bodyHtml));
      setEditing(null);
    });

  const menu = (template: MailTemplate): MenuItem[] =>
    templateMenu({
      use: () => use(template),
      edit: () => setEditing(template),
      rename: () => void rename(template),
      duplicate: () => void run(() => db.putTemplate(copyOfTemplate(template))),
      remove: () => void remove(template),
    });

  const errorLine = error && (
    <div className="manage-error" role="alert">
      {error}
    </div>
  );

  if (editing) {
    return (
      <Modal title={t('Vorlagen')} onClose={onClose} wide className="manage-dialog">
        <div className="manage-form">
          <label>
            {t('Name der Vorlage')}
            <input
              value={editing.name}
              placeholder={t('z. B. Angebot – Erstkontakt')}
              onChange={(event) => setEditing({ ...editing, name: event.target.value })}
            />
          </label>
          <label>
            {t('Betreff')}
            <input
              value={editing.subject}
              placeholder={t('Betreff – Platzhalter wie {Vorname} möglich', { Vorname: '{Vorname}' })}
              onChange={(event) => setEditing({ ...editing, subject: event.target.value })}
            />
          </label>
          <p className="manage-note">
            {t('Platzhalter:')} {TEMPLATE_PLACEHOLDERS.join(' · ')}
          </p>
          <div className="manage-editor">
            <RichTextEditor key={editing.id} handle={editor} initialHtml={editing.bodyHtml || '<div><br></div>'} ariaLabel={t('Inhalt der Vorlage')} />
          </div>
          <div className="manage-buttons">
            <button type="button" onClick={() => setEditing(null)}>
              {t('Abbrechen')}
            </button>
            <button type="button" className="primary" onClick={() => void save(editing)}>
              {t('Speichern')}
            </button>
          </div>
          {errorLine}
        </div>
      </Modal>
    );
  }

  return (
    <Modal title={t('Vorlagen')} onClose={onClose} wide className="manage-dialog">
      <div className="manage-templates">
        <button
          type="button"
          onClick={() => setEditing({ id: crypto.randomUUID(), name: '', subject: '', bodyHtml: '', createdAt: new Date().toISOString() })}
        >
          {t('Neue Vorlage')}
        </button>
        {templates && templates.length === 0 && <p className="manage-empty">{t('Noch keine Vorlagen.')}</p>}
        <ul aria-label={t('Vorlagen')}>
          {(templates ?? []).map((template) => (
            <li key={template.id} className="manage-template" {...contextMenuProps(() => menu(template))}>
              <span className="manage-template-text">
                <span className="manage-name">{template.name}</span>
                <span className="manage-subject">{template.subject}</span>
              </span>
              <button type="button" onClick={() => use(template)}>
                {t('Neue E-Mail')}
              </button>
              <button type="button" onClick={() => setEditing(template)}>
                {t('Bearbeiten')}
              </button>
              <button type="button" onClick={() => void remove(template)}>
                {t('Löschen')}
              </button>
              <ItemMenuButton name={template.name} entries={() => menu(template)} />
            </li>
          ))}
        </ul>
        {errorLine}
      </div>
    </Modal>
  );
}
