/**
 * How an office address reaches the corvida pane: the window event
 * "quorvel:corvida-open" (fired by `openCorvidaOffice`, by links to the
 * office page and by other views) switches the main area to the pane, and
 * the address waits here until the pane takes it. Only addresses under the
 * configured office page are shown in the pane's frame; any other address,
 * and every address while no corvida key is stored, goes to the system
 * browser instead, so the frame never shows a page of another site.
 */
import { useEffect, useRef, useState } from 'react';
import { CORVIDA_OPEN_EVENT, corvidaConnected, corvidaOfficePage, isCorvidaOfficeUrl, openOutside } from '../../core/outsideLinks.ts';

export interface CorvidaRequest {
  address: string;
  /** Counts the requests, so that the same address asked for again still switches tabs. */
  round: number;
}

let pending: CorvidaRequest | null = null;
let rounds = 0;
const PANE_EVENT = 'quorvel:corvida-request';

/** Where an asked-for address goes: the pane (true) or the system browser (false). */
export function takeCorvidaAddress(detail: unknown): boolean {
  const address = typeof detail === 'string' && detail.trim() !== '' ? detail.trim() : corvidaOfficePage();
  if (!corvidaConnected() || !isCorvidaOfficeUrl(address)) {
    void openOutside(address);
    return false;
  }
  pending = { address, round: ++rounds };
  window.dispatchEvent(new Event(PANE_EVENT));
  return true;
}

/** The main screen's listener: an address for the pane switches the main area to it. */
export function useCorvidaOpen(showPane: () => void): void {
  const show = useRef(showPane);
  show.current = showPane;
  useEffect(() => {
    const open = (event: Event) => {
      if (takeCorvidaAddress((event as CustomEvent).detail)) show.current();
    };
    window.addEventListener(CORVIDA_OPEN_EVENT, open);
    return () => window.removeEventListener(CORVIDA_OPEN_EVENT, open);
  }, []);
}

/** The pane's side: the latest asked-for address (none when the pane was opened from the rail). */
export function useCorvidaRequest(): CorvidaRequest | null {
  const [request, setRequest] = useState<CorvidaRequest | null>(pending);
  useEffect(() => {
    const take = () => setRequest(pending);
    take();
    window.addEventListener(PANE_EVENT, take);
    return () => window.removeEventListener(PANE_EVENT, take);
  }, []);
  return request;
}

/** Forgets the address once the pane has shown it, so a later visit from the rail starts at the tasks. */
export function clearCorvidaRequest(): void {
  pending = null;
}
