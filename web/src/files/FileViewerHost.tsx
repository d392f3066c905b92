/**
 * The file viewer's place on the main screen. The viewer (PDF pages, invoice
 * card, printing) is a chunk of its own, prefetched in idle time. A request
 * ("quorvel:view-file") that arrives before the chunk is there is taken at
 * once, as the viewer would take it, so the caller never falls back to the
 * outside program; it is handed to the viewer as soon as the viewer has
 * mounted and listens.
 */
import { useEffect, useState } from 'react';
import { lazyView } from '../ui/lazyView.tsx';
import { VIEW_FILE_EVENT, type ViewFileRequest } from './files.ts';
import type { PaymentTask } from '../einvoice/EInvoiceCard.tsx';

const FileViewer = lazyView<{ onAddTask?: (task: PaymentTask) => Promise<boolean> }>(() => import('./FileViewer.tsx'), 'FileViewer');

/** `onAddTask`: the invoice card's payment task goes to the account's task store. */
export function FileViewerHost({ onAddTask }: { onAddTask?: (task: PaymentTask) => Promise<boolean> }) {
  const [shown, setShown] = useState(FileViewer.loaded);
  const [waiting, setWaiting] = useState<ViewFileRequest[]>([]);

  // Until the viewer is mounted, requests wait here and the chunk loads
  // (at once when the prefetch has brought it already).
  useEffect(() => {
    if (shown) return;
    let live = true;
    const onView = (event: Event) => {
      const detail = (event as CustomEvent<ViewFileRequest>).detail;
      if (!detail || event.defaultPrevented) return;
      event.preventDefault();
      setWaiting((list) => [...list, detail]);
      void FileViewer.load().then(
        () => live && setShown(true),
        () => undefined,
      );
    };
    window.addEventListener(VIEW_FILE_EVENT, onView);
    return () => {
      live = false;
      window.removeEventListener(VIEW_FILE_EVENT, onView);
    };
  }, [shown]);

  // Child effects run first: the viewer listens by now, so the waiting requests go to it.
  useEffect(() => {
    if (!shown || waiting.length === 0) return;
    for (const detail of waiting) window.dispatchEvent(new CustomEvent<ViewFileRequest>(VIEW_FILE_EVENT, { detail, cancelable: true }));
    setWaiting([]);
  }, [shown, waiting]);

  return shown ? <FileViewer {...(onAddTask ? { onAddTask } : {})} /> : null;
}
