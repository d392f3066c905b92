/**
 * The reader's attachment bar: one card per attachment with thumbnail or
 * type badge, shortened name and size; a click views the file, the save
 * button saves it, "⋯" and the context menu open its actions. The list is
 * asked of the engine whenever the message or the connection changes and
 * handed up through onList (the S/MIME line needs it). Pictures the body
 * shows itself and, with hideSmime, the signature parts stay out of the list
 * until the user asks for them. "Alle speichern" packs everything into one
 * stored ZIP file named after the subject. In a mail of which only a part is
 * signed, the files outside that part are marked "nicht signiert".
 */
import { useEffect, useMemo, useState, type MouseEvent } from 'react';
import { attachmentKind } from './attachments.ts';
import { formatSize } from '../files/fileInfo.ts';
import { barLists, invoiceHandOff, shortenName, thumbnailCandidates, zipFileName } from './barLogic.ts';
import { openAttachmentMenu } from './AttachmentMenu.tsx';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import { DATEV_SENT_EVENT, datevSentInfo, isDatevTarget, looksLikeInvoiceMail } from '../compose/model/mailDrops.ts';
import { recordValue } from '../core/valueCounters.ts';
import { canViewInApp, extensionBadge, fetchFailedText, normalizeContentType, openFile, saveFile, viewFile, type ForwardedFile } from '../files/files.ts';
import { buildStoredZip } from '../files/zip.ts';
import type { Services } from '../services/contracts.ts';
import { receiptTargets } from '../business/model/helpers.ts';
import { cloudTargetList, saveAttachmentToCloud } from '../business/cloud/registry.ts';
import { stripReplyPrefixes } from '../core/errors.ts';
import type { AttachmentInfo, MailMessage } from '../store/types.ts';
import './attachments.css';

export interface MailDropLike {
  name: string;
  address: string;
}

export interface EditedFile {
  name: string;
  contentType: string;
}

export interface AttachmentBarProps {
  /** With a CRM, the systems that take receipts are offered in the menu. */
  services: Pick<Services, 'engine'> & Partial<Pick<Services, 'crm'>>;
  message: MailMessage;
  online: boolean;
  onNotice: (text: string) => void;
  onList?: (list: AttachmentInfo[]) => void;
  /** Opens the composer with the file attached ("Als Anlage weiterleiten"); absent without a composer. */
  onForwardFile?: (file: ForwardedFile) => void;
  inlineCids?: readonly string[];
  hideSmime?: boolean;
  /** Names of the files that lie outside the signed part of a partly signed mail. */
  unsignedNames?: readonly string[];
  accounting?: readonly MailDropLike[];
  onForwardTo?: (message: MailMessage, drop: MailDropLike) => unknown;
  /** The file's name and type come third: the editor needs them beside the bytes. */
  onEditInPellumo?: (message: MailMessage, loadFile: () => Promise<Uint8Array>, file: EditedFile) => void;
  onEditInOffice?: (message: MailMessage, loadFile: () => Promise<Uint8Array>, attachment: AttachmentInfo) => void;
  officeLabel?: string;
}

type ListState = { phase: 'loading' } | { phase: 'failed' } | { phase: 'ready'; list: AttachmentInfo[] };

const TEXT_VIEW = 'Im Browser ansehen';
const TEXT_DOWNLOAD = 'Herunterladen und mit dem passenden Programm öffnen (z. B. LibreOffice)';

export function openTitle(name: string, contentType: string): string {
  return `${name} – ${t(canViewInApp(contentType, name) ? TEXT_VIEW : TEXT_DOWNLOAD)}`;
}

