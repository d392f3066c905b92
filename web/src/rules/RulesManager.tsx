/**
 * The list of an account's mail rules (`RulesSection`, also shown in the
 * settings) and the dialog around it (`RulesManager`) with the sweep rules,
 * and the export and import of rules. Import asks once with a report of
 * what will be taken over, skipped or cannot be carried over; rules whose
 * name exists already are skipped, so importing the same file twice adds
 * nothing.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { ask } from '../ui/dialogs.tsx';
import { Modal } from '../ui/Modal.tsx';
import './rules.css';
import { errorMessage, t } from '../core/i18n.ts';
import { saveFile } from '../files/files.ts';
import type { Services } from '../services/contracts.ts';
import type { MailRule } from '../store/rules.ts';
import type { MailFolder } from '../store/types.ts';
import { ruleSummaryText } from './ruleLogic.ts';
import { StatusLines } from './StatusLines.tsx';
import { SweepRulesSection } from './SweepRulesSection.tsx';
import { AiLabelsSection } from '../ai/AiLabelsSection.tsx';
import { openAiSettings } from '../ai/providers.ts';
import { exportRules, exportText, matchImportedRules, parseRulesFile, rulesFileName, TEXT_UNKNOWN_FORMAT } from './transfer.ts';

function withoutIdentity(rule: MailRule): Partial<MailRule> {
  const { id: _id, location: _location, partial: _partial, ...fields } = rule;
  return fields;
}

export function RulesSection({ services, onNew, reloadKey }: { services: Services; onNew?: () => void; reloadKey?: number }) {
  const { engine, db, account } = services;
  const [rules, setRules] = useState<MailRule[] | undefined>(undefined);
  const [folders, setFolders] = useState<MailFolder[]>([]);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState<{ text: string; undo?: Partial<MailRule> } | null>(null);
  const reload = useCallback(async () => {
    try {
      setFolders(await db.getFolders());
      setRules(await engine.rules.listRules(account.id));
    } catch (err) {
      setError(errorMessage(err));
      setRules([]);
    }
  }, [engine, db, account.id]);
  useEffect(() => void reload(), [reload, reloadKey]);

  const remove = async (rule: MailRule) => {
    setError('');
    if (rule.partial) {
      const sure = await ask({
        message: t('Regel „{name}“ hat weitere Einstellungen aus dem Postfach und lässt sich nach dem Löschen nicht wiederherstellen. Trotzdem löschen?', { name: rule.name }),
        confirmLabel: t('Regel löschen'),
        danger: true,
      });
      if (!sure) return;
    }
    try {
      await engine.rules.deleteRule(account.id, rule);
      setNotice(rule.partial ? null : { text: t('Regel „{name}“ gelöscht.', { name: rule.name }), undo: withoutIdentity(rule) });
    } catch (err) {
      setError(errorMessage(err));
    }
    await reload();
  };
  const undo = async (fields: Partial<MailRule>) => {
    setNotice(null);
    try {
      await engine.rules.createRule(account.id, fields);
    } catch (err) {
      setError(errorMessage(err));
    }
    await reload();
  };

  return (
    <section className="rules-section" aria-label={t('Regeln')}>
      <h3>{t('Regeln')}</h3>
      {rules === undefined ? (
        <p>{t('Wird geladen …')}</p>
      ) : rules.length === 0 ? (
        <p>{t('Noch keine Regeln. Eine Mail auswählen und „Regel erstellen“ wählen.')}</p>
      ) : (
        <ul className="rules-list">
          {rules.map((rule) => (
            <li key={rule.location + ':' + rule.id}>
              <strong>{rule.name}</strong> <span className="rule-summary">{ruleSummaryText(rule, folders)}</span>{' '}
              <button type="button" title={t('Regel löschen – lässt sich gleich danach rückgängig machen')} onClick={() => void remove(rule)}>
                {t('Löschen')}
              </button>
            </li>
          ))}
        </ul>
      )}
      <StatusLines notice={notice?.text} onUndo={notice?.undo ? () => void undo(notice.undo!) : undefined} error={error} />
      {onNew && (
        <button type="button" onClick={onNew}>
          {'+ ' + t('Neue Regel')}
        </button>
      )}
    </section>
  );
}

export interface RulesManagerProps {
  services: Services;
  onClose: () => void;
  onNew?: () => void;
  onNotice?: (text: string) => void;
}

export function RulesManager({ services, onClose, onNew, onNotice }: RulesManagerProps) {
  const { engine, db, account } = services;
  const [report, setReport] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const [reloadKey, setReloadKey] = useState(0);
  const fileInput = useRef<HTMLInputElement>(null);
  const notice = onNotice ?? (() => undefined);

  const doExport = async () => {
    try {
      const rules = await engine.rules.listRules(account.id);
      const file = exportRules(rules, await db.getFolders(), new Date());
      await saveFile(rulesFileName(new Date()), 'application/json', new TextEncoder().encode(exportText(file)));
      notice(t('{n} Regeln exportiert', { n: file.rules.length }));
    } catch (err) {
      notice(errorMessage(err));
    }
  };

  const doImport = async (text: string) => {
    setBusy(true);
    try {
      const parsed = parseRulesFile(text);
      const { drafts, missingFolder } = matchImportedRules(parsed.rules, await db.getFolders(), account.id);
      const existing = new Set((await engine.rules.listRules(account.id)).map((r) => r.name.toLowerCase()));
      const fresh = drafts.filter((d) => !existing.has((d.name ?? '').toLowerCase()));
      const known = drafts.length - fresh.length;
      const further: string[] = [];
      if (known > 0) further.push(t('{n} gibt es schon (gleicher Name) – übersprungen.', { n: known }));
      if (missingFolder.length > 0) further.push(t('Ordner fehlt im Postfach: {list}', { list: missingFolder.join(', ') }));
      if (parsed.skipped.length > 0) further.push(t('Nicht übertragbar (andere Aktion oder Bedingung): {list}', { list: parsed.skipped.join(', ') }));
      const lines = [t('{n} Regeln werden übernommen.', { n: fresh.length }), ...further];
      if (fresh.length === 0) {
        setReport(lines);
        return;
      }
      const sure = await ask({ title: t('Regeln übernehmen'), message: [...lines, '', t('Jetzt übernehmen?')].join('\n'), confirmLabel: t('Übernehmen') });
      if (!sure) return;
      let made = 0;
      const failures: string[] = [];
      for (const draft of fresh) {
        try {
          await engine.rules.createRule(account.id, draft);
          made++;
        } catch (err) {
          failures.push(`${draft.name ?? ''}: ${errorMessage(err)}`);
        }
      }
      setReport([t('{n} Regeln übernommen.', { n: made }), ...further, ...failures]);
      setReloadKey((k) => k + 1);
    } catch (err) {
      setReport([err instanceof Error && err.message === TEXT_UNKNOWN_FORMAT ? t('Diese Datei enthält keine Regeln, die Quorvel.app lesen kann.') : errorMessage(err)]);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal title={t('Regeln verwalten')} onClose={onClose} wide className="rules-manager">
      <RulesSection services={services} reloadKey={reloadKey} {...(onNew ? { onNew } : {})} />
      <SweepRulesSection services={services} />
      <AiLabelsSection services={services} onOpenAiSettings={openAiSettings} />
      {report.length > 0 && (
        <div className="rules-report" role="status">
          {report.map((line, i) => (
            <p key={i}>{line}</p>
          ))}
        </div>
      )}
      <input
        ref={fileInput}
        type="file"
        hidden
        accept=".json,.dat,application/json,text/plain"
        data-testid="rules-import-file"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) void file.text().then(doImport, (err: unknown) => setReport([errorMessage(err)]));
        }}
      />
      <div className="dialog-buttons">
        <button type="button" onClick={() => void doExport()}>
          {t('Exportieren') + ' ↓'}
        </button>
        <button type="button" disabled={busy} title={t('quorvel-Datei oder Filterdatei (msgFilterRules.dat)')} onClick={() => fileInput.current?.click()}>
          {busy ? t('Wird übernommen …') : t('Importieren …') + ' ↑'}
        </button>
        <button type="button" onClick={onClose}>
          {t('Schließen')}
        </button>
      </div>
    </Modal>
  );
}
