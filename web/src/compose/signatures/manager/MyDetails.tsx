/**
 * "Meine Angaben für Variablen": the user's own details that fill the
 * placeholders. Directory values show as grey suggestions; what the user
 * types wins. The e-mail is always the sender address and is not asked for.
 */
import { markText, t } from '../../../core/i18n.ts';
import { MAX_PROFILE_FIELD, PROFILE_FIELDS, type DirectoryDetails, type ProfileField, type SignatureProfile } from '../library.ts';

/** The placeholder and label of each detail, in the order of the form. */
export const DETAIL_LABELS: Record<ProfileField | 'office', readonly [string, string]> = {
  firstName: ['{Vorname}', markText('Vorname')],
  lastName: ['{Nachname}', markText('Nachname')],
  displayName: ['{Name}', markText('Voller Name')],
  jobTitle: ['{Position}', markText('Position')],
  department: ['{Abteilung}', markText('Abteilung')],
  phone: ['{Telefon}', markText('Telefon')],
  mobile: ['{Handy}', markText('Handy')],
  email: ['{E-Mail}', markText('E-Mail')],
  company: ['{Firma}', markText('Firma')],
  street: ['{Straße}', markText('Straße')],
  postalCode: ['{PLZ}', markText('PLZ')],
  city: ['{Ort}', markText('Ort')],
  website: ['{Website}', markText('Website')],
  office: ['{Büro}', markText('Büro')],
};

export interface MyDetailsProps {
  profile: SignatureProfile;
  onChange: (profile: SignatureProfile) => void;
  directory: DirectoryDetails;
}

export function MyDetails({ profile, onChange, directory }: MyDetailsProps) {
  const fromDirectory = Object.values(directory).some((v) => typeof v === 'string' && v.trim() !== '');
  return (
    <fieldset className="signature-details">
      <legend>{t('Meine Angaben für Variablen')}</legend>
      <p className="settings-note">
        {fromDirectory
          ? t('Leere Felder kommen aus Ihrem Microsoft-365-Verzeichnis (grau vorgeschlagen). Was Sie hier eintragen, hat Vorrang.')
          : t('Für {Vorname}, {Telefon} usw. in Signaturen. {E-Mail} ist immer die Absenderadresse.')}
      </p>
      {PROFILE_FIELDS.filter((field) => field !== 'email').map((field) => (
        <label key={field}>
          {t(DETAIL_LABELS[field][1])}{' '}
          <input
            value={profile[field] ?? ''}
            maxLength={MAX_PROFILE_FIELD}
            placeholder={directory[field] ?? ''}
            onKeyDown={(event) => event.key === 'Enter' && event.preventDefault()}
            onChange={(event) => {
              const next = { ...profile };
              if (event.target.value === '') delete next[field];
              else next[field] = event.target.value;
              onChange(next);
            }}
          />
        </label>
      ))}
    </fieldset>
  );
}
