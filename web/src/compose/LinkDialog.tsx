/**
 * The dialog that inserts or edits a link: a web page, an e-mail address
 * (with an optional subject) or a telephone number, and the text shown.
 * Only targets that pass the safety test can be submitted.
 */
import { useId, useState, type FormEvent } from 'react';
import { t } from '../core/i18n.ts';
import { Modal } from '../ui/Modal.tsx';
import { guessLinkKind, linkDisplayText, linkTarget, splitLinkTarget, type LinkKind } from './links.ts';

export interface LinkDialogProps {
  /** The target of the link being edited, or the target found in the selected text. */
  target?: string;
  /** The selected text or the text of the edited link. */
  text: string;
  editing: boolean;
  onSubmit: (link: { target: string; text: string }) => void;
  onRemove?: () => void;
  onClose: () => void;
}

const KINDS: { kind: LinkKind; label: string; field: string; placeholder: string }[] = [
  { kind: 'web', label: 'Webseite', field: 'Adresse', placeholder: 'www.beispiel.de' },
  { kind: 'mail', label: 'E-Mail', field: 'E-Mail-Adresse', placeholder: 'anna@beispiel.de' },
  { kind: 'phone', label: 'Telefon', field: 'Telefonnummer', placeholder: '+49 30 1234567' },
];

export function LinkDialog({ target, text, editing, onSubmit, onRemove, onClose }: LinkDialogProps) {
  const start = target ? splitLinkTarget(target) : undefined;
  const [kind, setKind] = useState<LinkKind>(start?.kind ?? 'web');
  const [picked, setPicked] = useState(start !== undefined);
  const [address, setAddress] = useState(start?.address ?? '');
  const [subject, setSubject] = useState(start?.subject ?? '');
  const [shown, setShown] = useState(text);
  const [touched, setTouched] = useState(false);
  const id = useId();

  const result = linkTarget(kind, address, kind === 'mail' ? subject : '');
  const error = 'error' in result ? t(result.error, result.vars) : '';
  const current = KINDS.find((entry) => entry.kind === kind)!;

  const submit = (event?: FormEvent) => {
    event?.preventDefault();
    setTouched(true);
    if (!('target' in result)) return;
    onSubmit({ target: result.target, text: shown.trim() === '' ? linkDisplayText(result.target) : shown });
  };

  return (
    <Modal title={editing ? t('Link bearbeiten') : t('Link einfügen')} onClose={onClose} className="link-dialog">
      <form onSubmit={submit}>
        <fieldset className="link-kinds">
          <legend>{t('Art des Links')}</legend>
          {KINDS.map((entry) => (
            <label key={entry.kind}>
              <input
                type="radio"
                name={id + '-kind'}
                checked={kind === entry.kind}
                onChange={() => {
                  setKind(entry.kind);
                  setPicked(true);
                }}
              />{' '}
              {t(entry.label)}
            </label>
          ))}
        </fieldset>
        <label className="link-field">
          {t(current.field)}
          <input
            autoFocus
            value={address}
            placeholder={current.placeholder}
            aria-invalid={touched && error !== '' ? true : undefined}
            onChange={(event) => {
              setAddress(event.target.value);
              if (!picked) setKind(guessLinkKind(event.target.value));
            }}
            onBlur={() => setTouched(true)}
          />
        </label>
        {kind === 'mail' && (
          <label className="link-field">
            {t('Betreff (optional)')}
            <input value={subject} placeholder={t('Wird beim Klick vorausgefüllt')} onChange={(event) => setSubject(event.target.value)} />
          </label>
        )}
        <label className="link-field">
          {t('Angezeigter Text')}
          <input value={shown} placeholder={t('Leer = die Adresse selbst')} onChange={(event) => setShown(event.target.value)} />
        </label>
        <div className={touched && error ? 'link-status link-error' : 'link-status'} role={touched && error ? 'alert' : 'status'}>
          {touched && error ? error : 'target' in result ? t('Ziel: {url}', { url: result.target }) : ''}
        </div>
        <div className="dialog-buttons">
          {editing && onRemove && (
            <button type="button" onClick={onRemove}>
              {t('Link entfernen')}
            </button>
          )}
          <button type="button" onClick={onClose}>
            {t('Abbrechen')}
          </button>
          <button type="submit" className="primary">
            {editing ? t('Übernehmen') : t('Einfügen')}
          </button>
        </div>
      </form>
    </Modal>
  );
}
