/**
 * The editor "Posteingangsbereiche": every section with ↑ / ↓, its name, its
 * filter (marked when it does not compile), "Anzeigen" and delete with an
 * inline undo; the built-in suggestions not used yet, and the form for a new
 * section. Every change goes to the caller at once, which stores it and
 * fires "quorvel:inbox-sections"; the editor keeps no copy of its own.
 */
import { useId, useState } from 'react';
import { compileViewQuery } from '../../classification/viewQuery.ts';
import { Modal } from '../../ui/Modal.tsx';
import { t } from '../../core/i18n.ts';
import { inputExamples } from '../../core/inputExamples.ts';
import { BUILTIN_SECTIONS, MAX_SECTION_NAME, moveSection, updateSection, type InboxSection } from './sections.ts';

export const INVALID_FILTER = 'Filter nicht erkannt – Beispiele stehen unten unter „Neuer Bereich“.';

export interface SectionsEditorProps {
  sections: readonly InboxSection[];
  onChange(list: InboxSection[]): void;
  /** Adds a section (or shows the one with the same filter) and selects it. */
  onAdd(name: string, query: string): void;
  /** Saved views that can become a section. */
  savedViews?: readonly { name: string; query: string }[];
  onClose(): void;
}

function valid(query: string): boolean {
  return query.trim() !== '' && compileViewQuery(query) !== undefined;
}

function helpTexts(): { example: string; help: string } {
  const examples = inputExamples();
  const example = examples.section;
  const help = t('Wie in der Suche: {filter}. Zusätzlich: {zusatz}. „{oder}“ verbindet Alternativen, „-“ verneint (z. B. {nicht}).', {
    filter: examples.sectionFilters,
    zusatz: examples.sectionExtra,
    oder: examples.sectionOr,
    nicht: examples.sectionNot,
  });
  return { example, help };
}

function SectionRow(props: {
  section: InboxSection;
  first: boolean;
  last: boolean;
  onMove(step: -1 | 1): void;
  onUpdate(change: { name?: string; query?: string; hidden?: boolean }): void;
  onDelete(): void;
}) {
  const { section } = props;
  // The filter is edited as typed; it is stored only while it compiles.
  const [query, setQuery] = useState(section.query);
  const [name, setName] = useState(section.name);
  const ok = valid(query);
  const errorId = useId();
  return (
    <li className="sections-editor-row">
      <button type="button" disabled={props.first} aria-label={t('Nach oben: {name}', { name: section.name })} onClick={() => props.onMove(-1)}>
        ↑
      </button>
      <button type="button" disabled={props.last} aria-label={t('Nach unten: {name}', { name: section.name })} onClick={() => props.onMove(1)}>
        ↓
      </button>
      <input
        aria-label={t('Name')}
        value={name}
        maxLength={MAX_SECTION_NAME}
        onChange={(event) => {
          setName(event.target.value);
          props.onUpdate({ name: event.target.value });
        }}
      />
      <input
        aria-label={t('Filter')}
        value={query}
        aria-invalid={!ok}
        {...(!ok ? { 'aria-describedby': errorId } : {})}
        onChange={(event) => {
          setQuery(event.target.value);
          if (valid(event.target.value)) props.onUpdate({ query: event.target.value.trim() });
        }}
      />
      <label>
        <input type="checkbox" checked={!section.hidden} onChange={(event) => props.onUpdate({ hidden: !event.target.checked })} /> {t('Anzeigen')}
      </label>
      <button type="button" aria-label={t('Bereich löschen')} title={t('Bereich löschen')} onClick={props.onDelete}>
        ✕
      </button>
      {!ok && (
        <span id={errorId} className="sections-editor-error" role="alert">
          {t(INVALID_FILTER)}
        </span>
      )}
    </li>
  );
}

