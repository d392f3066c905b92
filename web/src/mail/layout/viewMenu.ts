/**
 * The command bar's "Ansicht" menu: reading pane position, row density,
 * preview, sender pictures and conversations, each choice merged into the
 * stored view settings at once. Ticks mark what is active.
 */
import { t } from '../../core/i18n.ts';
import type { MenuButtonItem } from '../../keyboard/pickers.tsx';
import { writeMailViewSettings, type MailViewSettings } from '../viewSettings.ts';

export const VIEW_MENU_TITLE = 'Lesebereich, Zeilenhöhe, Vorschau und Bilder einstellen';

export function viewMenuItems(settings: MailViewSettings, write: (change: Partial<MailViewSettings>) => void = writeMailViewSettings): MenuButtonItem[] {
  const item = (label: string, tick: boolean, change: Partial<MailViewSettings>, extra: Partial<MenuButtonItem> = {}): MenuButtonItem => ({
    label: t(label),
    tick,
    onSelect: () => write(change),
    ...extra,
  });
  return [
    item('Lesebereich rechts', settings.reading === 'right', { reading: 'right' }),
    item('Lesebereich unten', settings.reading === 'bottom', { reading: 'bottom' }),
    item('Lesebereich aus (Mail öffnet ganzflächig)', settings.reading === 'off', { reading: 'off' }),
    item('Zeilen: kompakt', settings.density === 'compact', { density: 'compact' }, { hint: t('Eine Zeile je Mail – ab 600 px Listenbreite'), separatorBefore: true }),
    item('Zeilen: normal', settings.density === 'comfortable', { density: 'comfortable' }, { hint: t('Absender, Betreff und Vorschau') }),
    item('Zeilen: groß', settings.density === 'large', { density: 'large' }, { hint: t('Größere Schrift, zwei Zeilen Vorschau') }),
    item('Vorschautext anzeigen', settings.preview, { preview: !settings.preview }, { separatorBefore: true }),
    item('Absenderbilder anzeigen', settings.avatars, { avatars: !settings.avatars }),
    item('Als Unterhaltungen gruppieren', settings.conversations, { conversations: !settings.conversations }),
  ];
}
