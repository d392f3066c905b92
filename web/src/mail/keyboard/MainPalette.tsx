/**
 * The main screen's command palette (Ctrl+K) with all its entries: the
 * screen's own commands, every settings place and every help article. The
 * entries read the settings index and the help texts, so the palette is a
 * chunk of its own that the keyboard hook loads when it first opens (and
 * the prefetch earlier, in idle time).
 */
import { CommandPalette } from '../../keyboard/CommandPalette.tsx';
import { mainPaletteCommands, type PaletteHost } from './paletteCommands.ts';

export interface MainPaletteProps {
  host: PaletteHost;
  onClose(): void;
}

export function MainPalette({ host, onClose }: MainPaletteProps) {
  return <CommandPalette commands={mainPaletteCommands(host)} onClose={onClose} />;
}
