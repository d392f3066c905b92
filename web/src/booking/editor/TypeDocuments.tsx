/**
 * The documents a guest confirms before booking a type ("Pflicht-
 * Bestätigungen"): each with its title, address and version, added as a
 * link or as a PDF stored at the gateway (only while the page is on, as
 * the gateway keeps files only for a page it knows), at most ten. A
 * document with neither a secure address nor a PDF is not shown to the
 * guest, and the block says so.
 */
import { useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { Note } from '../../ui/controls.tsx';
import { randomId, type BookingDocument, type BookingType } from '../model/records.ts';
import { uploadBookingDocument } from '../documents.ts';
import { loadBookingSettings } from '../store.ts';
import { secureUrl } from './typeChecks.ts';

const MAX_DOCUMENTS = 10;

export function TypeDocuments({ type, save }: { type: BookingType; save(next: BookingType): void }) {
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const docs = type.documents;
  const full = docs.length >= MAX_DOCUMENTS;
  const change = (index: number, fields: Partial<BookingDocument>) => save({ ...type, documents: docs.map((doc, i) => (i === index ? { ...doc, ...fields } : doc)) });

  const upload = async (file: File | undefined) => {
    if (!file) return;
    setError('');
    setBusy(true);
    try {
      const pdf = await uploadBookingDocument(file);
      // The type as it is now: the owner may have edited it while the file went up.
      const current = loadBookingSettings().types.find((candidate) => candidate.id === type.id);
      if (current) save({ ...current, documents: [...current.documents, { id: randomId(6), title: file.name.replace(/\.pdf$/i, '').slice(0, 120), pdf }] });
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="booking-documents" role="group" aria-label={t('Pflicht-Bestätigungen')}>
      <h4>{t('Pflicht-Bestätigungen')}</h4>
      {docs.map((doc, index) => {
        const n = index + 1;
        return (
          <div key={doc.id} className="settings-row booking-document">
            <input type="text" aria-label={t('Titel von Dokument {n}', { n })} maxLength={120} value={doc.title} onChange={(e) => change(index, { title: e.target.value })} />
            {doc.pdf ? (
              <span>{t('PDF: {name}', { name: doc.pdf.name })}</span>
            ) : (
              <input type="url" aria-label={t('Adresse von Dokument {n}', { n })} placeholder="https://" value={doc.url ?? ''} onChange={(e) => change(index, { url: e.target.value.trim() })} />
            )}
            <input type="text" aria-label={t('Fassung von Dokument {n}', { n })} maxLength={60} placeholder={t('Fassung')} value={doc.version ?? ''} onChange={(e) => change(index, { version: e.target.value })} />
            <button type="button" onClick={() => save({ ...type, documents: docs.filter((_, i) => i !== index) })}>
              {t('Dokument entfernen')}
            </button>
            {!doc.pdf && !secureUrl(doc.url ?? '') && (
              <Note>{t('„{title}“ erscheint nicht auf der Buchungsseite, solange eine sichere Adresse (https://…) oder eine PDF fehlt.', { title: doc.title || t('Dokument') })}</Note>
            )}
          </div>
        );
      })}
      <button type="button" disabled={full} onClick={() => save({ ...type, documents: [...docs, { id: randomId(6), title: '', url: '' }] })}>
        {t('+ Dokument (Link)')}
      </button>{' '}
      <label className={full || busy ? 'booking-upload disabled' : 'booking-upload'}>
        <input type="file" accept="application/pdf,.pdf" disabled={full || busy} onChange={(e) => void upload(e.target.files?.[0]).finally(() => (e.target.value = ''))} />
        {busy ? t('PDF wird hochgeladen …') : t('+ PDF hochladen')}
      </label>
      {full && <Note>{t('Höchstens {n} Dokumente je Terminart.', { n: MAX_DOCUMENTS })}</Note>}
      {error && (
        <p className="settings-hint" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
