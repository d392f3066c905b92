/**
 * The settings list of muted conversations: newest first, a filter once
 * there are more than five, the first 20 until "Alle {n} anzeigen", and
 * "Aufheben" per entry, written at once through the muted-thread store
 * (which also schedules the settings sync). It follows the store's events,
 * so a mute in the reader or from another device shows here directly.
 */
import { useState } from 'react';
import { t, uiLocale } from '../core/i18n.ts';
import { useMutedThreads } from '../mail/useMutedThreads.ts';
import { mutedThreadList, readMutedMap, unmuteEntry } from '../store/muted.ts';
import type { MutedThreadStore } from '../store/types.ts';
import { Block, Note } from '../ui/controls.tsx';

const FIRST = 20;

function dateText(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? '' : date.toLocaleDateString(uiLocale, { dateStyle: 'medium' });
}

export function MutedConversations({ store }: { store: MutedThreadStore }) {
  const map = useMutedThreads();
  const [filter, setFilter] = useState('');
  const [all, setAll] = useState(false);
  const entries = mutedThreadList(map);
  const needle = filter.trim().toLowerCase();
  const matching = needle === '' ? entries : entries.filter((e) => e.subject.toLowerCase().includes(needle));
  const shown = all ? matching : matching.slice(0, FIRST);
  const unmute = (key: string) => store.save(unmuteEntry(readMutedMap(store.load()), key, new Date().toISOString()));
  return (
    <Block title={t('Stummgeschaltet')}>
      <Note>
        {t(
          'Neue Antworten in stummgeschalteten Unterhaltungen landen direkt im Archiv und gelten als gelesen – außer Sie stehen neu unter „An“, werden mit @Name erwähnt oder der Absender ist als wichtig markiert.',
        )}
      </Note>
      {entries.length === 0 ? (
        <p className="settings-empty">{t('Keine Unterhaltung stummgeschaltet. Stummschalten über das Kontextmenü einer Mail oder im Lesebereich.')}</p>
      ) : (
        <>
          {entries.length > 5 && (
            <input type="search" aria-label={t('Filtern')} placeholder={t('Betreff')} value={filter} onChange={(event) => setFilter(event.target.value)} />
          )}
          {matching.length === 0 && <p className="settings-empty">{t('Keine Treffer.')}</p>}
          <ul className="settings-muted-list">
            {shown.map((entry) => (
              <li key={entry.key}>
                <span aria-hidden="true">🔕 </span>
                <span className="settings-muted-subject">{entry.subject || t('(kein Betreff)')}</span> <span className="settings-hint">{dateText(entry.at)}</span>{' '}
                <button type="button" onClick={() => unmute(entry.key)}>
                  {t('Aufheben')}
                </button>
              </li>
            ))}
          </ul>
          {!all && matching.length > FIRST && (
            <button type="button" onClick={() => setAll(true)}>
              {t('Alle {n} anzeigen', { n: matching.length })}
            </button>
          )}
        </>
      )}
    </Block>
  );
}