export function AttachmentBar(props: AttachmentBarProps) {
  const { services, message, online, onNotice, onList } = props;
  const [state, setState] = useState<ListState>({ phase: 'loading' });
  const [showEmbedded, setShowEmbedded] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [packing, setPacking] = useState(false);
  const [thumbs, setThumbs] = useState<Record<string, string>>({});
  const [sentTo, setSentTo] = useState<string | null>(null);
  // The DATEV ledger line follows sends from anywhere (the message menu, another window).
  const [, setLedgerVersion] = useState(0);
  useEffect(() => {
    const reread = () => setLedgerVersion((n) => n + 1);
    window.addEventListener(DATEV_SENT_EVENT, reread);
    return () => window.removeEventListener(DATEV_SENT_EVENT, reread);
  }, []);

  useEffect(() => {
    setShowEmbedded(false);
    setSentTo(null);
    if (!online) return;
    let live = true;
    setState({ phase: 'loading' });
    services.engine.listAttachments(message).then(
      (list) => {
        if (!live) return;
        setState({ phase: 'ready', list });
        onList?.(list);
      },
      () => live && setState({ phase: 'failed' }),
    );
    return () => {
      live = false;
    };
    // onList is a callback of the parent; a new identity must not fetch again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [services.engine, message.id, online]);

  const list = state.phase === 'ready' ? state.list : undefined;
  const lists = useMemo(
    () => barLists(list ?? [], { hideSmime: props.hideSmime, inlineCids: props.inlineCids, showEmbedded }),
    [list, props.hideSmime, props.inlineCids, showEmbedded],
  );

  // Thumbnails, one after another; their addresses die with the list.
  useEffect(() => {
    if (!online || !list) return;
    let live = true;
    const urls: string[] = [];
    void (async () => {
      for (const attachment of thumbnailCandidates(lists.shown)) {
        try {
          const bytes = await services.engine.getAttachment(message, attachment);
          if (!live) return;
          const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: attachment.contentType.split(';')[0]!.trim() }));
          urls.push(url);
          setThumbs((old) => ({ ...old, [attachment.id]: url }));
        } catch {
          // A thumbnail that cannot be fetched leaves the type badge.
        }
      }
    })();
    return () => {
      live = false;
      for (const url of urls) URL.revokeObjectURL(url);
      setThumbs({});
    };
  }, [services.engine, message, online, list, lists.shown]);

  if (!online) {
    return (
      <div className="attachment-bar attachment-bar-state" role="status">
        📎 {t('Anhänge sind offline nicht verfügbar.')}
      </div>
    );
  }
  if (state.phase === 'loading') return <div className="attachment-bar attachment-bar-state">{t('Anhänge werden geladen …')}</div>;
  if (state.phase === 'failed') return <div className="attachment-bar attachment-bar-state">{t('Anhänge konnten nicht geladen werden.')}</div>;
  if (lists.shown.length === 0 && lists.embedded === 0) return null;

  const fetchBytes = async (attachment: AttachmentInfo): Promise<Uint8Array | undefined> => {
    setBusy(attachment.id);
    try {
      return await services.engine.getAttachment(message, attachment);
    } catch (error) {
      onNotice(fetchFailedText(attachment.name, error));
      return undefined;
    } finally {
      setBusy(null);
    }
  };
  const withBytes = (attachment: AttachmentInfo, run: (name: string, type: string, bytes: Uint8Array) => Promise<void>) => async () => {
    const bytes = await fetchBytes(attachment);
    if (bytes) await run(attachment.name, normalizeContentType(attachment.contentType, attachment.name), bytes);
  };

  const all = lists.shown;
  const saveAll = async () => {
    setPacking(true);
    try {
      const entries = [];
      for (const attachment of all) {
        entries.push({ name: attachment.name, data: await services.engine.getAttachment(message, attachment) });
      }
      const zip = buildStoredZip(entries, new Date(message.receivedAt));
      await saveFile(zipFileName(message.subject), 'application/zip', zip);
      onNotice(t('{n} Anhänge als ZIP gespeichert', { n: all.length }));
    } catch (error) {
      onNotice(t('Anhänge konnten nicht gespeichert werden: {error}', { error: errorMessage(error) }));
    } finally {
      setPacking(false);
    }
  };

  const drops = props.onForwardTo ? (props.accounting ?? []) : [];
  const invoice = drops.length > 0 && list !== undefined && looksLikeInvoiceMail(message.subject, list);
  const sendTo = async (drop: MailDropLike) => {
    const answer = await props.onForwardTo!(message, drop);
    if (answer === false) return;
    // The DATEV sender counts and records its own sends; the ledger line shows them.
    if (isDatevTarget(drop)) return;
    recordValue('invoicesToAccounting');
    setSentTo(drop.name);
  };
  const handOff = invoice
    ? invoiceHandOff(drops, sentTo, datevSentInfo(message)?.at, isDatevTarget, (iso) => new Date(iso).toLocaleDateString(uiLocale))
    : undefined;

  const receipts = receiptTargets(services.crm);
  const uploadReceipt = async (attachment: AttachmentInfo, index: number) => {
    const target = receipts[index]!;
    const bytes = await fetchBytes(attachment);
    if (!bytes) return;
    const from = message.from;
    try {
      await target.uploadReceipt!(
        { name: attachment.name, contentType: normalizeContentType(attachment.contentType, attachment.name), bytes },
        { supplierName: from?.name ?? '', supplierEmail: from?.address ?? '', date: message.receivedAt, subject: stripReplyPrefixes(message.subject).trim() },
      );
      recordValue('invoicesToAccounting');
      onNotice(t('„{name}“ als Beleg in {system} angelegt – dort prüfen und buchen', { name: attachment.name, system: target.label }));
    } catch (error) {
      onNotice(t('Beleg nicht an {system} übergeben: {error}', { system: target.label, error: errorMessage(error) }));
    }
  };

  const menu = (attachment: AttachmentInfo, anchor: Element | { x: number; y: number }) => {
    const type = normalizeContentType(attachment.contentType, attachment.name);
    const load = () => services.engine.getAttachment(message, attachment);
    openAttachmentMenu(
      anchor,
      {
        name: attachment.name,
        viewable: canViewInApp(type, attachment.name),
        count: all.length,
        online,
        accounting: drops.map((d, i) => ({ id: String(i), name: d.name })),
        receipt: receipts.map((target, i) => ({ id: String(i), name: target.label })),
        clouds: cloudTargetList(),
        ...(props.officeLabel ? { officeLabel: props.officeLabel } : {}),
      },
      {
        open: () => void withBytes(attachment, viewFile)(),
        ...(props.onForwardFile ? { forward: () => void withBytes(attachment, async (name, contentType, bytes) => props.onForwardFile!({ name, contentType, bytes }))() } : {}),
        preview: () => void withBytes(attachment, viewFile)(),
        openWindow: () => void withBytes(attachment, openFile)(),
        ...(props.onEditInPellumo ? { editPdf: () => props.onEditInPellumo!(message, load, { name: attachment.name, contentType: type }) } : {}),
        ...(props.onEditInOffice ? { editOffice: () => props.onEditInOffice!(message, load, attachment) } : {}),
        save: () => void withBytes(attachment, saveFile)(),
        saveAll: () => void saveAll(),
        saveToCloud: (id: string) => void saveAttachmentToCloud(id, { name: attachment.name, contentType: type, bytes: load }, onNotice),
        ...(props.onForwardTo ? { sendToAccounting: (id: string) => void sendTo(drops[Number(id)]!) } : {}),
        ...(receipts.length > 0 ? { uploadReceipt: (id: string) => void uploadReceipt(attachment, Number(id)) } : {}),
        copyName: () => {
          void navigator.clipboard?.writeText(attachment.name).then(
            () => onNotice(t('Dateiname kopiert')),
            () => undefined,
          );
        },
      },
    );
  };

  return (
    <section className="attachment-bar" aria-label={t('Anhänge')}>
      <div className="attachment-head">
        <span>{all.length === 1 ? t('1 Anhang') : t('{n} Anhänge', { n: all.length })}</span>
        {all.length > 1 && (
          <button type="button" disabled={packing} title={t('Alle {n} Anhänge in einer ZIP-Datei speichern', { n: all.length })} onClick={() => void saveAll()}>
            {packing ? t('Wird gepackt …') : t('Alle speichern ({n})', { n: all.length })}
          </button>
        )}
        {lists.embedded > 0 && (
          <button
            type="button"
            className="attachment-embedded-toggle"
            title={t('Eingebettete Bilder (z. B. Logo der Signatur) stehen im Text')}
            onClick={() => setShowEmbedded(!showEmbedded)}
          >
            🖼 {showEmbedded ? t('Eingebettete Bilder ausblenden') : t('Alle Anhänge anzeigen (+{n} eingebettete Bilder)', { n: lists.embedded })}
          </button>
        )}
      </div>
      {invoice && handOff && (
        <div className="attachment-invoice">
          🧾 {t(handOff.status.text, handOff.status.vars)}
          {handOff.buttons.map(({ drop, text }) => (
            <button
              key={drop.address}
              type="button"
              className="primary"
              title={t('Mail samt Anhängen an {name} senden ({address})', { name: drop.name, address: drop.address })}
              onClick={() => void sendTo(drop)}
            >
              {t(text, { name: drop.name })}
            </button>
          ))}
        </div>
      )}
      <ul className="attachment-cards">
        {all.map((attachment) => {
          const type = normalizeContentType(attachment.contentType, attachment.name);
          const disabled = busy === attachment.id;
          const onContext = (e: MouseEvent) => {
            e.preventDefault();
            menu(attachment, { x: e.clientX, y: e.clientY });
          };
          return (
            <li key={attachment.id} className="attachment-card" onContextMenu={onContext}>
              <button
                type="button"
                className="attachment-open"
                disabled={disabled}
                title={openTitle(attachment.name, type)}
                onClick={() => void withBytes(attachment, viewFile)()}
              >
                {thumbs[attachment.id] ? (
                  <img className="attachment-thumb" src={thumbs[attachment.id]} alt="" />
                ) : (
                  <span className="attachment-badge">{extensionBadge(attachment.name)}</span>
                )}
                <span className="attachment-name">{shortenName(attachment.name)}</span>
                <span className="attachment-size">
                  {formatSize(attachment.size)}
                  {attachmentKind(attachment) === 'invoice' && <> · {t('E-Rechnung')}</>}
                  {props.unsignedNames?.includes(attachment.name) && <span className="attachment-unsigned"> · {t('nicht signiert')}</span>}
                </span>
              </button>
              <button type="button" className="attachment-save" disabled={disabled} title={t('Speichern')} aria-label={t('Speichern')} onClick={() => void withBytes(attachment, saveFile)()}>
                ⬇
              </button>
              <button type="button" className="attachment-more" disabled={disabled} aria-label={t('Aktionen für den Anhang')} title={t('Aktionen für den Anhang')} onClick={(e) => menu(attachment, e.currentTarget)}>
                ⋯
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
