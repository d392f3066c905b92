/**
 * The LinkedIn line of the customer side panel: the stored profile as a
 * link, else a people search for name and company and, where the system
 * can store one, a small form for the profile address. Only http(s)
 * addresses become links; the system's answer is what is shown after a save.
 */
import { useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { isWebLink, linkedInSearchUrl } from './model/helpers.ts';
import type { CrmConnector, CrmContact } from './model/types.ts';

export interface LinkedInFieldProps {
  contact: CrmContact;
  crm: CrmConnector;
  onSaved: (url: string | null) => void;
  onNotice: (text: string) => void;
}

export function LinkedInField({ contact, crm, onSaved, onNotice }: LinkedInFieldProps) {
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState('');
  const [saving, setSaving] = useState(false);
  const system = contact.source ?? crm.label;
  const offered = (contact.actions ? contact.actions.linkedin : true) && typeof crm.setLinkedInUrl === 'function';

  const save = async () => {
    setSaving(true);
    try {
      const stored = await crm.setLinkedInUrl!(contact.partnerId, value.trim());
      onSaved(stored);
      onNotice(t('LinkedIn-Profil in {crm} gespeichert', { crm: system }));
      setEditing(false);
      setValue('');
    } catch (err) {
      onNotice(`${crm.label}: ${errorMessage(err)}`);
    } finally {
      setSaving(false);
    }
  };

  if (editing && offered) {
    return (
      <form
        className="crm-linkedin-edit"
        onSubmit={(event) => {
          event.preventDefault();
          if (value.trim() !== '' && !saving) void save();
        }}
      >
        <input
          type="url"
          aria-label={t('LinkedIn-Profiladresse')}
          placeholder="linkedin.com/in/…"
          value={value}
          autoFocus
          onChange={(event) => setValue(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Escape') {
              event.stopPropagation();
              setEditing(false);
            }
          }}
        />
        <button type="submit" disabled={value.trim() === '' || saving}>
          {t('Speichern')}
        </button>
      </form>
    );
  }
  if (isWebLink(contact.linkedinUrl)) {
    return (
      <a href={contact.linkedinUrl} target="_blank" rel="noopener noreferrer" title={contact.linkedinUrl}>
        {t('Profil öffnen')} ↗
      </a>
    );
  }
  return (
    <span className="crm-linkedin">
      <a
        href={linkedInSearchUrl(contact.name, contact.companyName)}
        target="_blank"
        rel="noopener noreferrer"
        title={t('Öffnet die LinkedIn-Personensuche mit Name und Firma')}
      >
        {t('Suchen')} ↗
      </a>
      {offered && (
        <button type="button" className="link-button" title={t('Profiladresse von LinkedIn kopieren und hier einfügen')} onClick={() => setEditing(true)}>
          {'· ' + t('Profil hinterlegen')}
        </button>
      )}
    </span>
  );
}
