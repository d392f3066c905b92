/**
 * The search box at the top of the settings dialog. It searches the settings
 * index, opens a hit (switching the section and revealing its block with
 * focus), takes the dialog's opening target and every target that arrives
 * while the dialog is open, and notes a block that is not shown for this
 * mailbox. Revealing waits for the section's render: the wanted block is kept
 * in state and revealed by an effect once the section shows.
 */
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { modKeyLabel } from '../core/accounts.ts';
import { t } from '../core/i18n.ts';
import {
  findSettingElement,
  isCoarsePointer,
  OPEN_SETTINGS_EVENT,
  revealSetting,
  searchSettings,
  SETTINGS_QUICK_PICKS,
  SETTINGS_SECTIONS,
  settingById,
  splitHighlight,
  takeSettingsTarget,
  type SettingsHit,
  type SettingsItem,
  type SettingsSection,
  type SettingsTarget,
} from '../core/settingsIndex.ts';

export const MAX_HITS = 12;

export interface SettingsSearchProps {
  section: SettingsSection;
  sections: readonly SettingsSection[];
  /** Whether this account's dialog shows the item's block; the search offers nothing else. */
  shown?: (item: SettingsItem) => boolean;
  onSection(section: SettingsSection): void;
  /** The target the dialog opened with. */
  initialTarget?: SettingsTarget | null;
  /** The dialog's content pane, where blocks are revealed. */
  content: RefObject<HTMLElement | null>;
  inputRef?: RefObject<HTMLInputElement | null>;
}

function Highlight({ text, query }: { text: string; query: string }) {
  return (
    <>
      {splitHighlight(text, query).map((run, index) => (run.match ? <mark key={index}>{run.text}</mark> : <span key={index}>{run.text}</span>))}
    </>
  );
}

interface Reveal {
  item: SettingsItem;
  focus: boolean;
  serial: number;
}

