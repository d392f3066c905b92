/**
 * The help panel "Hilfe und Tastenkürzel": the help articles and the
 * "Wo finde ich …?" table, both searched with everyday words. It is opened
 * only by the guide host and hands every action back to it (opening a wizard,
 * the shortcut overview or a settings place), so the panel stays a view
 * without knowledge of the dialogs around it.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { Modal } from '../ui/Modal.tsx';
import { shortcutLabel } from '../core/accounts.ts';
import { t } from '../core/i18n.ts';
import { isCoarsePointer } from '../core/settingsIndex.ts';
import { HELP_ARTICLES, SWITCH_ENTRIES, type GuideActionKind, type HelpArticle, type SwitchEntry } from './content.ts';
import { searchHelp, searchSwitch, switchTarget } from './search.ts';
import './help.css';

export type HelpActionKind = GuideActionKind | 'palette';

export interface HelpPanelProps {
  initialArticle?: string;
  onClose: () => void;
  onAction: (kind: HelpActionKind) => void;
  onOpenSetting: (target: string) => void;
}

/** Shortcut texts on the platform's keys. */
export const platformKeys = (text: string): string => shortcutLabel(text);

function fillFilters(text: string): string {
  return text.replace('{filter1}', t('Relevant')).replace('{filter2}', t('Sonstige'));
}

export function HelpPanel({ initialArticle, onClose, onAction, onOpenSetting }: HelpPanelProps) {
  const start = initialArticle === undefined ? null : switchTarget(initialArticle, SWITCH_ENTRIES);
  const [mode, setMode] = useState<'help' | 'switch'>(start ? 'switch' : 'help');
  const [query, setQuery] = useState('');
  const [open, setOpen] = useState<string | null>(start ? null : initialArticle ?? null);
  const highlight = start?.entry?.id;
  const searchRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (initialArticle === undefined && !isCoarsePointer()) searchRef.current?.focus();
    const id = highlight ? 'hilfe-umstieg-' + highlight : !start && initialArticle ? 'hilfe-' + initialArticle : null;
    if (id) listRef.current?.querySelector(`[id="${id}"]`)?.scrollIntoView?.({ block: 'nearest' });
  }, []);

  const articles = useMemo(() => searchHelp(query, HELP_ARTICLES, t), [query]);
  const entries = useMemo(() => searchSwitch(query, SWITCH_ENTRIES, t), [query]);
  const expanded = query.trim() !== '' && articles.length === 1 ? articles[0].id : open;

  const go = (entry: SwitchEntry) => {
    const target = entry.go;
    if (!target) return;
    if (target.kind === 'setting') onOpenSetting(target.id);
    else if (target.kind === 'action') onAction(target.id as HelpActionKind);
    else {
      setMode('help');
      setQuery('');
      setOpen(target.id);
    }
  };

  const switchRows = (list: readonly SwitchEntry[]) => (
    <table className="help-switch">
      <thead><tr><th>{t('Im Microsoft-Mailprogramm')}</th><th>{t('Hier')}</th><th /></tr></thead>
      <tbody>
        {list.map((entry) => (
          <tr key={entry.id} id={'hilfe-umstieg-' + entry.id} className={entry.id === highlight ? 'help-highlight' : undefined}
            aria-current={entry.id === highlight ? 'true' : undefined}>
            <td>{platformKeys(t(entry.theirs))}</td>
            <td><strong>{platformKeys(t(entry.ours))}</strong><br /><span className="help-where">{platformKeys(fillFilters(t(entry.where)))}</span></td>
            <td>{entry.go && <button type="button" onClick={() => go(entry)}>{t('Hinführen')}</button>}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );

  const article = (a: HelpArticle) => (
    <li key={a.id} id={'hilfe-' + a.id}>
      <button type="button" className="help-title" aria-expanded={expanded === a.id}
        onClick={() => setOpen((o) => (o === a.id ? null : a.id))}>{t(a.title)}</button>
      {expanded === a.id && (
        <div className="help-body">
          <ol>{a.steps.map((step) => <li key={step}>{platformKeys(t(step))}</li>)}</ol>
          <div className="help-actions">
            {a.action && <button type="button" onClick={() => onAction(a.action!.kind)}>{t(a.action.label)}</button>}
            {a.setting && <button type="button" onClick={() => onOpenSetting(a.setting!)}>{t('In den Einstellungen öffnen')}</button>}
          </div>
        </div>
      )}
    </li>
  );

  const count = mode === 'help' ? articles.length : entries.length;
  return (
    <Modal title={t('Hilfe und Tastenkürzel')} onClose={onClose} wide className="help-panel">
      <div className="help-quick">
        <button type="button" aria-pressed={mode === 'switch'} onClick={() => setMode((m) => (m === 'help' ? 'switch' : 'help'))}>{t('Wo finde ich …?')}</button>
        <button type="button" onClick={() => onAction('shortcuts')}>{t('Alle Tastenkürzel')}</button>
        <button type="button" onClick={() => onAction('palette')}>{platformKeys(t('Befehle (Strg+K)'))}</button>
        <button type="button" onClick={() => onAction('whatsNew')}>{t('Was ist neu')}</button>
        <button type="button" onClick={() => onAction('migration')}>{t('Umzug')}</button>
        <button type="button" onClick={() => onAction('euMove')}>{t('Zu einem EU-Anbieter')}</button>
      </div>
      <input ref={searchRef} type="search" className="help-search" value={query} onChange={(e) => setQuery(e.target.value)}
        aria-label={t('Hilfe durchsuchen')}
        placeholder={mode === 'help' ? t('Hilfe durchsuchen, z. B. „Signatur“ oder „Urlaub“') : t('Gewohnten Begriff eingeben, z. B. „QuickSteps“ oder „Regeln“')} />
      <p className="help-status" role="status" aria-live="polite">
        {mode === 'help' ? t('{n} Artikel gefunden', { n: String(count) }) : t('{n} Einträge gefunden', { n: String(count) })}
      </p>
      <div ref={listRef} className="help-content">
        {mode === 'help' ? (
          <>
            {articles.length === 0
              ? <p>{platformKeys(t('Nichts gefunden. Versuchen Sie ein anderes Wort – oder Strg+K für alle Befehle und Einstellungen.'))}</p>
              : <ul className="help-articles">{articles.map(article)}</ul>}
            {query.trim() !== '' && entries.length > 0 && (
              <section>
                <h3>{t('Wo finde ich …? (gewohnt aus dem Microsoft-Mailprogramm)')}</h3>
                {switchRows(entries.slice(0, 4))}
              </section>
            )}
          </>
        ) : (
          <>
            <p>{t('Umstieg aus dem Microsoft-Mailprogramm: links der gewohnte Name, rechts wo es hier liegt. Ihr Postfach bleibt dasselbe – Sie können beide Programme parallel nutzen.')}</p>
            {switchRows(entries)}
          </>
        )}
      </div>
    </Modal>
  );
}
