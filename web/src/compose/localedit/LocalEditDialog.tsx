/**
 * "Mit installiertem Programm bearbeiten": an attachment goes to the user's
 * office program and comes back as the attachment of a reply or as a saved
 * file. On the desktop the native side keeps the copy in its editing folder
 * (local_edit_open / _read / _done; paths outside that folder are refused
 * there); a browser with a save-file picker writes the file where the user
 * chooses; any other browser downloads it and asks for the edited file at
 * the end. The modification time is read every 1.5 s so the user sees when
 * the program saved.
 */
import { useEffect, useRef, useState } from 'react';
import { errorMessage, t, uiLocale } from '../../core/i18n.ts';
import { Modal } from '../../ui/Modal.tsx';
import { saveFile } from '../../files/files.ts';
import { invoke, isDesktop } from '../../shell/transport.ts';

export interface LocalEditFile {
  name: string;
  contentType: string;
  bytes: Uint8Array;
}

export interface LocalEditResult {
  file: LocalEditFile;
  action: 'reply' | 'save';
}

export interface LocalEditDialogProps {
  source: () => Promise<LocalEditFile>;
  canReply: boolean;
  onDone: (result?: LocalEditResult) => void;
}

export const POLL_MS = 1500;
type Mode = 'auto' | 'saved' | 'download';

interface PickerHandle {
  createWritable(): Promise<{ write(data: Uint8Array): Promise<void>; close(): Promise<void> }>;
  getFile(): Promise<File>;
}
type SavePicker = (options: { suggestedName: string }) => Promise<PickerHandle>;

function savePicker(): SavePicker | undefined {
  const picker = (globalThis as unknown as { showSaveFilePicker?: SavePicker }).showSaveFilePicker;
  return typeof picker === 'function' ? picker.bind(globalThis) : undefined;
}

interface Opened {
  mode: Mode;
  path?: string;
  handle?: PickerHandle;
  firstModified?: number;
}

async function readModified(opened: Opened): Promise<number | undefined> {
  if (opened.mode === 'auto' && opened.path) return (await invoke<{ modified: number }>('local_edit_read', { path: opened.path, withBytes: false })).modified;
  if (opened.mode === 'saved' && opened.handle) return (await opened.handle.getFile()).lastModified;
  return undefined;
}

const STATUS: Record<Mode, string> = {
  auto: 'Die Datei ist in Ihrem Office-Programm geöffnet.',
  saved: 'Die Datei ist gespeichert. Öffnen Sie sie jetzt mit Ihrem Office-Programm (Doppelklick im Ordner) und speichern Sie dort.',
  download: 'Die Datei liegt im Download-Ordner. Öffnen und speichern Sie sie in Ihrem Office-Programm und wählen Sie danach die bearbeitete Datei.',
};

