/**
 * The ONLYOFFICE editor around one attachment: the file goes to the
 * gateway's short-lived copy, the gateway's editor page runs in a sandboxed
 * frame and talks to this view by window messages, and finishing asks the
 * document server to save and polls for the edited version. The editor
 * configuration carries the signed token, so it is posted to the gateway's
 * origin only, and messages count only when they come from that frame and
 * that origin. Leaving the view always deletes the session at the gateway.
 */
import { useEffect, useRef, useState } from 'react';
import { errorMessage, t, uiLanguage } from '../../core/i18n.ts';
import { ask } from '../../ui/dialogs.tsx';
import { Modal } from '../../ui/Modal.tsx';
import {
  editorConfiguration,
  officeDelete,
  officeEditorAddress,
  officeFileType,
  officeResult,
  officeUpload,
  onlyofficeConfig,
  type EditorUser,
  type OfficeFile,
  type OfficeSession,
} from './onlyoffice.ts';
import './office.css';

export const READY_TIMEOUT_MS = 20_000;
export const RESULT_POLL_MS = 2_000;
export const RESULT_TIMEOUT_MS = 45_000;
export const TEXT_UNREACHABLE = 'Der ONLYOFFICE-Server ist nicht erreichbar. Bitte Adresse in den Einstellungen prüfen.';
export const TEXT_NOT_SET_UP = 'ONLYOFFICE ist nicht eingerichtet (Einstellungen → ONLYOFFICE).';

export interface OfficeEditResult {
  file: OfficeFile;
  action: 'save' | 'reply';
}

export interface OfficeEditorProps {
  source: OfficeFile | (() => Promise<OfficeFile>);
  user: EditorUser;
  canReply: boolean;
  onDone(result?: OfficeEditResult): void;
  /** The clock of the polls and the time-out; tests give their own. */
  sleep?: (ms: number) => Promise<void>;
}

type Phase = 'upload' | 'loading' | 'editing' | 'finishing' | 'error';

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The edited file: another file type from the server renames it and makes its type generic. */
function editedFile(original: OfficeFile, bytes: Uint8Array, fileType: string | undefined): OfficeFile {
  if (!fileType || fileType === officeFileType(original.name)) return { ...original, bytes };
  const dot = original.name.lastIndexOf('.');
  const stem = dot < 0 ? original.name : original.name.slice(0, dot);
  return { name: stem + '.' + fileType, contentType: 'application/octet-stream', bytes };
}

/**
 * The frame keeps the gateway's origin (so the configuration can be posted
 * to that origin alone and its messages checked against it), unless the
 * gateway shares the program's origin, where scripts with that origin could
 * lift the sandbox: there the frame runs without an origin.
 */
function sandboxFor(origin: string): string {
  const base = 'allow-scripts allow-forms allow-popups allow-downloads allow-modals';
  return origin === window.location.origin ? base : base + ' allow-same-origin';
}

/** The origin the frame's messages carry and the configuration is posted to. */
function frameOrigin(origin: string): string {
  return origin === window.location.origin ? 'null' : origin;
}

