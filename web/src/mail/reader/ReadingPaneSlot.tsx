/**
 * The reading pane's place on the main screen. The reader with its renderer,
 * sanitiser and notices is a chunk of its own that loads in idle time after
 * the first screen (first in the prefetch: it is what the user opens next);
 * until then no message shows the light empty state, and a message chosen
 * before the chunk is there shows the pane's busy state while it loads. Once
 * loaded the reader stays mounted across selections, as it always was.
 */
import { lazyView } from '../../ui/lazyView.tsx';
import { BusyReadingPane, EmptyReadingPane } from './paneStates.tsx';
import type { ReadingPaneProps } from './ReadingPane.tsx';

const Reader = lazyView<ReadingPaneProps>(() => import('./ReadingPane.tsx'), 'ReadingPane', { fallback: <BusyReadingPane />, first: true });

export function ReadingPaneSlot(props: ReadingPaneProps) {
  if (!props.messageId && !Reader.loaded()) return <EmptyReadingPane />;
  return <Reader {...props} />;
}
