/**
 * The contact editor of the contacts view: the signature block (values a
 * mail signature offers, each to tick), the photo (cut to its centred
 * square, 256 × 256 JPEG), the fields, the target book and the CRM targets.
 * It checks the input (addresses, LinkedIn address, the record's own
 * validation) and hands the draft to the view, which saves it; the editor
 * itself stores nothing.
 */
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { markText } from '../core/errors.ts';
import { t } from '../core/i18n.ts';
import { Avatar } from '../mail/Avatar.tsx';
import { normalizeLinkedIn } from './contactList.ts';
import { contactDisplayName, validateContact, type ContactFields, type ContactTextField } from './model/contact.ts';
import { SIGNATURE_FIELDS, signatureDifferences } from './model/signature.ts';

export const TEXT_BAD_PICTURE = markText('Das Bild konnte nicht gelesen werden.');
const TEXT_BAD_LINKEDIN = markText('Keine LinkedIn-Profiladresse ({example})');

export type PhotoChange = { kind: 'unchanged' } | { kind: 'new'; dataUrl: string } | { kind: 'removed' };

export interface EditorDraft {
  fields: ContactFields;
  photo: PhotoChange;
  crm: string[];
}

export interface CrmTarget {
  key: string;
  label: string;
  checked: boolean;
}

export interface ContactEditorProps {
  /** The contact edited, or the new contact's start. */
  base: ContactFields & { photo?: string };
  isNew: boolean;
  fromSignature?: Partial<ContactFields>;
  /** The photo of a stored contact may be removed only when it is the device's own. */
  canRemoveStoredPhoto: boolean;
  bookLabel: string;
  crmTargets: CrmTarget[];
  onCrmChoice(key: string, on: boolean): void;
  onSave(draft: EditorDraft): Promise<void>;
  onCancel(): void;
}

const LABELS: Record<(typeof SIGNATURE_FIELDS)[number], string> = {
  salutation: 'Anrede', firstName: 'Vorname', lastName: 'Nachname', company: 'Firma', jobTitle: 'Position', phone: 'Telefon', mobile: 'Mobil',
  street: 'Straße', postalCode: 'PLZ', city: 'Ort', country: 'Land', website: 'Webseite', linkedinUrl: 'LinkedIn',
};

type Field = 'firstName' | 'lastName' | ContactTextField;

const FIELDS: [Field, string, string?][] = [
  ['salutation', 'Anrede', 'z. B. Herr, Frau, Dr.'], ['firstName', 'Vorname'], ['lastName', 'Nachname'], ['company', 'Firma'], ['jobTitle', 'Position'],
];
const MORE_FIELDS: [Field, string, string?][] = [
  ['phone', 'Telefon'], ['mobile', 'Mobil'], ['street', 'Straße'], ['postalCode', 'PLZ'], ['city', 'Ort'], ['country', 'Land'], ['website', 'Webseite'],
  ['linkedinUrl', 'LinkedIn', 'linkedin.com/in/…'],
];

/** An image file cut to its centred square, 256 × 256, as a JPEG data URL at quality 0.86. */
export async function croppedPhoto(file: Blob): Promise<string> {
  const bitmap = await createImageBitmap(file);
  const side = Math.min(bitmap.width, bitmap.height);
  if (side <= 0) throw new Error('empty');
  const canvas = document.createElement('canvas');
  canvas.width = 256;
  canvas.height = 256;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('no canvas');
  context.drawImage(bitmap, (bitmap.width - side) / 2, (bitmap.height - side) / 2, side, side, 0, 0, 256, 256);
  bitmap.close();
  return canvas.toDataURL('image/jpeg', 0.86);
}