export function LocalEditDialog({ source, canReply, onDone }: LocalEditDialogProps) {
  const [file, setFile] = useState<LocalEditFile | null>(null);
  const [opened, setOpened] = useState<Opened | null>(null);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);
  const pendingAction = useRef<'reply' | 'save'>('save');
  const openedRef = useRef<Opened | null>(null);
  openedRef.current = opened;

  useEffect(() => {
    let live = true;
    source().then(
      (loaded) => live && setFile(loaded),
      (err: unknown) => live && setError(errorMessage(err)),
    );
    return () => {
      live = false;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // The editing copy goes when the dialog does, whatever closed it.
  useEffect(
    () => () => {
      const path = openedRef.current?.path;
      if (path) void invoke('local_edit_done', { path }).catch(() => undefined);
    },
    [],
  );

  useEffect(() => {
    if (!opened || opened.mode === 'download') return undefined;
    const timer = setInterval(() => {
      readModified(opened).then(
        (modified) => {
          if (modified !== undefined && opened.firstModified !== undefined && modified > opened.firstModified) setSavedAt(modified);
        },
        () => undefined,
      );
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [opened]);

  const open = async () => {
    if (!file) return;
    setError('');
    setBusy(true);
    try {
      let next: Opened;
      if (isDesktop()) {
        const path = await invoke<string>('local_edit_open', { name: file.name, bytes: Array.from(file.bytes) });
        next = { mode: 'auto', path };
      } else if (savePicker()) {
        const handle = await savePicker()!({ suggestedName: file.name });
        const writable = await handle.createWritable();
        await writable.write(file.bytes);
        await writable.close();
        next = { mode: 'saved', handle };
      } else {
        await saveFile(file.name, file.contentType, file.bytes);
        next = { mode: 'download' };
      }
      next.firstModified = await readModified(next).catch(() => undefined);
      setOpened(next);
    } catch (err) {
      // A cancelled picker is no error.
      if (!(err instanceof DOMException && err.name === 'AbortError')) setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };

  const finish = async (action: 'reply' | 'save') => {
    if (!file || !opened) return;
    setError('');
    try {
      if (opened.mode === 'download') {
        pendingAction.current = action;
        chooser.current?.click();
        return;
      }
      let bytes: Uint8Array;
      if (opened.mode === 'auto') {
        const read = await invoke<{ bytes: number[] }>('local_edit_read', { path: opened.path, withBytes: true });
        bytes = Uint8Array.from(read.bytes);
      } else bytes = new Uint8Array(await (await opened.handle!.getFile()).arrayBuffer());
      onDone({ file: { name: file.name, contentType: file.contentType, bytes }, action });
    } catch (err) {
      setError(errorMessage(err));
    }
  };

  const chosen = async (picked: File | undefined) => {
    if (!picked || !file) return;
    const bytes = new Uint8Array(await picked.arrayBuffer());
    onDone({ file: { name: picked.name || file.name, contentType: file.contentType, bytes }, action: canReply ? 'reply' : pendingAction.current });
  };

  const time = savedAt !== null ? new Date(savedAt).toLocaleTimeString(uiLocale, { hour: '2-digit', minute: '2-digit', second: '2-digit' }) : '';
  return (
    <Modal title={t('Mit installiertem Programm bearbeiten')} onClose={() => onDone()}>
      <div className="local-edit">
        <p className="local-edit-name">{file ? file.name : t('Datei wird geladen …')}</p>
        <p>
          {t(
            'Öffnet die Datei in Ihrem Office-Programm (z. B. LibreOffice, OpenOffice oder Microsoft Office). Speichern Sie dort wie gewohnt – danach können Sie die bearbeitete Fassung hier als Antwort senden.',
          )}
        </p>
        {!opened ? (
          <button type="button" className="primary" disabled={!file || busy} onClick={() => void open()}>
            {t('Im Programm öffnen')}
          </button>
        ) : (
          <>
            <p role="status">{t(STATUS[opened.mode])}</p>
            {opened.mode !== 'download' && (
              <p className="local-edit-saved" aria-live="polite">
                {savedAt !== null ? '✓ ' + t('Änderungen gespeichert um {time}', { time }) : t('Warte auf Speichern …')}
              </p>
            )}
            <div className="local-edit-buttons">
              {canReply && (
                <button type="button" className="primary" onClick={() => void finish('reply')}>
                  ↩ {t('Als Antwort senden')}
                </button>
              )}
              <button type="button" onClick={() => void finish('save')}>
                ⤓ {t('Speichern')}
              </button>
            </div>
          </>
        )}
        <input
          ref={chooser}
          type="file"
          hidden
          aria-label={t('Bearbeitete Datei wählen')}
          onChange={(event) => {
            const picked = event.target.files?.[0];
            event.target.value = '';
            void chosen(picked);
          }}
        />
        {error && (
          <p className="local-edit-error" role="alert">
            {error}
          </p>
        )}
        <div className="local-edit-buttons">
          <button type="button" onClick={() => onDone()}>
            {t('Schließen')}
          </button>
        </div>
      </div>
    </Modal>
  );
}