export function SettingsSearch({ section, sections, shown, onSection, initialTarget, content, inputRef }: SettingsSearchProps) {
  const ownInput = useRef<HTMLInputElement>(null);
  const input = inputRef ?? ownInput;
  const listId = useId();
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [status, setStatus] = useState('');
  const [missing, setMissing] = useState<SettingsItem | null>(null);
  const [reveal, setReveal] = useState<Reveal | null>(null);
  const serial = useRef(0);
  const available = useMemo(() => new Set(sections), [sections]);
  const isAvailable = (item: SettingsItem) => available.has(item.section) && (shown?.(item) ?? true);

  // 64 items: searched again at each render, so a block that shows or goes is followed at once.
  const hits: SettingsHit[] = query.trim() === '' ? [] : searchSettings(query, { translate: t, available: isAvailable, limit: MAX_HITS });

  const goTo = (target: SettingsTarget | null, focus: boolean) => {
    if (!target) return;
    onSection(target.section);
    const item = target.id ? settingById(target.id) : undefined;
    setMissing(null);
    if (!item || !available.has(item.section)) return;
    // A block this mailbox does not show is named at once (a link may ask for it).
    if (shown && !shown(item)) setMissing(item);
    else setReveal({ item, focus, serial: ++serial.current });
  };

  // Opening: the dialog's target, else the search field gets the focus.
  useEffect(() => {
    if (initialTarget?.id) goTo(initialTarget, true);
    else if (!isCoarsePointer()) input.current?.focus({ preventScroll: true });
  }, []); // once, when the dialog opens

  // A target that arrives while the dialog is open.
  useEffect(() => {
    const onTarget = () => goTo(takeSettingsTarget(), true);
    window.addEventListener(OPEN_SETTINGS_EVENT, onTarget);
    return () => window.removeEventListener(OPEN_SETTINGS_EVENT, onTarget);
  });

  useEffect(() => {
    if (!reveal || reveal.item.section !== section || !content.current) return;
    const wanted = reveal;
    // The dialog's foot ("Abmelden") holds a block of the index too.
    const foot = content.current.parentElement?.querySelector<HTMLElement>('.settings-foot');
    const where = foot && findSettingElement(foot, wanted.item) ? foot : content.current;
    revealSetting(where, wanted.item, wanted.focus, () => {
      if (serial.current === wanted.serial) setMissing(wanted.item);
    });
  }, [reveal, section, content]);

  const open = (item: SettingsItem) => {
    setQuery('');
    setActive(0);
    setStatus(t('{section} › {name}', { section: t(SETTINGS_SECTIONS[item.section]), name: t(item.label) }));
    goTo({ section: item.section, id: item.id }, true);
  };

  const change = (value: string) => {
    setQuery(value);
    setActive(0);
    if (value.trim() === '') return setStatus('');
    const n = searchSettings(value, { translate: t, available: isAvailable, limit: MAX_HITS }).length;
    setStatus(n === 0 ? '' : n === 1 ? t('1 Einstellung gefunden') : t('{n} Einstellungen gefunden', { n }));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown' && hits.length > 0) {
      event.preventDefault();
      setActive((index) => (index + 1) % hits.length);
    } else if (event.key === 'ArrowUp' && hits.length > 0) {
      event.preventDefault();
      setActive((index) => (index - 1 + hits.length) % hits.length);
    } else if (event.key === 'Enter') {
      // Enter never submits the dialog's form from here.
      event.preventDefault();
      const hit = hits[active];
      if (hit) open(hit.entry);
    } else if (event.key === 'Escape' && query !== '') {
      event.preventDefault();
      event.stopPropagation();
      change('');
    }
  };

  const trimmed = query.trim();
  const optionId = (index: number) => `${listId}-${index}`;
  return (
    <div className="settings-search">
      <div className="settings-search-box">
        <input
          ref={input}
          type="search"
          role="combobox"
          aria-label={t('Einstellungen durchsuchen')}
          aria-expanded={hits.length > 0}
          aria-controls={listId}
          aria-autocomplete="list"
          {...(hits.length > 0 ? { 'aria-activedescendant': optionId(active) } : {})}
          placeholder={t('Einstellungen durchsuchen, z. B. „Urlaub“ oder „Signatur“')}
          value={query}
          onChange={(event) => change(event.target.value)}
          onKeyDown={onKeyDown}
        />
        {query === '' && (
          <kbd className="settings-search-key" aria-hidden="true">
            /
          </kbd>
        )}
      </div>
      {hits.length > 0 && (
        <ul className="settings-search-hits" role="listbox" id={listId} aria-label={t('Gefundene Einstellungen')}>
          {hits.map((hit, index) => (
            <li
              key={hit.entry.id}
              id={optionId(index)}
              role="option"
              aria-selected={index === active}
              className={index === active ? 'active' : undefined}
              onMouseDown={(event) => event.preventDefault()}
              onMouseEnter={() => setActive(index)}
              onClick={() => open(hit.entry)}
            >
              <span className="settings-hit-label">
                <Highlight text={t(hit.entry.label)} query={query} />
              </span>
              <span className="settings-hit-path">
                {t(SETTINGS_SECTIONS[hit.entry.section])}
                {hit.via === 'synonym' && hit.synonym ? ' · ' + t('passt zu „{word}“', { word: hit.synonym }) : ''}
              </span>
              <span className="settings-hit-description">
                <Highlight text={t(hit.entry.description)} query={query} />
              </span>
            </li>
          ))}
        </ul>
      )}
      {trimmed !== '' && hits.length === 0 && (
        <div className="settings-search-empty">
          <p>{t('Keine Einstellung zu „{query}“ gefunden.', { query: trimmed })}</p>
          <p className="settings-hint">
            {t(
              'Versuchen Sie ein anderes Wort – die Suche kennt auch Alltagswörter wie „Urlaub“, „Unterschrift“ oder „dunkel“. Befehle und Mails finden Sie mit {key}.',
              { key: modKeyLabel() + '+K' },
            )}
          </p>
          <div className="settings-chips">
            <span>{t('Häufig gesucht:')}</span>
            {SETTINGS_QUICK_PICKS.map((id) => settingById(id))
              .filter((item): item is SettingsItem => item !== undefined && isAvailable(item))
              .map((item) => (
                <button key={item.id} type="button" className="settings-chip" onClick={() => open(item)}>
                  {t(item.label)}
                </button>
              ))}
          </div>
        </div>
      )}
      <div className="visually-hidden" role="status" aria-live="polite">
        {status}
      </div>
      {/* The note on a missing block belongs to that block's section. */}
      {missing && missing.section === section && (
        <div className="settings-missing" role="note">
          <span>{t('„{name}“ ist für dieses Postfach nicht verfügbar.', { name: t(missing.label) })}</span>
          <button type="button" className="settings-missing-close" aria-label={t('Hinweis schließen')} onClick={() => setMissing(null)}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
