/**
 * The preview of the vCard a signature attaches: the lines the card will
 * carry, or the note that name and address are missing.
 */
import { t } from '../../../core/i18n.ts';
import type { SignatureValues } from '../fill.ts';
import { cardName, vcardFileName } from '../vcard.ts';

export function VcardPreview({ values }: { values: SignatureValues }) {
  const name = cardName(values);
  if (!(values.displayName || values.firstName || values.lastName)) {
    return <p className="settings-note">{t('Für die Visitenkarte fehlen Ihr Name und Ihre Adresse – tragen Sie sie unten unter „Meine Angaben“ ein.')}</p>;
  }
  const role = [values.jobTitle, values.company].filter((v) => v && v.trim() !== '').join(', ');
  const address = [values.street, [values.postalCode, values.city].filter(Boolean).join(' ')].filter((v) => v && v.trim() !== '').join(', ');
  const lines = [role, values.phone, values.mobile, values.email, values.website, address].filter((v): v is string => Boolean(v && v.trim() !== ''));
  return (
    <div className="signature-vcard" data-testid="vcard-preview">
      <strong>{name}</strong>
      {lines.map((line, i) => (
        <div key={i}>{line}</div>
      ))}
      <p className="settings-note">
        {t('Wird als „{file}“ angehängt, wenn Sie mit dieser Signatur senden – Empfänger übernehmen sie mit einem Klick ins Adressbuch.', { file: vcardFileName(name) })}
      </p>
    </div>
  );
}
