/**
 * The reader's side of local editing: opens the dialog for one attachment
 * and handles what comes back: a saved file (the file helper gives the
 * notice), or a reply
 * that carries the edited file (the composer's reply helper is loaded on
 * first use so the reader does not pull the composer in).
 */
import { useState, type ReactNode } from 'react';
import { t } from '../../core/i18n.ts';
import { saveFile } from '../../files/files.ts';
import type { AttachmentInfo, MailMessage } from '../../store/types.ts';
import { LocalEditDialog, type LocalEditResult } from './LocalEditDialog.tsx';

export interface LocalEditHost {
  start(message: MailMessage, load: () => Promise<Uint8Array>, attachment: Pick<AttachmentInfo, 'name' | 'contentType'>): void;
  dialog: ReactNode;
}

interface Pending {
  message: MailMessage;
  load: () => Promise<Uint8Array>;
  attachment: Pick<AttachmentInfo, 'name' | 'contentType'>;
}

export function useLocalEdit(onNotice: (text: string) => void, onReplyWithFile: ((message: MailMessage, file: File) => void) | undefined): LocalEditHost {
  const [pending, setPending] = useState<Pending | null>(null);
  const done = (result?: LocalEditResult) => {
    const current = pending;
    setPending(null);
    if (!result || !current) return;
    const { file, action } = result;
    if (action === 'reply' && onReplyWithFile) {
      onReplyWithFile(current.message, new File([file.bytes as Uint8Array<ArrayBuffer>], file.name, { type: file.contentType }));
      onNotice(t('„{name}“ als Anhang der Antwort übernommen', { name: file.name }));
      return;
    }
    // The file helper tells where it went, or that it failed.
    void saveFile(file.name, file.contentType, file.bytes);
  };
  return {
    start: (message, load, attachment) => setPending({ message, load, attachment }),
    dialog: pending && (
      <LocalEditDialog
        source={async () => ({ name: pending.attachment.name, contentType: pending.attachment.contentType, bytes: await pending.load() })}
        canReply={onReplyWithFile !== undefined}
        onDone={done}
      />
    ),
  };
}
