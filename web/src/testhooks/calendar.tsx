/**
 * Test hook of the calendar: with sessionStorage "qvl-test-hooks" set to "1"
 * (end-to-end harness), main.tsx loads this module and it offers
 * window.__quorvelCalendar, which mounts the calendar view (loaded on demand,
 * as the main screen loads it) over the services of the demo mailbox or of
 * the signed-in main screen, in a layer above the page. A normal start never loads it.
 */
import { createRoot, type Root } from 'react-dom/client';
import { lazyView } from '../ui/lazyView.tsx';
import { activeServices } from '../mail/activeServices.ts';
import { buildServices } from '../services/buildServices.ts';
import type { CalendarViewProps } from '../calendar/CalendarView.tsx';

export interface CalendarTestHook {
  /** Over the demo mailbox, or with "active" over the signed-in main screen's services. */
  mount(over?: 'active'): void;
  unmount(): void;
  /** Notices the view showed, in order. */
  notices: string[];
}

declare global {
  interface Window {
    __quorvelCalendar?: CalendarTestHook;
  }
}

const CalendarView = lazyView<CalendarViewProps>(() => import('../calendar/CalendarView.tsx'), 'CalendarView');

export function installCalendarTestHooks(): void {
  let root: Root | undefined;
  const notices: string[] = [];
  window.__quorvelCalendar = {
    notices,
    mount(over) {
      let container = document.getElementById('calendar-test');
      if (!container) {
        container = document.createElement('div');
        container.id = 'calendar-test';
        container.style.cssText = 'position:fixed;inset:0;z-index:900;background:Canvas;';
        document.body.appendChild(container);
      }
      root?.unmount();
      const mounted = createRoot(container);
      root = mounted;
      const active = over === 'active' ? activeServices() : undefined;
      void (active ? Promise.resolve(active) : buildServices({ kind: 'demo' })).then((services) => {
        if (root === mounted) mounted.render(<CalendarView services={services} online onNotice={(text) => notices.push(text)} />);
      });
    },
    unmount() {
      root?.unmount();
      root = undefined;
      document.getElementById('calendar-test')?.remove();
    },
  };
}
