/**
 * Picking files from a cloud storage to attach: one tab per connected
 * storage, a breadcrumb from "Alle Dateien", folders that open on click and
 * files with a check box. The selection keeps to the composer's remaining
 * size, so nothing is downloaded that the mail could not carry; attaching
 * downloads each selected file and hands them over as base64.
 */
import { useEffect, useState } from 'react';
import { bytesToBase64 } from '../../core/base64.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { formatSize } from '../../files/fileInfo.ts';
import { Modal } from '../../ui/Modal.tsx';
import type { CloudEntry } from './cloudStorage.ts';
import { cloudTargets, type CloudTarget } from './registry.ts';
import './cloud.css';

export interface PickedCloudFile {
  name: string;
  contentType: string;
  contentBase64: string;
}

export interface CloudFilePickerProps {
  maxBytes: number;
  onPick(files: PickedCloudFile[]): void;
  onClose(): void;
}

export function CloudFilePicker({ maxBytes, onPick, onClose }: CloudFilePickerProps) {
  const [targets] = useState<CloudTarget[]>(cloudTargets);
  const [tab, setTab] = useState(0);
  const [path, setPath] = useState('/');
  const [entries, setEntries] = useState<CloudEntry[] | null>(null);
  const [error, setError] = useState('');
  const [selected, setSelected] = useState<Map<string, CloudEntry>>(new Map());
  const [busy, setBusy] = useState(false);
  const storage = targets[tab]?.storage;

  useEffect(() => {
    if (!storage) return;
    let live = true;
    setEntries(null);
    setError('');
    storage.list(path).then(
      (list) => live && setEntries(list),
      (err: unknown) => {
        if (!live) return;
        setEntries([]);
        setError(errorMessage(err));
      },
    );
    return () => {
      live = false;
    };
  }, [storage, path]);

  const total = [...selected.values()].reduce((sum, entry) => sum + entry.size, 0);
  const tooLarge = total > maxBytes;
  const title = targets.length === 1 ? t('Aus {name} anhängen', { name: targets[0]!.storage.label }) : t('Aus der Cloud anhängen');
  const crumbs = path.split('/').filter(Boolean);

  const toggle = (entry: CloudEntry) =>
    setSelected((current) => {
      const next = new Map(current);
      if (next.has(entry.path)) next.delete(entry.path);
      else next.set(entry.path, entry);
      return next;
    });

  const switchTab = (index: number) => {
    setTab(index);
    setPath('/');
    setSelected(new Map());
  };

  const attach = async () => {
    if (!storage) return;
    setBusy(true);
    setError('');
    try {
      const files: PickedCloudFile[] = [];
      for (const entry of selected.values()) {
        files.push({ name: entry.name, contentType: entry.contentType, contentBase64: bytesToBase64(await storage.download(entry.path)) });
      }
      onPick(files);
      onClose();
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal title={title} onClose={onClose} wide className="cloud-picker">
      {targets.length > 1 && (
        <div role="tablist" className="cloud-picker-tabs">
          {targets.map((target, index) => (
            <button key={target.id} type="button" role="tab" aria-selected={index === tab} onClick={() => switchTab(index)}>
              {target.storage.label}
            </button>
          ))}
        </div>
      )}
      <nav className="cloud-picker-crumbs" aria-label={t('Ordner')}>
        <button type="button" onClick={() => setPath('/')}>
          ☁ {t('Alle Dateien')}
        </button>
        {crumbs.map((name, index) => (
          <span key={index}>
            {' › '}
            <button type="button" onClick={() => setPath('/' + crumbs.slice(0, index + 1).join('/'))}>
              {name}
            </button>
          </span>
        ))}
      </nav>
      {entries === null && <p role="status">{t('Wird geladen …')}</p>}
      {entries !== null && entries.length === 0 && !error && <p>{t('Dieser Ordner ist leer.')}</p>}
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
      {entries !== null && entries.length > 0 && (
        <ul className="cloud-picker-list">
          {entries.map((entry) =>
            entry.isDir ? (
              <li key={entry.path}>
                <button type="button" className="link-button" onClick={() => setPath(entry.path)}>
                  📁 {entry.name}
                </button>
              </li>
            ) : (
              <li key={entry.path}>
                <label>
                  <input type="checkbox" checked={selected.has(entry.path)} onChange={() => toggle(entry)} /> {entry.name}{' '}
                  <span className="cloud-picker-size">{formatSize(entry.size)}</span>
                </label>
              </li>
            ),
          )}
        </ul>
      )}
      <div className="cloud-picker-foot">
        <span>{t('{n} Dateien, zusammen {size}', { n: selected.size, size: formatSize(total) })}</span>
        {tooLarge && <span role="alert">{t('Zu groß für eine Mail – bitte als Link teilen.')}</span>}
        <button type="button" disabled={selected.size === 0 || entries === null || busy || tooLarge} onClick={() => void attach()}>
          {t('Anhängen')}
        </button>
        <button type="button" onClick={onClose}>
          {t('Abbrechen')}
        </button>
      </div>
    </Modal>
  );
}