export function ContactEditor(props: ContactEditorProps) {
  const { base, fromSignature } = props;
  const differing = fromSignature ? signatureDifferences(base, fromSignature) : [];
  const [ticked, setTicked] = useState<Set<string>>(() => new Set(differing.filter((f) => !(base[f] ?? '').trim())));
  const [values, setValues] = useState<Record<Field, string>>(() => {
    const start = {} as Record<Field, string>;
    for (const [field] of [...FIELDS, ...MORE_FIELDS, ['birthday'], ['notes']] as [Field][]) start[field] = (base[field] as string | undefined) ?? '';
    for (const field of ticked) start[field as Field] = fromSignature?.[field as Field] as string;
    return start;
  });
  const [addresses, setAddresses] = useState(base.emails.join(', '));
  const [photo, setPhoto] = useState<PhotoChange>({ kind: 'unchanged' });
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [crm, setCrm] = useState(() => new Set(props.crmTargets.filter((c) => c.checked).map((c) => c.key)));
  const first = useRef<HTMLInputElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);

  const set = (field: Field, value: string) => setValues((current) => ({ ...current, [field]: value }));
  const tick = (field: (typeof SIGNATURE_FIELDS)[number], on: boolean) => {
    setTicked((current) => {
      const next = new Set(current);
      if (on) next.add(field);
      else next.delete(field);
      return next;
    });
    set(field, on ? (fromSignature?.[field] as string) : ((base[field] as string | undefined) ?? ''));
  };
  const emails = addresses.split(/[,;\s]+/).filter((a) => a !== '');
  const shownPhoto = photo.kind === 'new' ? photo.dataUrl : photo.kind === 'removed' ? undefined : base.photo;
  const name = contactDisplayName({ firstName: values.firstName, lastName: values.lastName, emails: [] });

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const fields: ContactFields = { firstName: values.firstName, lastName: values.lastName, emails };
    for (const [field] of [...FIELDS, ...MORE_FIELDS, ['birthday'], ['notes']] as [Field][]) {
      if (field !== 'firstName' && field !== 'lastName' && values[field].trim()) fields[field] = values[field];
    }
    if (fields.linkedinUrl) {
      const linkedin = normalizeLinkedIn(fields.linkedinUrl);
      if (!linkedin) {
        setError(t(TEXT_BAD_LINKEDIN, { example: 'https://www.linkedin.com/in/max-mustermann' }));
        return;
      }
      fields.linkedinUrl = linkedin;
    }
    const problem = validateContact(fields);
    if (problem) {
      setError(t(problem.text, problem.vars));
      return;
    }
    setError('');
    setBusy(true);
    try {
      await props.onSave({ fields, photo, crm: [...crm] });
    } finally {
      setBusy(false);
    }
  };

  const pickPhoto = async (file: File | undefined) => {
    if (!file) return;
    try {
      setPhoto({ kind: 'new', dataUrl: await croppedPhoto(file) });
    } catch {
      setError(t(TEXT_BAD_PICTURE));
    }
  };

  const input = ([field, label, placeholder]: [Field, string, string?]) => (
    <label key={field} className="contact-editor-field">
      <span>{t(label)}</span>
      <input
        ref={field === 'firstName' ? first : undefined}
        value={values[field]}
        placeholder={placeholder ? t(placeholder) : undefined}
        list={field === 'salutation' ? 'contact-salutations' : undefined}
        onChange={(e) => set(field, e.target.value)}
      />
    </label>
  );

  return (
    <form className="contact-editor" aria-label={props.isNew ? t('Neuer Kontakt') : t('Kontakt bearbeiten')} onSubmit={(e) => void submit(e)}>
      <h3>{props.isNew ? t('Neuer Kontakt') : t('Kontakt bearbeiten')}</h3>
      {differing.length > 0 && (
        <fieldset className="contact-signature">
          <legend>{t('Aus der Signatur übernehmen')}</legend>
          <div className="contact-signature-all">
            <button type="button" onClick={() => differing.forEach((f) => tick(f, true))}>{t('Alle')}</button>
            <button type="button" onClick={() => differing.forEach((f) => tick(f, false))}>{t('Keine')}</button>
          </div>
          {differing.map((field) => (
            <label key={field} className="contact-signature-row">
              <input type="checkbox" checked={ticked.has(field)} onChange={(e) => tick(field, e.target.checked)} />
              <span className="contact-signature-label">{t(LABELS[field])}</span>
              <span className="contact-signature-value">{fromSignature?.[field] as string}</span>
              {(base[field] as string | undefined)?.trim() && <span className="contact-signature-old">{t('bisher: {value}', { value: base[field] as string })}</span>}
            </label>
          ))}
        </fieldset>
      )}
      <div className="contact-editor-photo">
        {shownPhoto ? <img className="avatar avatar-photo" src={shownPhoto} alt="" /> : <Avatar name={values.firstName || values.lastName ? name : ''} />}
        <button type="button" onClick={() => fileInput.current?.click()}>{shownPhoto ? t('Foto ändern') : t('Foto hinzufügen')}</button>
        {(photo.kind === 'new' || (photo.kind === 'unchanged' && base.photo && props.canRemoveStoredPhoto)) && (
          <button type="button" onClick={() => setPhoto(photo.kind === 'new' && !base.photo ? { kind: 'unchanged' } : { kind: 'removed' })}>{t('Foto entfernen')}</button>
        )}
        <input ref={fileInput} type="file" accept="image/*" hidden onChange={(e) => void pickPhoto(e.target.files?.[0])} />
      </div>
      <datalist id="contact-salutations">
        {['Herr', 'Frau', 'Dr.', 'Prof.', 'Prof. Dr.', 'Herr Dr.', 'Frau Dr.'].map((s) => <option key={s} value={s} />)}
      </datalist>
      {FIELDS.map(input)}
      <label className="contact-editor-field">
        <span>{t('E-Mail-Adressen (mehrere mit Komma)')}</span>
        <input value={addresses} placeholder="name@firma.de" onChange={(e) => setAddresses(e.target.value)} />
      </label>
      {MORE_FIELDS.map(input)}
      <label className="contact-editor-field">
        <span>{t('Geburtstag')}</span>
        <input type="date" value={values.birthday} onChange={(e) => set('birthday', e.target.value)} />
      </label>
      <label className="contact-editor-field">
        <span>{t('Notizen')}</span>
        <textarea value={values.notes} onChange={(e) => set('notes', e.target.value)} />
      </label>
      <fieldset className="contact-editor-targets">
        <legend>{t('Speichern in')}</legend>
        <label>
          <input type="checkbox" checked disabled /> {props.bookLabel}
        </label>
        {props.crmTargets.map((target) => (
          <label key={target.key}>
            <input
              type="checkbox"
              disabled={emails.length === 0}
              checked={crm.has(target.key)}
              onChange={(e) => {
                const next = new Set(crm);
                if (e.target.checked) next.add(target.key);
                else next.delete(target.key);
                setCrm(next);
                props.onCrmChoice(target.key, e.target.checked);
              }}
            />{' '}
            {props.isNew ? t('Auch in {crm} anlegen', { crm: target.label }) : t('Auch in {crm} anlegen bzw. ergänzen', { crm: target.label })}
          </label>
        ))}
        {props.crmTargets.length > 0 && emails.length === 0 && <p className="contact-editor-note">{t('Für das CRM wird eine E-Mail-Adresse gebraucht.')}</p>}
      </fieldset>
      {error && <p className="contact-editor-error" role="alert">{error}</p>}
      <div className="contact-editor-buttons">
        <button type="submit" className="primary" disabled={busy}>{t('Speichern')}</button>
        <button type="button" onClick={props.onCancel}>{t('Abbrechen')}</button>
      </div>
    </form>
  );
}
