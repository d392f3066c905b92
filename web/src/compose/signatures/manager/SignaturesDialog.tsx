/**
 * The modal signature manager the composer opens with "Signaturen verwalten
 * …": it works on its own copies of library and profile, read when it
 * opens, and writes them only on "Speichern". Closing with changes asks
 * first. The sent-mail import reads the local store's sent folders.
 */
import { useState } from 'react';
import { ask } from '../../../ui/dialogs.tsx';
import { t } from '../../../core/i18n.ts';
import { Modal } from '../../../ui/Modal.tsx';
import type { Services } from '../../../services/contracts.ts';
import type { MailMessage } from '../../../store/types.ts';
import { loadSignatureLibrary, loadSignatureProfile, saveSignatureLibrary, saveSignatureProfile } from '../store.ts';
import { bytesToBase64 } from '../../../core/base64.ts';
import type { SentSource } from './detect.ts';
import { SignatureManager } from './SignatureManager.tsx';

export interface SignaturesDialogProps {
  addresses: readonly string[];
  initialSelected?: string;
  onClose: (changed: boolean) => void;
  services?: Pick<Services, 'db' | 'engine'>;
}

/** The sent folders of the local store as a source for the signature search. */
export function storeSentSource(services: Pick<Services, 'db' | 'engine'>): SentSource {
  const byId = new Map<string, MailMessage>();
  return {
    async sentMessages() {
      const folders = (await services.db.folders.toArray()).filter((folder) => folder.role === 'sent');
      const rows: MailMessage[] = [];
      for (const folder of folders) rows.push(...(await services.db.messages.where('folderId').equals(folder.id).toArray()));
      for (const row of rows) byId.set(row.id, row);
      return rows.map((row) => ({ id: row.id, subject: row.subject, date: row.receivedAt, from: row.from }));
    },
    async body(mail) {
      const body = await services.engine.loadBody(byId.get(mail.id)!);
      return body ? { contentType: body.contentType === 'html' ? 'html' : 'text', content: body.content } : null;
    },
    async inlineImages(mail) {
      const message = byId.get(mail.id)!;
      const out: Record<string, string> = {};
      for (const attachment of await services.engine.listAttachments(message)) {
        if (!attachment.contentId || !/^image\/(?:png|jpeg|gif|webp)$/i.test(attachment.contentType.split(';')[0]!.trim())) continue;
        const bytes = await services.engine.getAttachment(message, attachment);
        const cid = attachment.contentId.trim().replace(/^<|>$/g, '').toLowerCase();
        out[cid] = `data:${attachment.contentType.split(';')[0]!.trim().toLowerCase()};base64,${bytesToBase64(bytes)}`;
      }
      return out;
    },
  };
}

export function SignaturesDialog({ addresses, initialSelected, onClose, services }: SignaturesDialogProps) {
  const [start] = useState(() => ({ library: loadSignatureLibrary(), profile: loadSignatureProfile() }));
  const [library, setLibrary] = useState(start.library);
  const [profile, setProfile] = useState(start.profile);
  const [sentSource] = useState(() => (services ? storeSentSource(services) : undefined));
  const changed = JSON.stringify(library) !== JSON.stringify(start.library) || JSON.stringify(profile) !== JSON.stringify(start.profile);
  const cancel = async () => {
    if (changed) {
      const discard = await ask({ message: t('Änderungen an den Signaturen verwerfen?'), confirmLabel: t('Verwerfen'), cancelLabel: t('Weiter bearbeiten'), danger: true });
      if (!discard) return;
    }
    onClose(false);
  };
  return (
    <Modal title={t('Signaturen')} wide onClose={() => void cancel()} className="signatures-dialog">
      <SignatureManager
        value={library}
        onChange={setLibrary}
        profile={profile}
        onProfileChange={setProfile}
        addresses={addresses}
        {...(initialSelected ? { initialSelected } : {})}
        {...(sentSource ? { sentSource } : {})}
      />
      <div className="signature-dialog-buttons">
        <button type="button" onClick={() => void cancel()}>
          {t('Abbrechen')}
        </button>
        <button
          type="button"
          className="primary"
          onClick={() => {
            saveSignatureProfile(profile);
            saveSignatureLibrary(library, addresses);
            onClose(true);
          }}
        >
          {t('Speichern')}
        </button>
      </div>
    </Modal>
  );
}
