/**
 * The settings group "Zusammenfassung": whether long mails and long
 * conversations are summarised on opening. Stored at once, like every
 * choice of the AI section.
 */
import { t } from '../../core/i18n.ts';
import { setPref } from '../../core/prefs.ts';
import { Block, CheckRow, Note, onOff } from '../../ui/controls.tsx';

export function AutoSummarySetting({ on, onChange }: { on: boolean; onChange(on: boolean): void }) {
  return (
    <Block title={t('Zusammenfassung')}>
      <CheckRow
        label={t('Lange Mails automatisch zusammenfassen')}
        checked={on}
        onChange={(next) => {
          setPref('aiAutoSummary', onOff(next));
          onChange(next);
        }}
      />
      <Note>
        {on
          ? t('Beim Öffnen einer langen Mail (über 1.500 Zeichen) oder einer Unterhaltung ab 4 Mails geht der Text an den gewählten Anbieter. Verschlüsselte und signierte Mails, Entwürfe, Gesendetes und Werbung nie. Jede Zusammenfassung entsteht nur einmal und bleibt auf diesem Gerät gespeichert.')
          : t('Aus: Eine Mail geht nur an die KI, wenn Sie im Lesebereich auf „Zusammenfassen“ klicken.')}
      </Note>
    </Block>
  );
}
