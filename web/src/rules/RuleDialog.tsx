/**
 * "Regel erstellen": a mail rule made from a mail (or from nothing), with
 * presets for the sender, the sender's domain and the cleaned subject, a
 * live preview over the stored inbox, and the actions. The checks run in a
 * fixed order so the first missing piece is named; a new target folder is
 * created only after every check passed, and the engine stores the rule on
 * the server where the back-end can keep it, else on this device. With a
 * ready AI a description fills the form (nothing stored before "Regel
 * anlegen") and a dry run counts the stored mails the rule would hit.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useMemo, useState } from 'react';
import { Modal } from '../ui/Modal.tsx';
import { RuleFromText } from '../ai/RuleFromText.tsx';
import { countRuleMatches, type RuleProposal } from '../ai/ruleFromText.ts';
import { errorMessage, t } from '../core/i18n.ts';
import { folderPathLabel } from '../store/folderTree.ts';
import type { Services } from '../services/contracts.ts';
import { ruleMatches, type MailRule } from '../store/rules.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';
import { presetPressed, rulePresets, splitField } from './ruleLogic.ts';
import './rules.css';

export interface RuleDialogProps {
  services: Services;
  folders: readonly MailFolder[];
  message?: MailMessage | undefined;
  onClose: () => void;
  onNotice: (text: string) => void;
  onManage?: () => void;
}

const NEW_FOLDER = '__new__';
const TOP_LEVEL = '__top__';

/** The checks of "Regel anlegen", in order; the first failing text or nothing. */
export function ruleFormProblem(form: {
  hasCondition: boolean;
  moving: boolean;
  target: string;
  newName: string;
  categorising: boolean;
  categories: string[];
  hasAction: boolean;
  online: boolean;
}): string | undefined {
  if (!form.hasCondition) return 'Bitte mindestens eine Bedingung angeben.';
  if (form.moving && form.target === '') return 'Bitte einen Zielordner wählen.';
  if (form.moving && form.target === NEW_FOLDER && form.newName.trim() === '') return 'Bitte einen Namen für den neuen Ordner angeben.';
  if (form.moving && form.target === NEW_FOLDER && form.newName.includes('/')) return 'Der Ordnername darf keinen Schrägstrich enthalten.';
  if (form.categorising && form.categories.length === 0) return 'Bitte eine Kategorie angeben.';
  if (!form.hasAction) return 'Bitte mindestens eine Aktion wählen.';
  if (!form.online) return 'Regeln lassen sich nur mit Internetverbindung anlegen.';
  return undefined;
}
export { NEW_FOLDER as RULE_NEW_FOLDER };

