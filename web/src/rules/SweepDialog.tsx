/**
 * "Aufräumen" on a mail: move all, all but the newest, or the older mails of
 * its sender out of the mail's folder in one go, with progress, cancel and
 * one undo, and optionally keep doing so as a rule. Pinned, flagged and
 * snoozed mail is never touched. Closing the dialog while it runs aborts
 * between batches; what moved until then stays moved and can be undone.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useMemo, useRef, useState } from 'react';
import { Modal } from '../ui/Modal.tsx';
import './rules.css';
import { errorMessage, t } from '../core/i18n.ts';
import { recordValue } from '../core/valueCounters.ts';
import { folderPathLabel } from '../store/folderTree.ts';
import type { Services } from '../services/contracts.ts';
import type { UndoHandle } from '../store/connector.ts';
import { clampSweepDays, senderKey, sweepTargets, undoInBatches, type SweepAction, type SweepMode } from '../store/sweeps.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';
import { makeRecurringRule, moveInBatches, sweepNotice, type RuleMade } from './sweepRun.ts';

export interface SweepDialogProps {
  services: Services;
  message: MailMessage;
  onClose: () => void;
  onNotice: (text: string, undo?: () => void) => void;
  onSwept?: (ids: string[]) => void;
  onManageRules?: () => void;
}

const NOT_MOVE_TARGET = new Set(['drafts', 'sent', 'outbox', 'junk', 'trash', 'archive']);

export function SweepDialog({ services, message, onClose, onNotice, onSwept, onManageRules }: SweepDialogProps) {
  const { engine, db } = services;
  const key = senderKey(message.from);
  const address = (message.from?.address ?? '').trim();
  const name = (message.from?.name ?? '').trim();
  const shown = address || name || t('(unbekannt)');
  const folders = useLiveQuery(() => db.getFolders(), [db]);
  const messages = useLiveQuery(() => db.listMessages(message.folderId), [db, message.folderId]);
  const own = useMemo(() => (folders ?? []).filter((f) => f.accountId === message.accountId), [folders, message.accountId]);
  const current = own.find((f) => f.id === message.folderId);
  const archive = own.find((f) => f.role === 'archive' && f.id !== message.folderId);
  const trash = own.find((f) => f.role === 'trash' && f.id !== message.folderId);
  const moveTargets = useMemo(
    () =>
      own
        .filter((f) => !NOT_MOVE_TARGET.has(f.role) && f.id !== message.folderId)
        .map((f) => ({ folder: f, label: folderPathLabel(f, own) }))
        .sort((a, b) => a.label.localeCompare(b.label)),
    [own, message.folderId],
  );
  const inInbox = current?.role === 'inbox';
  const shared = services.sharedAccounts.find((a) => a.id === message.accountId);

  const [mode, setMode] = useState<SweepMode>('all');
  const [days, setDays] = useState(10);
  const [daysText, setDaysText] = useState('10');
  const [action, setAction] = useState<SweepAction>('archive');
  const [moveTo, setMoveTo] = useState('');
  const [recurring, setRecurring] = useState(false);
  const [running, setRunning] = useState<{ done: number; total: number } | null>(null);
  const [error, setError] = useState('');
  const abort = useRef<AbortController | null>(null);
  const chosenDefault = useRef(false);
  useEffect(() => {
    if (!folders || chosenDefault.current) return;
    chosenDefault.current = true;
    if (!archive) setAction(trash ? 'delete' : 'move');
  }, [folders, archive, trash]);
  useEffect(() => () => abort.current?.abort(), []);

  const now = useMemo(() => Date.now(), []);
  const plan = useMemo(() => (messages ? sweepTargets(messages, { sender: key, mode, days, now }) : undefined), [messages, key, mode, days, now]);
  const target: MailFolder | undefined = action === 'archive' ? archive : action === 'delete' ? trash : own.find((f) => f.id === moveTo);
  const count = plan?.targets.length ?? 0;
  const recurringOn = recurring && inInbox;
  const canRun = !running && plan !== undefined && target !== undefined && target.id !== message.folderId && (count > 0 || recurringOn);

  const buttonText = (() => {
    if (count === 0) return t('Regel anlegen');
    const verb = { archive: ['1 Mail archivieren', '{n} Mails archivieren'], delete: ['1 Mail löschen', '{n} Mails löschen'], move: ['1 Mail verschieben', '{n} Mails verschieben'] }[action];
    const text = count === 1 ? t(verb[0]!) : t(verb[1]!, { n: count });
    return recurringOn ? text + ' + ' + t('Regel') : text;
  })();

  const start = async () => {
    if (!plan || !target || !current) return;
    const controller = new AbortController();
    abort.current = controller;
    setRunning({ done: 0, total: count });
    setError('');
    const result = await moveInBatches(engine, plan.targets, current, target, { signal: controller.signal, onProgress: setRunning });
    let made: RuleMade;
    let ruleUndo: UndoHandle | undefined;
    if (recurringOn) {
      try {
        const rule = await makeRecurringRule(engine, { accountId: message.accountId, senderKey: key, ...(name ? { senderName: name } : {}), mode, days, action, target });
        made = rule.made;
        ruleUndo = rule.undo;
      } catch (err) {
        setError(errorMessage(err));
      }
    }
    const moved = result.undos.length;
    if (moved > 0) recordValue('swept', moved);
    const text = sweepNotice({ action, moved, sender: shown, folderName: folderPathLabel(target, own), aborted: result.aborted, done: result.done + result.failed, total: plan.targets.length, failed: result.failed, rule: made });
    const undos = result.undos;
    onNotice(
      text,
      moved > 0 || ruleUndo
        ? () =>
            void (async () => {
              await undoInBatches(undos);
              await ruleUndo?.undo();
            })()
        : undefined,
    );
    onSwept?.(result.movedIds.slice(0, moved));
    onClose();
  };

  const recurringLabel = mode === 'all' ? 'Künftige Mails ebenfalls' : mode === 'keepLatest' ? 'Immer nur die neueste behalten' : 'Auch künftig regelmäßig';
  const recurringNote =
    mode === 'all'
      ? engine.rules.rulesOnServer(message.accountId)
        ? 'Wird als Regel im Postfach gespeichert und wirkt auch, wenn Quorvel.app geschlossen ist.'
        : 'Quorvel.app wendet die Regel bei jedem Abgleich an, solange die App geöffnet ist (Desktop oder Browser).'
      : '„Nur die neueste“ und „älter als … Tage“ kann kein Postfach selbst ausführen. Quorvel.app erledigt das bei jedem Abgleich, solange die App geöffnet ist (Desktop oder Browser) – war sie geschlossen, holt sie es beim nächsten Start nach.';
  const folderName = current ? folderPathLabel(current, own) : '';
  const total = plan?.total ?? 0;

  return (
    <Modal title={t('Aufräumen')} onClose={onClose} className="sweep-dialog">
      <p className="sweep-head">
        <strong>{name || shown}</strong>
        {name && address ? ` <${address}>` : ''}
        <br />
        {plan === undefined
          ? t('Wird geladen …')
          : total === 1
            ? t('1 Mail von diesem Absender in „{folder}“', { folder: folderName })
            : t('{n} Mails von diesem Absender in „{folder}“', { n: total, folder: folderName })}
        {shared ? ' · ' + t('Postfach: {name}', { name: shared.displayName || shared.address }) : ''}
      </p>
      <fieldset>
        <legend>{t('Welche Mails?')}</legend>
        <label title={t('Alles von diesem Absender aus dem Ordner wegräumen')}>
          <input type="radio" name="sweep-mode" checked={mode === 'all'} onChange={() => setMode('all')} /> {t('Alle Mails von {sender}', { sender: shown })}
        </label>
        <label title={t('Die jüngste Mail bleibt, alle älteren gehen')}>
          <input type="radio" name="sweep-mode" checked={mode === 'keepLatest'} onChange={() => setMode('keepLatest')} /> {t('Nur die neueste behalten')}
        </label>
        <label title={t('Neuere Mails dieses Absenders bleiben')}>
          <input type="radio" name="sweep-mode" checked={mode === 'olderThan'} onChange={() => setMode('olderThan')} /> {t('Mails älter als')}{' '}
          <input
            type="number"
            min={1}
            max={3650}
            aria-label={t('Tage')}
            value={daysText}
            onChange={(e) => setDaysText(e.target.value)}
            onBlur={() => {
              const clamped = clampSweepDays(Number(daysText));
              setDays(clamped);
              setDaysText(String(clamped));
            }}
          />{' '}
          {t('Tage')}
        </label>
      </fieldset>
      <fieldset>
        <legend>{t('Was soll passieren?')}</legend>
        <label>
          <input type="radio" name="sweep-action" checked={action === 'archive'} disabled={!archive} onChange={() => setAction('archive')} /> {t('Archivieren')}
        </label>
        <label>
          <input type="radio" name="sweep-action" checked={action === 'delete'} disabled={!trash} onChange={() => setAction('delete')} /> {t('Löschen')}
        </label>
        <label>
          <input type="radio" name="sweep-action" checked={action === 'move'} onChange={() => setAction('move')} /> {t('Verschieben nach …')}
        </label>
        {action === 'move' && (
          <select aria-label={t('Zielordner')} value={moveTo} onChange={(e) => setMoveTo(e.target.value)}>
            <option value="">{t('Ordner wählen …')}</option>
            {moveTargets.map(({ folder, label }) => (
              <option key={folder.id} value={folder.id}>
                {label}
              </option>
            ))}
          </select>
        )}
        {action === 'delete' && trash && <p className="rule-note">{t('Gelöschte Mails landen in „{folder}“ und lassen sich von dort zurückholen. Endgültig gelöscht wird nichts.', { folder: trash.name })}</p>}
        {folders && !archive && <p className="rule-note">{t('Dieses Postfach hat keinen Archivordner.')}</p>}
      </fieldset>
      <label className="rule-check">
        <input type="checkbox" checked={recurringOn} disabled={!inInbox} onChange={(e) => setRecurring(e.target.checked)} /> {t(recurringLabel)}
      </label>
      <p className="rule-note">{inInbox ? t(recurringNote) : t('Regeln wirken im Posteingang – diese Mail liegt in einem anderen Ordner.')}</p>
      <div className="sweep-preview" aria-live="polite">
        {plan === undefined ? (
          t('Wird gezählt …')
        ) : count === 0 ? (
          recurringOn ? t('Gerade nichts zu tun – die Regel greift bei neuen Mails.') : t('Keine passenden Mails – nichts zu tun.')
        ) : (
          <>
            <p>
              {count === 1 ? t('Betrifft 1 Mail') : t('Betrifft {n} Mails', { n: count })}
              {plan.protectedCount > 0 ? ' · ' + t('{n} angeheftete, gekennzeichnete oder zurückgestellte bleiben', { n: plan.protectedCount }) : ''}
            </p>
            <ul>
              {plan.targets.slice(0, 3).map((m) => (
                <li key={m.id}>{m.subject || t('(kein Betreff)')}</li>
              ))}
            </ul>
            {count > 3 && <p>{t('… und {n} weitere', { n: count - 3 })}</p>}
          </>
        )}
      </div>
      {running && <p role="status">{t('{done} von {total} …', running)}</p>}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-buttons">
        {onManageRules && (
          <button type="button" onClick={onManageRules}>
            {t('Regeln verwalten')}
          </button>
        )}
        <button type="button" onClick={() => (running ? abort.current?.abort() : onClose())}>
          {t('Abbrechen')}
        </button>
        <button type="button" className={'primary' + (action === 'delete' && count > 0 ? ' danger' : '')} disabled={!canRun} onClick={() => void start()}>
          {buttonText}
        </button>
      </div>
    </Modal>
  );
}
