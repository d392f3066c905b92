/**
 * The files of a chat message: each file's name, type and size is asked once
 * per address for the life of the page; a picture up to 8 MiB is fetched and
 * shown in the message, anything else (and a click on a picture) fetches the
 * file and hands it to the main screen's file viewer, which gives types it
 * does not show to the system's program. Until the service has named a file it reads "Datei {n}
 * öffnen"; a file that cannot be read keeps that button and says why when
 * it is pressed.
 */
import { useEffect, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import type { ChatDownload, ChatFileInfo } from '../types.ts';
import { formatSize } from './composerText.ts';

export const INLINE_IMAGE_MAX = 8 * 1024 * 1024;
const INLINE_TYPES = /^image\/(png|jpe?g|gif|webp|bmp)$/i;

export interface ChatFileSource {
  fileInfo(url: string): Promise<ChatFileInfo>;
  downloadFile(url: string): Promise<ChatDownload>;
}

/** Hands a fetched file to the main screen's file viewer. */
export type ViewChatFile = (name: string, contentType: string, bytes: Uint8Array) => Promise<void>;

// One lookup per address for the whole page: messages are drawn again on every poll.
const infos = new Map<string, Promise<ChatFileInfo | null>>();
const pictures = new Map<string, Promise<string | null>>();

function infoOf(source: ChatFileSource, url: string): Promise<ChatFileInfo | null> {
  let known = infos.get(url);
  if (!known) {
    known = source.fileInfo(url).catch(() => null);
    infos.set(url, known);
  }
  return known;
}

/** Whether a file is shown as a picture in the message. */
export function showsInline(info: ChatFileInfo | null): boolean {
  return !!info && INLINE_TYPES.test(info.contentType) && info.size > 0 && info.size <= INLINE_IMAGE_MAX;
}

function pictureOf(source: ChatFileSource, url: string, type: string): Promise<string | null> {
  let known = pictures.get(url);
  if (!known) {
    known = source.downloadFile(url).then(
      (file) => URL.createObjectURL(new Blob([file.bytes as Uint8Array<ArrayBuffer>], { type: file.contentType || type })),
      () => null,
    );
    pictures.set(url, known);
  }
  return known;
}

function FileEntry({ source, url, index, view, onError }: { source: ChatFileSource; url: string; index: number; view: ViewChatFile; onError(text: string): void }) {
  const [info, setInfo] = useState<ChatFileInfo | null | undefined>(undefined);
  const [picture, setPicture] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  useEffect(() => {
    let live = true;
    void infoOf(source, url).then((found) => {
      if (!live) return;
      setInfo(found);
      if (showsInline(found)) void pictureOf(source, url, found!.contentType).then((src) => live && setPicture(src));
    });
    return () => {
      live = false;
    };
  }, [source, url]);

  const open = async () => {
    setLoading(true);
    try {
      const file = await source.downloadFile(url);
      await view(file.name || info?.name || t('Datei'), file.contentType || info?.contentType || 'application/octet-stream', file.bytes);
    } catch (err) {
      onError(errorMessage(err));
    } finally {
      setLoading(false);
    }
  };

  if (picture && info) {
    return (
      <button type="button" className="chat-file-image" title={info.name} aria-label={t('{name} öffnen', { name: info.name })} onClick={() => void open()}>
        <img src={picture} alt={info.name} />
      </button>
    );
  }
  const label = loading ? t('Wird geladen …') : info ? `${info.name} (${formatSize(info.size)})` : t('Datei {n} öffnen', { n: index + 1 });
  return (
    <button type="button" className="chat-file" title={t('Datei öffnen')} disabled={loading} onClick={() => void open()}>
      📎 {label}
    </button>
  );
}

export function MessageFiles({ source, files, view, onError }: { source: ChatFileSource; files: readonly string[]; view: ViewChatFile; onError(text: string): void }) {
  return (
    <div className="chat-files">
      {files.map((url, index) => (
        <FileEntry key={url} source={source} url={url} index={index} view={view} onError={onError} />
      ))}
    </div>
  );
}