export function OfficeEditor({ source, user, canReply, onDone, sleep = wait }: OfficeEditorProps) {
  const [phase, setPhase] = useState<Phase>('upload');
  const [error, setError] = useState('');
  const [name, setName] = useState(typeof source === 'function' ? '' : source.name);
  const [changed, setChanged] = useState(false);
  const [editor, setEditor] = useState<{ url: string; origin: string } | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const session = useRef<OfficeSession | null>(null);
  const file = useRef<OfficeFile | null>(null);
  const alive = useRef(true);
  const phaseRef = useRef<Phase>('upload');
  const sleepRef = useRef(sleep);
  const doneRef = useRef(onDone);
  doneRef.current = onDone;

  const go = (next: Phase) => {
    phaseRef.current = next;
    setPhase(next);
  };
  const fail = (text: string) => {
    setError(text);
    go('error');
  };
  const post = (message: unknown) => {
    // An origin-less frame is reached through its own window only; any other is addressed by origin.
    if (editor) frame.current?.contentWindow?.postMessage(message, frameOrigin(editor.origin) === 'null' ? '*' : editor.origin);
  };
  /** Deletes the session once; later calls do nothing. */
  const release = () => {
    const open = session.current;
    session.current = null;
    if (open) void officeDelete(open);
  };

  useEffect(() => {
    alive.current = true;
    const config = onlyofficeConfig();
    if (!config) {
      fail(t(TEXT_NOT_SET_UP));
      return;
    }
    void (async () => {
      try {
        const loaded = typeof source === 'function' ? await source() : source;
        if (!alive.current) return;
        file.current = loaded;
        setName(loaded.name);
        const opened = await officeUpload(config.server, loaded);
        if (!alive.current) {
          void officeDelete(opened);
          return;
        }
        session.current = opened;
        setEditor(officeEditorAddress(opened));
        go('loading');
      } catch (err) {
        if (alive.current) fail(errorMessage(err));
      }
    })();
    return () => {
      alive.current = false;
      release();
    };
    // The source is read once, when the view opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // No "ready" within the time: the document server did not answer the editor page.
  useEffect(() => {
    if (phase !== 'loading') return;
    let stopped = false;
    void sleepRef.current(READY_TIMEOUT_MS).then(() => {
      if (!stopped && phaseRef.current === 'loading') fail(t(TEXT_UNREACHABLE));
    });
    return () => {
      stopped = true;
    };
  }, [phase]);

  useEffect(() => {
    if (!editor) return;
    const listen = (event: MessageEvent) => {
      if (event.source !== frame.current?.contentWindow || event.origin !== frameOrigin(editor.origin)) return;
      const data = event.data as { source?: unknown; type?: unknown; message?: unknown } | null;
      if (!data || data.source !== 'qvl-office') return;
      const open = session.current;
      switch (data.type) {
        case 'loaded': {
          const config = onlyofficeConfig();
          if (!open || !file.current || !config) return;
          void editorConfiguration(open, file.current, user, uiLanguage, config.secret).then((built) =>
            post({ target: 'qvl-office', type: 'open', config: built }),
          );
          return;
        }
        case 'ready':
          if (phaseRef.current === 'loading') go('editing');
          return;
        case 'state':
          setChanged(true);
          return;
        case 'error':
          fail(data.message === 'unreachable' || typeof data.message !== 'string' ? t(TEXT_UNREACHABLE) : data.message);
          return;
        case 'close':
          release();
          doneRef.current(undefined);
          return;
      }
    };
    window.addEventListener('message', listen);
    return () => window.removeEventListener('message', listen);
    // post and user are read at message time
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor]);

  const finish = async (action: 'save' | 'reply') => {
    const open = session.current;
    const original = file.current;
    if (!open || !original) return;
    post({ target: 'qvl-office', type: 'destroy' });
    go('finishing');
    try {
      let result = await officeResult(open);
      for (let waited = RESULT_POLL_MS; result.version === 0 && result.status !== 4 && waited <= RESULT_TIMEOUT_MS; waited += RESULT_POLL_MS) {
        await sleepRef.current(RESULT_POLL_MS);
        if (!alive.current) return;
        result = await officeResult(open);
      }
      if (result.version === 0) {
        release();
        doneRef.current({ file: original, action });
        return;
      }
      const full = await officeResult(open, true);
      if (!full.bytes) throw new Error(t(TEXT_UNREACHABLE));
      release();
      doneRef.current({ file: editedFile(original, full.bytes, full.fileType), action });
    } catch (err) {
      if (alive.current) fail(errorMessage(err));
    }
  };

  const close = async () => {
    if (phaseRef.current === 'editing' && changed) {
      const discard = await ask({ message: t('Änderungen verwerfen und schließen?'), confirmLabel: t('Verwerfen'), cancelLabel: t('Weiter bearbeiten'), danger: true });
      if (!discard) return;
    }
    post({ target: 'qvl-office', type: 'destroy' });
    release();
    doneRef.current(undefined);
  };

  const status =
    phase === 'upload'
      ? t('Datei wird vorbereitet …')
      : phase === 'loading'
        ? t('ONLYOFFICE wird geladen …')
        : phase === 'finishing'
          ? t('Bearbeitete Fassung wird übernommen …')
          : phase === 'editing'
            ? changed
              ? t('Geändert – wird beim Übernehmen gespeichert')
              : t('Bearbeiten Sie das Dokument wie gewohnt')
            : '';

  return (
    <Modal title={name || t('ONLYOFFICE')} onClose={() => void close()} wide className="office-editor">
      {phase === 'error' ? (
        <div className="office-error" role="alert">
          <p>{error}</p>
          <p>{t('Der Dokumentenserver muss aus dem Internet über https erreichbar sein, damit er die Datei abholen und zurückgeben kann.')}</p>
        </div>
      ) : (
        <p role="status">{status}</p>
      )}
      {editor && phase !== 'error' && (
        <iframe
          ref={frame}
          className="office-frame"
          title={t('ONLYOFFICE-Editor')}
          src={editor.url}
          sandbox={sandboxFor(editor.origin)}
          referrerPolicy="no-referrer"
        />
      )}
      <div className="office-actions">
        {phase === 'editing' && canReply && (
          <button type="button" onClick={() => void finish('reply')}>
            {t('Als Antwort senden')}
          </button>
        )}
        {phase === 'editing' && (
          <button type="button" onClick={() => void finish('save')}>
            {t('Speichern')}
          </button>
        )}
        <button type="button" disabled={phase === 'finishing'} onClick={() => void close()}>
          {t('Schließen')}
        </button>
      </div>
    </Modal>
  );
}
