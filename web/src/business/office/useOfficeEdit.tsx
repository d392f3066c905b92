/**
 * The reader's way into office editing: which program the user chose (it
 * follows the ONLYOFFICE change event), and for ONLYOFFICE the editor for
 * one attachment at a time, whose result the main screen files (saved, or
 * the attachment of a reply).
 */
import { useEffect, useState, type ReactNode } from 'react';
import type { MailMessage } from '../../store/types.ts';
import { OfficeEditor, type OfficeEditResult } from './OfficeEditor.tsx';
import { OFFICE_EVENT, officeApp, type EditorUser, type OfficeApp } from './onlyoffice.ts';

export type OfficeResultHandler = (message: MailMessage, result: OfficeEditResult) => void;

interface Pending {
  message: MailMessage;
  load: () => Promise<Uint8Array>;
  attachment: { name: string; contentType: string };
}

export function useOfficeApp(): OfficeApp {
  const [app, setApp] = useState(officeApp);
  useEffect(() => {
    const changed = () => setApp(officeApp());
    window.addEventListener(OFFICE_EVENT, changed);
    return () => window.removeEventListener(OFFICE_EVENT, changed);
  }, []);
  return app;
}

export function useOnlyofficeEdit(user: EditorUser, onResult: OfficeResultHandler | undefined): {
  start(message: MailMessage, load: () => Promise<Uint8Array>, attachment: { name: string; contentType: string }): void;
  dialog: ReactNode;
} {
  const [pending, setPending] = useState<Pending | null>(null);
  return {
    start: (message, load, attachment) => setPending({ message, load, attachment }),
    dialog: pending && (
      <OfficeEditor
        source={async () => ({ name: pending.attachment.name, contentType: pending.attachment.contentType, bytes: await pending.load() })}
        user={user}
        canReply={onResult !== undefined}
        onDone={(result) => {
          setPending(null);
          if (result) onResult?.(pending.message, result);
        }}
      />
    ),
  };
}
