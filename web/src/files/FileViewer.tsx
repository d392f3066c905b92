/**
 * The app's own file viewer, a modal overlay opened by the cancelable window
 * event "quorvel:view-file": PDFs in the web view's own PDF display or, where
 * there is none, as pages drawn by the app (PdfPages), images with zoom
 * steps, audio with a player and everything else as UTF-8 text. An invoice
 * carried by a PDF or XML file is shown first as its card, with a switch to
 * the file itself. Printing goes through a hidden frame (print.ts). Escape
 * or a click on the backdrop closes it and gives the focus back.
 */
import { useEffect, useRef, useState } from 'react';
import { formatSize } from './fileInfo.ts';
import { t } from '../core/i18n.ts';
import { EINVOICE_PRINT_STYLE, EInvoiceCard, type PaymentTask } from '../einvoice/EInvoiceCard.tsx';
import type { EInvoice } from '../einvoice/einvoice.ts';
import { isDesktop } from '../shell/transport.ts';
import { bytesToBlob, canShareFile, openFile, saveFile, shareFile, VIEW_FILE_EVENT, type ViewFileRequest } from './files.ts';
import type { PDFDocumentProxy } from './pdfjs.ts';
import { PdfPages } from './PdfPages.tsx';
import { currentPdfEnvironment, nextPdfZoom, usesInAppPdf } from './pdfView.ts';
import { cardPrintHtml, imagePrintHtml, pagesPrintHtml, pdfPagesAsPng, printInHiddenFrame, textPrintHtml } from './print.ts';
import './fileViewer.css';

const IMAGE_STEPS = [0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4];

type Kind = 'pdf' | 'image' | 'audio' | 'text';

function kindOf(type: string): Kind {
  if (type === 'application/pdf') return 'pdf';
  if (type.startsWith('image/')) return 'image';
  if (type.startsWith('audio/')) return 'audio';
  return 'text';
}

export function nextImageZoom(current: number | 'fit', direction: 1 | -1): number {
  const value = current === 'fit' ? 1 : current;
  if (direction > 0) return IMAGE_STEPS.find((s) => s > value) ?? IMAGE_STEPS[IMAGE_STEPS.length - 1]!;
  return [...IMAGE_STEPS].reverse().find((s) => s < value) ?? IMAGE_STEPS[0]!;
}

