/**
 * The detail pane of one contact: name, salutation line, job and book,
 * the actions (write, call, edit, delete), the contact section, the ways to
 * reach the person (Webex while it is connected, Teams for Microsoft 365
 * accounts, WhatsApp for a mobile number that gives a link), address and
 * the rest. Every outside link goes
 * through the program's link handling, never as a raw link.
 */
import { t } from '../core/i18n.ts';
import { webexConnected } from '../chat/webex/auth.ts';
import { callNumber } from '../core/callNumber.ts';
import { openExternal } from '../ui/links.ts';
import { ContactPicture } from './ContactPicture.tsx';
import { ContactWebexReach } from './ContactWebexReach.tsx';
import { dialDigits, teamsLinks, websiteLink, whatsappLink } from './contactList.ts';
import { contactDisplayName, type Contact } from './model/contact.ts';

export interface ContactDetailProps {
  contact: Contact;
  bookName: string;
  microsoft: boolean;
  onBack(): void;
  onCompose(address: string): void;
  onEdit(): void;
  onDelete(): void;
}

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <>
      <dt>{t(label)}</dt>
      <dd>{children}</dd>
    </>
  );
}

function Outside({ href, children, title }: { href: string; children: React.ReactNode; title?: string }) {
  return (
    <button type="button" className="link-button" title={title} onClick={() => void openExternal(href)}>
      {children}
    </button>
  );
}

function Phone({ number, name }: { number: string; name: string }) {
  return (
    <button type="button" className="link-button" title={t('Anrufen (z. B. über Webex mit Telmora iT Caller ID)')} onClick={() => void callNumber('tel:' + dialDigits(number), name)}>
      {number}
    </button>
  );
}

export function ContactDetail({ contact, bookName, microsoft, onBack, onCompose, onEdit, onDelete }: ContactDetailProps) {
  const name = contactDisplayName(contact);
  const number = contact.mobile || contact.phone;
  const whatsapp = whatsappLink(contact.mobile);
  const teams = microsoft && contact.emails[0] ? teamsLinks(contact.emails[0]) : undefined;
  const webex = webexConnected() && contact.emails.length > 0;
  const job = [contact.jobTitle, contact.company].filter((p) => p).join(' · ');
  return (
    <section className="contact-detail" aria-label={name}>
      <button type="button" className="contact-back" onClick={onBack}>
        ← {t('Kontakte')}
      </button>
      <header className="contact-detail-head">
        <ContactPicture contact={contact} large />
        <div>
          <h3>{name}</h3>
          {contact.salutation && <p>{[contact.salutation, contact.firstName, contact.lastName].filter((p) => p).join(' ')}</p>}
          {job && <p>{job}</p>}
          <p className="contact-book">{bookName}</p>
        </div>
      </header>
      <div className="contact-detail-actions">
        {contact.emails[0] && <button type="button" onClick={() => onCompose(contact.emails[0]!)}>{t('E-Mail schreiben')}</button>}
        {number && <button type="button" onClick={() => void callNumber('tel:' + dialDigits(number), name)}>{t('Anrufen')}</button>}
        <button type="button" onClick={onEdit}>{t('Bearbeiten')}</button>
        <button type="button" className="danger" onClick={onDelete}>{t('Löschen')}</button>
      </div>
      <h4>{t('Kontakt')}</h4>
      <dl className="contact-fields">
        {contact.emails.map((address, i) => (
          <Row key={address} label={i === 0 ? 'E-Mail' : 'Weitere E-Mail'}>
            <button type="button" className="link-button" onClick={() => onCompose(address)}>{address}</button>
          </Row>
        ))}
        {contact.phone && <Row label="Telefon"><Phone number={contact.phone} name={name} /></Row>}
        {contact.mobile && <Row label="Mobil"><Phone number={contact.mobile} name={name} /></Row>}
        {contact.website && <Row label="Webseite"><Outside href={websiteLink(contact.website)}>{contact.website}</Outside></Row>}
        {contact.linkedinUrl && <Row label="LinkedIn"><Outside href={contact.linkedinUrl}>{t('Profil öffnen')} ↗</Outside></Row>}
      </dl>
      {(webex || teams || whatsapp) && (
        <section className="contact-reach">
          <h4>{t('Erreichbar über')}</h4>
          {webex && <ContactWebexReach addresses={contact.emails} name={name} />}
          {teams && (
            <div>
              <strong>Microsoft Teams</strong>
              <p>{t('Ob die Person erreichbar ist, zeigt Teams beim Öffnen.')}</p>
              <Outside href={teams.chat}>{t('Teams-Chat')} ↗</Outside> <Outside href={teams.call}>{t('Teams-Anruf')} ↗</Outside>
            </div>
          )}
          {whatsapp && (
            <div>
              <strong>WhatsApp</strong>
              <p>{t('Nur wenn die Mobilnummer WhatsApp nutzt – das zeigt WhatsApp selbst.')}</p>
              <Outside href={whatsapp}>{t('In WhatsApp schreiben')} ↗</Outside>
            </div>
          )}
        </section>
      )}
      {(contact.street || contact.postalCode || contact.city || contact.country) && (
        <>
          <h4>{t('Adresse')}</h4>
          <address className="contact-address">
            {contact.street && <div>{contact.street}</div>}
            {(contact.postalCode || contact.city) && <div>{[contact.postalCode, contact.city].filter((p) => p).join(' ')}</div>}
            {contact.country && <div>{contact.country}</div>}
          </address>
        </>
      )}
      {(contact.birthday || contact.notes) && (
        <>
          <h4>{t('Weiteres')}</h4>
          <dl className="contact-fields">
            {contact.birthday && (
              <Row label="Geburtstag">{new Date(contact.birthday + 'T12:00:00Z').toLocaleDateString('de-DE', { day: 'numeric', month: 'long', year: 'numeric' })}</Row>
            )}
            {contact.notes && <Row label="Notizen"><span className="contact-notes">{contact.notes}</span></Row>}
          </dl>
        </>
      )}
    </section>
  );
}