export function RuleDialog({ services, folders, message, onClose, onNotice, onManage }: RuleDialogProps) {
  const { engine, db } = services;
  const accountId = message?.accountId ?? services.account.id;
  const connector = engine.connector(accountId);
  const account = connector.account;
  const isGraph = account.kind === 'graph';
  const accountFolders = useMemo(() => folders.filter((f) => f.accountId === accountId), [folders, accountId]);
  const inbox = accountFolders.find((f) => f.role === 'inbox');
  // The account's own name of its trash ("Papierkorb", "Gelöschte Elemente" …).
  const trashName = accountFolders.find((f) => f.role === 'trash')?.name ?? t('Gelöschte Elemente');
  const targets = useMemo(
    () =>
      accountFolders
        .filter((f) => f.role !== 'drafts' && f.role !== 'sent')
        .map((f) => ({ folder: f, label: folderPathLabel(f, accountFolders) }))
        .sort((a, b) => a.label.localeCompare(b.label)),
    [accountFolders],
  );
  const senderAddress = (message?.from?.address ?? '').trim().toLowerCase();
  const senderName = (message?.from?.name ?? '').trim();
  const presets = useMemo(() => (message ? rulePresets(message) : []), [message]);

  const [from, setFrom] = useState(senderAddress);
  const [subject, setSubject] = useState('');
  const [to, setTo] = useState('');
  const [body, setBody] = useState('');
  const [onlyMe, setOnlyMe] = useState(false);
  const [attachment, setAttachment] = useState(false);
  const [important, setImportant] = useState(false);
  const [moving, setMoving] = useState(true);
  const [target, setTarget] = useState(NEW_FOLDER);
  const [newName, setNewName] = useState(senderName !== '' && senderName.toLowerCase() !== senderAddress ? senderName : '');
  const [parent, setParent] = useState(inbox?.id ?? TOP_LEVEL);
  const [markRead, setMarkRead] = useState(false);
  const [flag, setFlag] = useState(false);
  const [categorising, setCategorising] = useState(false);
  const [categoryText, setCategoryText] = useState('');
  const [remove, setRemove] = useState(false);
  const [stop, setStop] = useState(true);
  const [name, setName] = useState(senderAddress ? t('Mails von {sender}', { sender: senderAddress }) : '');
  const [nameEdited, setNameEdited] = useState(false);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [ruleCount, setRuleCount] = useState<number | undefined>(undefined);
  const [categoryNames, setCategoryNames] = useState<string[]>([]);
  const [dryRun, setDryRun] = useState(false);
  const [dryCount, setDryCount] = useState<number | undefined>(undefined);
  const [missingFolder, setMissingFolder] = useState('');

  useEffect(() => {
    let alive = true;
    if (onManage) engine.rules.listRules(accountId).then((list) => alive && setRuleCount(list.length), () => undefined);
    engine.listCategories(accountId).then((list) => alive && setCategoryNames(list.map((c) => c.name)), () => undefined);
    return () => {
      alive = false;
    };
  }, [engine, accountId, onManage]);

  const draft: Partial<MailRule> = {
    fromContains: splitField(from),
    subjectContains: splitField(subject),
    toContains: splitField(to),
    bodyContains: splitField(body),
    sentOnlyToMe: onlyMe,
    hasAttachment: attachment,
    importanceHigh: important,
  };
  const hasCondition =
    draft.fromContains!.length + draft.subjectContains!.length + draft.toContains!.length + draft.bodyContains!.length > 0 || onlyMe || attachment || important;
  const inboxMessages = useLiveQuery(() => (inbox ? db.listMessages(inbox.id) : Promise.resolve([] as MailMessage[])), [db, inbox?.id]);
  const matches = useMemo(() => {
    if (!hasCondition || !inboxMessages) return [];
    const me = account.address ? [account.address.toLowerCase()] : [];
    return inboxMessages
      .filter((m) => ruleMatches({ ...draft, enabled: true }, m, { me }))
      .sort((a, b) => (a.receivedAt < b.receivedAt ? 1 : a.receivedAt > b.receivedAt ? -1 : 0));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [inboxMessages, hasCondition, from, subject, to, body, onlyMe, attachment, important, account.address]);

  // The dry run, once a proposal switched it on: 300 ms after the last change.
  const draftKey = JSON.stringify(draft);
  useEffect(() => {
    if (!dryRun || !hasCondition) {
      setDryCount(undefined);
      return;
    }
    let alive = true;
    const timer = setTimeout(() => {
      countRuleMatches(services, folders, JSON.parse(draftKey) as Partial<MailRule>, account.address ? [account.address] : []).then(
        (n) => alive && setDryCount(n),
        () => undefined,
      );
    }, 300);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [dryRun, hasCondition, draftKey, services, folders, account.address]);

  const applyProposal = (proposal: RuleProposal) => {
    setFrom(proposal.fromContains.join(', '));
    setSubject(proposal.subjectContains.join(', '));
    setTo(proposal.toContains.join(', '));
    setBody(proposal.bodyContains.join(', '));
    setOnlyMe(proposal.sentOnlyToMe);
    setAttachment(proposal.hasAttachment);
    setImportant(proposal.importanceHigh);
    const folderWanted = proposal.moveToFolderId !== '' || proposal.unknownFolder !== undefined;
    setMoving(folderWanted);
    setTarget(proposal.moveToFolderId !== '' ? proposal.moveToFolderId : proposal.unknownFolder !== undefined ? '' : NEW_FOLDER);
    if (proposal.unknownFolder !== undefined) setNewName(proposal.unknownFolder);
    setMissingFolder(proposal.unknownFolder ?? '');
    setMarkRead(proposal.markRead);
    setFlag(proposal.flag);
    setCategorising(proposal.categories.length > 0);
    setCategoryText(proposal.categories.join(', '));
    setRemove(proposal.delete);
    setStop(proposal.stopProcessing);
    if (proposal.name !== '') {
      setName(proposal.name);
      setNameEdited(true);
    }
    setError('');
    setDryRun(true);
  };

  const applyPreset = (preset: (typeof presets)[number]) => {
    setFrom(preset.from.join(', '));
    setSubject(preset.subject.join(', '));
    if (!nameEdited) setName(preset.name);
  };

  const submit = async () => {
    const categories = categorising ? splitField(categoryText) : [];
    const hasAction = (moving && !remove && target !== '') || markRead || flag || remove || categories.length > 0;
    const problem = ruleFormProblem({ hasCondition, moving: moving && !remove, target, newName, categorising, categories, hasAction, online: engine.isOnline() });
    if (problem) {
      setError(t(problem));
      return;
    }
    setBusy(true);
    setError('');
    try {
      let moveTo = '';
      if (moving && !remove) {
        if (target === NEW_FOLDER) {
          const parentFolder = parent === TOP_LEVEL ? undefined : accountFolders.find((f) => f.id === parent);
          moveTo = (await engine.createFolder(accountId, newName.trim(), parentFolder)).id;
        } else moveTo = target;
      }
      const ruleName = name.trim() || t('Regel');
      await engine.rules.createRule(accountId, {
        name: ruleName,
        ...draft,
        moveToFolderId: moveTo,
        markRead,
        flag,
        categories,
        delete: remove,
        stopProcessing: stop,
      });
      onNotice(t('Regel „{name}“ angelegt – passende Mails im Posteingang werden gleich bearbeitet', { name: ruleName }));
      onClose();
    } catch (err) {
      setError(errorMessage(err));
      setBusy(false);
    }
  };

  const check = (label: string, value: boolean, set: (v: boolean) => void, disabled = false, vars?: Record<string, string>) => (
    <label className="rule-check">
      <input type="checkbox" checked={value} disabled={disabled} onChange={(e) => set(e.target.checked)} /> {t(label, vars)}
    </label>
  );
  const field = (label: string, value: string, set: (v: string) => void, placeholder?: string) => (
    <label className="rule-field">
      <span>{t(label)}</span>
      <input type="text" value={value} placeholder={placeholder} onChange={(e) => set(e.target.value)} />
    </label>
  );

  return (
    <Modal title={t('Regel erstellen')} onClose={onClose} wide className="rule-dialog">
      <RuleFromText folders={accountFolders} categoryNames={categoryNames} onProposal={applyProposal} />
      {presets.length > 0 && (
        <div className="rule-presets" role="group" aria-label={t('Schnell wählen:')}>
          <span>{t('Schnell wählen:')}</span>
          {presets.map((preset) => (
            <button key={preset.id} type="button" aria-pressed={presetPressed(preset, from, subject)} onClick={() => applyPreset(preset)}>
              {preset.label}
            </button>
          ))}
        </div>
      )}
      <fieldset>
        <legend>{t('Wenn eine neue Mail eingeht …')}</legend>
        <p className="rule-note">{t('Alle ausgefüllten Bedingungen müssen zutreffen. Mehrere Werte in einem Feld mit Komma trennen – einer davon reicht.')}</p>
        {field(t('Absender enthält') + ' ' + t('(z. B. @firma.de)'), from, setFrom)}
        {field('Betreff enthält', subject, setSubject)}
        {field('An oder Cc enthält', to, setTo)}
        {field('Text der Mail enthält', body, setBody)}
        {!isGraph && body.trim() !== '' && <p className="rule-note">{t('Der Text wird geprüft, soweit er auf diesem Gerät geladen ist – sonst die Vorschau der Mail.')}</p>}
        {check('Nur an mich gesendet', onlyMe, setOnlyMe)}
        {check('Hat Anhang', attachment, setAttachment)}
        {(isGraph || account.kind === 'mock') && check('Wichtigkeit hoch', important, setImportant)}
      </fieldset>
      <div className="rule-preview" aria-live="polite">
        {!hasCondition ? (
          t('Mindestens eine Bedingung angeben – hier sehen Sie dann, welche Mails betroffen sind.')
        ) : matches.length === 0 ? (
          t('Trifft derzeit auf keine Mail im Posteingang zu – gilt für neue Mails.')
        ) : (
          <>
            <p>{t('Trifft auf {n} Mail(s) im Posteingang zu – diese werden gleich mit bearbeitet.', { n: matches.length })}</p>
            <ul>
              {matches.slice(0, 3).map((m) => (
                <li key={m.id}>
                  {(m.from.name || m.from.address) + ' · ' + (m.subject || t('(kein Betreff)'))}
                </li>
              ))}
            </ul>
            {matches.length > 3 && <p>{t('… und {n} weitere', { n: matches.length - 3 })}</p>}
          </>
        )}
      </div>
      {dryRun && dryCount !== undefined && (
        <p className="rule-note" aria-live="polite">
          {t('Probelauf: Würde {n} vorhandene Mail(s) auf diesem Gerät treffen (alle Ordner).', { n: dryCount })}
        </p>
      )}
      <fieldset>
        <legend>{t('… dann')}</legend>
        {check('In Ordner verschieben', moving && !remove, setMoving, remove)}
        {moving && !remove && (
          <div className="rule-target">
            <select
              aria-label={t('Zielordner')}
              value={target}
              onChange={(e) => {
                setTarget(e.target.value);
                if (e.target.value !== '') setMissingFolder('');
              }}
            >
              <option value="">{t('Bitte Ordner wählen …')}</option>
              {targets.map(({ folder, label }) => (
                <option key={folder.id} value={folder.id}>
                  {label}
                </option>
              ))}
              <option value={NEW_FOLDER}>{t('+ Neuer Ordner …')}</option>
            </select>
            {missingFolder !== '' && target === '' && (
              <p className="rule-note" role="status">
                {t('Den Ordner „{folder}“ gibt es nicht – bitte aus der Liste wählen oder als neuen Ordner anlegen.', { folder: missingFolder })}
              </p>
            )}
            {target === NEW_FOLDER && (
              <>
                <label className="rule-field">
                  <span>{t('Name des neuen Ordners')}</span>
                  <input type="text" maxLength={200} value={newName} onChange={(e) => setNewName(e.target.value)} />
                </label>
                <label className="rule-field">
                  <span>{t('Anlegen in')}</span>
                  <select value={parent} onChange={(e) => setParent(e.target.value)}>
                    <option value={TOP_LEVEL}>{t('(oberste Ebene)')}</option>
                    {targets.map(({ folder, label }) => (
                      <option key={folder.id} value={folder.id}>
                        {label}
                      </option>
                    ))}
                  </select>
                </label>
              </>
            )}
          </div>
        )}
        {check('Als gelesen markieren', markRead, setMarkRead)}
        {check('Kennzeichnen', flag, setFlag)}
        {check('Kategorie zuweisen', categorising, setCategorising)}
        {categorising && (
          <>
            <input type="text" list="rule-categories" aria-label={t('Kategorie (mehrere mit Komma)')} placeholder={t('Kategorie (mehrere mit Komma)')} value={categoryText} onChange={(e) => setCategoryText(e.target.value)} />
            <datalist id="rule-categories">
              {categoryNames.map((c) => (
                <option key={c} value={c} />
              ))}
            </datalist>
          </>
        )}
        {check('Löschen (in „{folder}“)', remove, setRemove, false, { folder: trashName })}
        {check('Danach keine weiteren Regeln anwenden', stop, setStop)}
      </fieldset>
      <label className="rule-field">
        <span>{t('Name der Regel')}</span>
        <input
          type="text"
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setNameEdited(true);
          }}
        />
      </label>
      <p className="rule-note">
        {isGraph
          ? flag
            ? t('„Kennzeichnen“ kann Microsoft 365 nicht als Postfachregel speichern – diese Regel wirkt deshalb bei jedem Abgleich in Quorvel.app.')
            : t('Die Regel wird in Ihrem Postfach gespeichert und wirkt auch, wenn Quorvel.app geschlossen ist. Passende Mails im Posteingang werden gleich mit bearbeitet.')
          : t('Die Regel wirkt bei jedem Abgleich in Quorvel.app. Passende Mails im Posteingang werden gleich mit bearbeitet.')}
      </p>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-buttons">
        {onManage && (
          <button type="button" onClick={onManage}>
            {ruleCount !== undefined ? t('Vorhandene Regeln verwalten ({n})', { n: ruleCount }) : t('Vorhandene Regeln verwalten')}
          </button>
        )}
        <button type="button" onClick={onClose}>
          {t('Abbrechen')}
        </button>
        <button type="button" className="primary" disabled={busy} onClick={() => void submit()}>
          {busy ? t('Wird angelegt …') : t('Regel anlegen')}
        </button>
      </div>
    </Modal>
  );
}