export function FileViewer({ onAddTask }: { onAddTask?: (task: PaymentTask) => Promise<boolean> | boolean }) {
  const [file, setFile] = useState<ViewFileRequest | null>(null);
  const [url, setUrl] = useState<string | null>(null);
  const [zoom, setZoom] = useState<number | 'fit'>('fit');
  const [invoice, setInvoice] = useState<EInvoice | null>(null);
  const [showInvoice, setShowInvoice] = useState(true);
  const [inAppPdf, setInAppPdf] = useState(false);
  const [pdfZoom, setPdfZoom] = useState(1);
  const pdfDoc = useRef<PDFDocumentProxy | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const returnFocus = useRef<Element | null>(null);

  useEffect(() => {
    const onView = (event: Event) => {
      const detail = (event as CustomEvent<ViewFileRequest>).detail;
      // One viewer takes a request; a second one mounted elsewhere leaves it.
      if (!detail || event.defaultPrevented) return;
      event.preventDefault();
      returnFocus.current = document.activeElement;
      setZoom('fit');
      setPdfZoom(1);
      setInAppPdf(usesInAppPdf(currentPdfEnvironment()));
      setInvoice(null);
      setShowInvoice(true);
      setFile(detail);
    };
    window.addEventListener(VIEW_FILE_EVENT, onView);
    return () => window.removeEventListener(VIEW_FILE_EVENT, onView);
  }, []);

  useEffect(() => {
    if (!file) return;
    const kind = kindOf(file.contentType);
    const address = URL.createObjectURL(bytesToBlob(file.bytes, kind === 'text' ? 'text/plain;charset=utf-8' : file.contentType));
    setUrl(address);
    let live = true;
    const timer = setTimeout(() => {
      void import('../einvoice/einvoice.ts').then(({ readEInvoice }) => {
        const found = readEInvoice(file.bytes, file.contentType, file.name);
        if (live && found) setInvoice(found.invoice);
      });
    }, 30);
    return () => {
      live = false;
      clearTimeout(timer);
      URL.revokeObjectURL(address);
    };
  }, [file]);

  const close = () => {
    setFile(null);
    setUrl(null);
    const back = returnFocus.current;
    if (back instanceof HTMLElement) back.focus();
  };

  useEffect(() => {
    if (!file) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
      else if (e.key !== '+' && e.key !== '-') return;
      const direction = e.key === '+' ? 1 : -1;
      const kind = kindOf(file.contentType);
      if (kind === 'image') setZoom((z) => nextImageZoom(z, direction));
      else if (kind === 'pdf' && inAppPdf) setPdfZoom((z) => nextPdfZoom(z, direction));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [file, inAppPdf]);

  if (!file || !url) return null;
  const kind = kindOf(file.contentType);
  const icon = { pdf: '📄', image: '🖼', audio: '🎧', text: '📝' }[kind];
  const text = kind === 'text' ? new TextDecoder('utf-8').decode(file.bytes) : '';
  const cardShown = invoice !== null && showInvoice;
  const pdfPages = kind === 'pdf' && inAppPdf && !cardShown;
  const sharable = canShareFile(file.name, file.contentType);
  const print = async () => {
    const card = cardShown ? body.current?.querySelector('.einvoice-card') : null;
    if (card) await printInHiddenFrame({ html: cardPrintHtml(card, EINVOICE_PRINT_STYLE) });
    else if (kind === 'text') await printInHiddenFrame({ html: textPrintHtml(text) });
    else if (kind === 'image') await printInHiddenFrame({ html: imagePrintHtml(url) });
    else if (kind === 'pdf' && !inAppPdf) await printInHiddenFrame({ src: url });
    else if (kind === 'pdf' && pdfDoc.current) {
      const pages = await pdfPagesAsPng(pdfDoc.current);
      try {
        await printInHiddenFrame({ html: pagesPrintHtml(pages) });
      } finally {
        for (const page of pages) URL.revokeObjectURL(page);
      }
    }
  };
  const save = () => void saveFile(file.name, file.contentType, file.bytes);
  const share = () => void shareFile(file.name, file.contentType, file.bytes);
  const shareButton = sharable && (
    <button type="button" title={t('Mit anderer App öffnen oder teilen')} onClick={share}>
      ⇪ {t('Mit anderer App öffnen')}
    </button>
  );
  const saveButton = (
    <button type="button" onClick={save}>
      ⬇ {isDesktop() ? t('Speichern') : t('Herunterladen')}
    </button>
  );
  return (
    <div className="file-viewer-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div className="file-viewer" role="dialog" aria-modal="true" aria-label={t('Ansicht: {name}', { name: file.name })}>
        <header className="file-viewer-head">
          <span className="file-viewer-title">
            {icon} {file.name} · {formatSize(file.bytes.length)}
          </span>
          {invoice && (
            <button type="button" onClick={() => setShowInvoice(!showInvoice)}>
              {showInvoice ? (kind === 'pdf' ? t('PDF anzeigen') : t('XML-Quelltext')) : t('Rechnung anzeigen')}
            </button>
          )}
          {kind === 'image' && !cardShown && (
            <span role="group">
              <button type="button" title={t('Verkleinern (−)')} onClick={() => setZoom(nextImageZoom(zoom, -1))}>−</button>
              <button type="button" title={t('Anpassen oder Originalgröße')} onClick={() => setZoom(zoom === 'fit' ? 1 : 'fit')}>
                {zoom === 'fit' ? t('Anpassen') : `${Math.round(zoom * 100)} %`}
              </button>
              <button type="button" title={t('Vergrößern (+)')} onClick={() => setZoom(nextImageZoom(zoom, 1))}>+</button>
            </span>
          )}
          {pdfPages && (
            <span role="group">
              <button type="button" title={t('Verkleinern (−)')} onClick={() => setPdfZoom(nextPdfZoom(pdfZoom, -1))}>−</button>
              <button type="button" title={t('An Bildschirmbreite anpassen')} onClick={() => setPdfZoom(1)}>
                {Math.round(pdfZoom * 100)} %
              </button>
              <button type="button" title={t('Vergrößern (+)')} onClick={() => setPdfZoom(nextPdfZoom(pdfZoom, 1))}>+</button>
            </span>
          )}
          {kind !== 'audio' && (
            <button type="button" onClick={() => void print()}>
              🖨 {t('Drucken')}
            </button>
          )}
          {saveButton}
          {shareButton}
          <button type="button" title={isDesktop() ? t('Mit Standardprogramm öffnen') : t('In neuem Fenster öffnen')} onClick={() => void openFile(file.name, file.contentType, file.bytes)}>
            ↗
          </button>
          <button type="button" title={t('Schließen (Esc)')} onClick={close}>
            ✕
          </button>
        </header>
        <div className="file-viewer-body" ref={body}>
          {cardShown ? (
            <EInvoiceCard invoice={invoice} {...(onAddTask ? { onAddTask } : {})} />
          ) : pdfPages ? (
            <PdfPages
              bytes={file.bytes}
              zoom={pdfZoom}
              onZoom={setPdfZoom}
              onDocument={(doc) => (pdfDoc.current = doc)}
              actions={
                <p className="pdf-state-actions">
                  {saveButton}
                  {shareButton}
                </p>
              }
            />
          ) : kind === 'pdf' ? (
            <iframe className="file-viewer-pdf" title={file.name} src={url} />
          ) : kind === 'image' ? (
            <img
              className={zoom === 'fit' ? 'file-viewer-image fit' : 'file-viewer-image'}
              style={zoom === 'fit' ? undefined : { width: `${zoom * 100}%` }}
              src={url}
              alt={file.name}
              onClick={() => setZoom(zoom === 'fit' ? 1 : 'fit')}
            />
          ) : kind === 'audio' ? (
            <div className="file-viewer-audio">
              <p>🎧 {file.name}</p>
              <audio controls preload="metadata" src={url} aria-label={t('Wiedergabe: {name}', { name: file.name })}>
                {t('Dieses Gerät kann die Audiodatei nicht abspielen. Bitte laden Sie sie herunter.')}
              </audio>
            </div>
          ) : (
            <pre className="file-viewer-text">{text}</pre>
          )}
        </div>
      </div>
    </div>
  );
}
