/**
 * Test hook of the AI tile: with sessionStorage "qvl-test-hooks" set to "1"
 * (end-to-end harness), main.tsx loads this module and it offers
 * window.__quorvelAiTile, which mounts the tile over the signed-in main
 * screen's services in a layer above the page, with the given mails as the
 * important unread ones, until the Today view hosts it. The mails the tile
 * opens are recorded. A normal start never loads it.
 */
import { createRoot, type Root } from 'react-dom/client';
import { AiTile } from '../ai/AiTile.tsx';
import { activeServices } from '../mail/activeServices.ts';

export interface AiTileTestHook {
  /** Mounts the tile; the important mails are the stored ones with these subjects. */
  mount(importantSubjects: string[], missedSince?: number): Promise<void>;
  unmount(): void;
  /** Subjects of the mails the tile opened, in order. */
  opened: string[];
}

declare global {
  interface Window {
    __quorvelAiTile?: AiTileTestHook;
  }
}

export function installAiTileTestHooks(): void {
  let root: Root | undefined;
  const opened: string[] = [];
  window.__quorvelAiTile = {
    opened,
    async mount(importantSubjects, missedSince = 0) {
      const services = activeServices();
      if (!services) throw new Error('no main screen');
      const all = await services.db.messages.toArray();
      const important = all.filter((m) => importantSubjects.includes(m.subject));
      let container = document.getElementById('ai-tile-test');
      if (!container) {
        container = document.createElement('div');
        container.id = 'ai-tile-test';
        container.style.cssText = 'position:fixed;inset:0;z-index:900;background:Canvas;overflow:auto;';
        document.body.appendChild(container);
      }
      root?.unmount();
      root = createRoot(container);
      root.render(<AiTile services={services} online importantMails={important} missedSince={missedSince} onOpenMessage={(m) => opened.push(m.subject)} />);
    },
    unmount() {
      root?.unmount();
      root = undefined;
      document.getElementById('ai-tile-test')?.remove();
    },
  };
}