export function SectionsEditor(props: SectionsEditorProps) {
  const { sections } = props;
  const [removed, setRemoved] = useState<{ section: InboxSection; index: number } | null>(null);
  const [name, setName] = useState('');
  const [query, setQuery] = useState('');
  const { example, help } = helpTexts();
  const used = new Set(sections.map((s) => s.query.trim().toLowerCase()));
  const suggestions = BUILTIN_SECTIONS.filter((s) => !used.has(s.query));
  const fromViews = (props.savedViews ?? []).filter((v) => v.query.trim() !== '' && !used.has(v.query.trim().toLowerCase()));
  const canAdd = valid(query);
  const add = () => {
    if (!canAdd) return;
    props.onAdd(name.trim().slice(0, MAX_SECTION_NAME), query.trim());
    setName('');
    setQuery('');
  };
  return (
    <Modal title={t('Posteingangsbereiche')} onClose={props.onClose} className="sections-editor" wide>
      <p className="sections-editor-intro">
        {t(
          'Jeder Bereich ist ein Filter und erscheint als Reiter über dem Posteingang. Eine Mail landet im ersten passenden Bereich (Reihenfolge von oben nach unten), alles Übrige unter „Andere“.',
        )}
      </p>
      {sections.length === 0 ? (
        <p>{t('Noch keine Bereiche.')}</p>
      ) : (
        <ul className="sections-editor-list">
          {sections.map((section, index) => (
            <SectionRow
              key={section.id}
              section={section}
              first={index === 0}
              last={index === sections.length - 1}
              onMove={(step) => props.onChange(moveSection(sections, section.id, index + step))}
              onUpdate={(change) => props.onChange(updateSection(sections, section.id, change))}
              onDelete={() => {
                setRemoved({ section, index });
                props.onChange(sections.filter((s) => s.id !== section.id));
              }}
            />
          ))}
        </ul>
      )}
      {removed && (
        <p className="sections-editor-removed" role="status">
          {t('„{name}“ gelöscht', { name: removed.section.name })}{' '}
          <button
            type="button"
            onClick={() => {
              const next = [...sections];
              next.splice(Math.min(removed.index, next.length), 0, removed.section);
              props.onChange(next);
              setRemoved(null);
            }}
          >
            {t('Rückgängig')}
          </button>
        </p>
      )}
      {suggestions.length > 0 && (
        <section aria-label={t('Vorschläge')}>
          <h3>{t('Vorschläge')}</h3>
          {suggestions.map((s) => (
            <button key={s.key} type="button" title={t(s.hint)} onClick={() => props.onAdd(t(s.name), s.query)}>
              {'+ ' + t(s.name)}
            </button>
          ))}
        </section>
      )}
      {fromViews.length > 0 && (
        <section aria-label={t('Aus gespeicherten Ansichten')}>
          <h3>{t('Aus gespeicherten Ansichten')}</h3>
          {fromViews.map((v) => (
            <button key={v.query} type="button" onClick={() => props.onAdd(v.name, v.query)}>
              {'+ ' + v.name}
            </button>
          ))}
        </section>
      )}
      <form
        className="sections-editor-new"
        aria-label={t('Neuer Bereich')}
        onSubmit={(event) => {
          event.preventDefault();
          add();
        }}
      >
        <h3>{t('Neuer Bereich')}</h3>
        <input aria-label={t('Name')} placeholder={t('z. B. Kunden')} value={name} maxLength={MAX_SECTION_NAME} onChange={(event) => setName(event.target.value)} />
        <input aria-label={t('Filter')} placeholder={t('z. B. {beispiel}', { beispiel: example })} value={query} onChange={(event) => setQuery(event.target.value)} />
        <p className="settings-hint">{help}</p>
        <div className="sections-editor-buttons">
          <button type="submit" disabled={!canAdd}>
            {t('Bereich anlegen')}
          </button>
          <button type="button" onClick={props.onClose}>
            {t('Fertig')}
          </button>
        </div>
      </form>
    </Modal>
  );
}
