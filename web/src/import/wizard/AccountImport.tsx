/**
 * The mail-program move: choose the other program, a profile it left on this
 * computer or a folder, ZIP or files, see what was read, then take the
 * accounts over one by one (each with the sign-in it needs) and the ticked
 * data items in one run. Every change is logged with an undo. The state of
 * the accounts survives a reload through the resume record. The view is
 * also embedded by the migration wizard, which takes the log entries.
 */
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { markText } from '../../core/errors.ts';
import { pageControl } from '../../core/page.ts';
import { addGoogleSharedAccount } from '../../services/signIn.ts';
import { ask } from '../../ui/dialogs.tsx';
import type { Services } from '../../services/contracts.ts';
import { IMPORT_SOURCES, importSource, type DesktopProfile, type ImportSource } from '../sources/sources.ts';
import { chosenFiles } from '../sources/profiles.ts';
import type { ImportProfile, ImportResult, ImportSourceId } from '../sources/result.ts';
import {
  accountServerSettings, addImportedImapAccount, addSharedMicrosoftMailbox, clearResume, imapAccountRecord, loadResume,
  planImportedAccounts, removeImportedImapAccount, removeSharedMicrosoftMailbox, resumeFor, saveResume,
  type PlanEntry, type ResumeRecord,
} from './plan.ts';
import { TEXT_SIGNATURES_THERE, importBook, importFilters, importLocalCalendar, importMailFolder, importSignatures, subscribeCalendar, type StepOutcome } from './steps.ts';
import './accountImport.css';

export interface AccountImportProps {
  services: Services;
  addresses: readonly string[];
  initialSource?: string;
  onRecord?: (text: string, undo?: () => Promise<void>) => void;
  onNeedsReload?: () => void;
  onOpenSetting?: (id: string) => void;
}

interface LogEntry { id: number; text: string; undo?: () => Promise<void>; undone?: boolean }
interface DataItem { id: string; label: string; run(progress: (text: string) => void): Promise<StepOutcome> }

const CHIPS: Record<PlanEntry['status'], string> = {
  exists: markText('✓ Schon vorhanden'),
  password: markText('Passwort nötig'),
  'app-password': markText('App-Passwort nötig'),
  google: markText('Anmeldung bei Google nötig'),
  'microsoft-shared': markText('Anmeldung bei Microsoft (geteiltes Postfach)'),
  'microsoft-main': markText('Nur als Hauptkonto möglich'),
  unsupported: markText('Nicht übernehmbar'),
};

const TEXT_NEED_PASSWORD = markText('Bitte das Passwort eingeben.');

function explanation(entry: PlanEntry, added: boolean, program: string, emclient: boolean): string {
  const { account } = entry;
  if (added) {
    if (entry.viaImap)
      return emclient
        ? t('Abruf jetzt per IMAP. Alte Mails aus {program}: als .eml exportieren und unten „Mail-Ordner … ins Archiv“.', { program })
        : t('Abruf jetzt per IMAP. Alte Mails aus Thunderbird: unten „Mail-Ordner … ins Archiv“.');
    return t('Ihre Mails erscheinen nach dem ersten Abgleich.');
  }
  switch (entry.status) {
    case 'exists': return t('Ist in Quorvel.app schon eingerichtet – wird nicht doppelt angelegt.');
    case 'password':
      if (entry.viaImap)
        return emclient
          ? t('POP3-Konto: Wird als IMAP-Konto desselben Postfachs angemeldet; die bisher abgerufenen Mails exportieren Sie in {program} als .eml und übernehmen sie unten ins Archiv.', { program })
          : t('POP3-Konto: Wird als IMAP-Konto desselben Postfachs angemeldet; die bisher abgerufenen Mails übernehmen Sie unten aus den lokalen Ordnern.');
      return account.incoming && account.outgoing
        ? t('Server und Benutzername sind vorausgefüllt – nur das Passwort fehlt.')
        : t('Nur das Passwort fehlt – die Server werden bei der Anmeldung selbst gesucht.');
    case 'app-password':
      if (account.kind === 'google')
        return t('Ihr Hauptkonto ist kein Gmail-Konto: Dieses Gmail-Postfach kommt mit einem App-Passwort dazu (Google-Konto › Sicherheit › App-Passwörter).');
      return t('Dieser Anbieter meldet sich in {program} über seine eigene Seite an. Hier bitte ein App-Passwort des Anbieters verwenden.', { program });
    case 'google': return t('Anmeldung im Google-Fenster – kein Passwort in Quorvel.app nötig.');
    case 'microsoft-shared': return t('Postfach erscheint unter Ihrem Microsoft-365-Konto, wenn Sie in Microsoft 365 Zugriff darauf haben. Ein eigenes Konto (andere Firma)? Dann als Hauptkonto anmelden.');
    case 'microsoft-main': return t('Microsoft-365-/Exchange-Konten melden Sie als Hauptkonto an: Profilmenü › Abmelden › „Mit Microsoft anmelden“. Ihre Einstellungen bleiben auf diesem Gerät.');
    default: return t('Diese Kontoart (z. B. News, Feeds) gibt es in Quorvel.app nicht.');
  }
}

/** A file input behind a button. */
function Picker(props: { label: string; accept?: string; multiple?: boolean; folder?: boolean; primary?: boolean; disabled?: boolean; onFiles(files: File[]): void }) {
  const ref = useRef<HTMLInputElement>(null);
  const folderAttrs = props.folder ? ({ webkitdirectory: '', directory: '' } as Record<string, string>) : {};
  return (
    <>
      <button type="button" className={props.primary ? 'primary' : undefined} disabled={props.disabled} onClick={() => ref.current?.click()}>{props.label}</button>
      <input
        ref={ref} type="file" hidden aria-label={props.label} {...(props.accept ? { accept: props.accept } : {})} multiple={props.multiple || props.folder} {...folderAttrs}
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = '';
          if (files.length) props.onFiles(files);
        }}
      />
    </>
  );
}

export function AccountImport(props: AccountImportProps) {
  const { services, addresses, onRecord, onNeedsReload } = props;
  const [sourceId, setSourceId] = useState<ImportSourceId>(importSource(props.initialSource)?.id ?? 'thunderbird');
  const source = importSource(sourceId)!;
  const [desktop, setDesktop] = useState<DesktopProfile[] | null>(null);
  const [desktopHint, setDesktopHint] = useState<string | undefined>();
  const [choices, setChoices] = useState<ImportProfile[] | null>(null);
  const [read, setRead] = useState<{ result: ImportResult; profile?: ImportProfile } | null>(null);
  const [resume, setResume] = useState<ResumeRecord | null>(() => loadResume());
  const [passwords, setPasswords] = useState<Record<string, string>>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [remember, setRemember] = useState(true);
  const [excluded, setExcluded] = useState<ReadonlySet<string>>(new Set());
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const [log, setLog] = useState<LogEntry[]>([]);
  const [busy, setBusy] = useState('');
  const [message, setMessage] = useState<{ text: string; error?: boolean } | null>(null);
  const [reloadHint, setReloadHint] = useState(false);
  const nextId = useRef(1);
  const emclient = sourceId === 'emclient';
  const program = source.program;
  const demo = services.account.kind === 'mock';

  useEffect(() => {
    let live = true;
    setDesktop(null);
    setDesktopHint(undefined);
    void (source.desktopProfiles?.() ?? Promise.resolve([])).then((list) => live && setDesktop(list));
    void source.desktopStatus?.().then((hint) => live && setDesktopHint(hint));
    return () => { live = false; };
  }, [source]);

  const record = (text: string, undo?: () => Promise<void>) => {
    if (onRecord) onRecord(text, undo);
    else setLog((list) => [...list, { id: nextId.current++, text, ...(undo ? { undo } : {}) }]);
  };

  const updateResume = (next: ResumeRecord) => {
    saveResume(next);
    setResume(next);
  };
  const markDone = (key: string, state: 'added' | 'skipped' | undefined) => {
    const current = loadResume() ?? resume;
    if (!current) return;
    const done = { ...current.done };
    if (state) done[key] = state;
    else delete done[key];
    updateResume({ ...current, done });
  };

  async function run<T>(text: string, work: () => Promise<T>): Promise<T | undefined> {
    setBusy(text);
    setMessage(null);
    try {
      return await work();
    } catch (err) {
      setMessage({ text: errorMessage(err), error: true });
      return undefined;
    } finally {
      setBusy('');
    }
  }

  const dataItems = (result: ImportResult, profile?: ImportProfile): DataItem[] => {
    const items: DataItem[] = [];
    const sigCount = result.accounts.flatMap((a) => a.identities).filter((i) => i.signatureHtml).length + (result.signatures?.length ?? 0);
    if (sigCount > 0)
      items.push({
        id: 'sig',
        label: t('Signaturen ({n})', { n: sigCount }),
        run: async () => {
          const { count, undo } = importSignatures(result.accounts, addresses, result.signatures ?? []);
          return count > 0 || undo ? { text: t('{n} Signaturen übernommen', { n: count }), ...(undo ? { undo } : {}) } : { text: t(TEXT_SIGNATURES_THERE) };
        },
      });
    result.addressBooks.forEach((book, i) =>
      items.push({ id: `book${i}`, label: t('Adressbuch „{name}“ ({n} Kontakte)', { name: book.name, n: book.contacts.length }), run: () => importBook(services, book) }));
    result.calendars.forEach((calendar, i) => {
      if (calendar.type === 'caldav') return;
      if (calendar.type === 'local')
        items.push({ id: `cal${i}`, label: t('Kalender „{name}“ ({n} Termine)', { name: calendar.name, n: calendar.events ?? 0 }), run: (progress) => importLocalCalendar(services, calendar, progress) });
      else if (calendar.url)
        items.push({ id: `cal${i}`, label: t('Kalender „{name}“ abonnieren', { name: calendar.name }), run: async () => subscribeCalendar(calendar) });
    });
    result.filters.forEach((filter, i) =>
      items.push({ id: `flt${i}`, label: t('Filter von „{name}“ als Regeln', { name: filter.accountLabel }), run: () => importFilters(services, result, filter) }));
    if (profile)
      result.mailFolders.forEach((folder, i) =>
        items.push({ id: `mbx${i}`, label: t('Mail-Ordner „{name}“ ins Archiv', { name: folder.name }), run: (progress) => importMailFolder(services, profile, folder, progress) }));
    return items;
  };

  const showResult = (result: ImportResult, profile?: ImportProfile) => {
    setRead({ result, ...(profile ? { profile } : {}) });
    setChoices(null);
    const next = resumeFor(result.source, result.product, result.accounts, loadResume());
    updateResume(next);
    setTicked(new Set(dataItems(result, profile).filter((item) => !/^book/.test(item.id) || !result.addressBooks[Number(item.id.slice(4))]?.collected).map((item) => item.id)));
    setMessage({ text: t('Gelesen: {accounts} Konten, {books} Adressbücher, {cals} Kalender.', { accounts: result.accounts.length, books: result.addressBooks.length, cals: result.calendars.length }) });
  };

  const readProfile = async (profile: ImportProfile) => {
    await run(t('Profil wird gelesen …'), async () => {
      const result = await source.fromProfile!(profile, (text) => setBusy(text));
      showResult(result, profile);
    });
  };

  const fromProfiles = async (busyText: string, make: () => Promise<ImportProfile[]>) => {
    const profiles = await run(busyText, make);
    if (!profiles) return;
    if (profiles.length === 0) setMessage({ text: t(source.notFound), error: true });
    else if (profiles.length === 1) await readProfile(profiles[0]!);
    else setChoices(profiles);
  };

  const onFolder = (files: File[]) => void fromProfiles(t('Ordner wird durchsucht …'), () => source.folderProfiles!(chosenFiles(files)));
  const onZip = (files: File[]) => void fromProfiles(t('ZIP-Datei wird gelesen …'), () => source.zipProfiles!(files[0]!));
  const onFiles = (files: File[]) => void fromProfiles(t('Datei wird gelesen …'), () => source.fileProfiles!(chosenFiles(files)));
  const onSingle = (files: File[]) => void run(t('Datei wird gelesen …'), async () => showResult(await source.fromFile!(files[0]!)));
  const onDesktop = (profile: DesktopProfile) => void fromProfiles(t('Profil wird gelesen …'), async () => [await source.openDesktop!(profile)]);

  const plan = useMemo(() => (read ? planImportedAccounts(services, read.result.accounts) : []), [read, services]);
  const done = resume && read && resume.source === read.result.source && resume.product === read.result.product ? resume.done : {};
  const pendingPassword = plan.filter((e) => (e.status === 'password' || e.status === 'app-password') && done[e.account.key] !== 'added' && !excluded.has(e.account.key));

  const setError = (key: string, text: string | undefined) =>
    setErrors((all) => {
      const next = { ...all };
      if (text === undefined) delete next[key];
      else next[key] = text;
      return next;
    });

  /** Adds one password account; answers whether it worked. */
  const addPasswordAccount = async (entry: PlanEntry): Promise<boolean> => {
    const { account } = entry;
    const password = passwords[account.key] ?? '';
    if (password === '') {
      setError(account.key, t(TEXT_NEED_PASSWORD));
      return false;
    }
    setError(account.key, undefined);
    try {
      const settings = await accountServerSettings(account);
      const rec = imapAccountRecord(account, settings);
      if (demo) {
        markDone(account.key, 'added');
        record(t('Konto {address} übernommen (Demo: nicht gespeichert)', { address: account.email }));
        return true;
      }
      await addImportedImapAccount(rec, password, remember);
      markDone(account.key, 'added');
      record(t('Konto {address} übernommen', { address: account.email }), async () => {
        await removeImportedImapAccount(account.email);
        markDone(account.key, undefined);
      });
      if (onNeedsReload) onNeedsReload();
      else if (!onRecord) setReloadHint(true);
      return true;
    } catch (err) {
      setError(account.key, errorMessage(err));
      return false;
    }
  };

  const addOne = (entry: PlanEntry) => void run(t('Konto {address} wird geprüft …', { address: entry.account.email }), () => addPasswordAccount(entry));

  const addAll = () => void run(t('Wird übernommen …'), async () => {
    const withPassword = pendingPassword.filter((e) => (passwords[e.account.key] ?? '') !== '');
    let ok = 0;
    for (const [i, entry] of withPassword.entries()) {
      setBusy(t('Konto {i} von {n} wird geprüft: {address} …', { i: i + 1, n: withPassword.length, address: entry.account.email }));
      if (await addPasswordAccount(entry)) ok++;
    }
    setMessage({ text: t('{ok} von {n} Konten übernommen.', { ok, n: withPassword.length }), error: ok !== withPassword.length });
  });

  const addGoogle = (entry: PlanEntry) => void run(t('Anmeldung bei Google …'), async () => {
    const profile = await addGoogleSharedAccount();
    const expected = entry.account.email;
    // Only the account that was asked for counts as taken over.
    if (profile.email.trim().toLowerCase() !== expected.trim().toLowerCase()) {
      setError(entry.account.key, t('Angemeldet wurde {email} – nicht {expected}. Bitte bei Google das richtige Konto wählen.', { email: profile.email, expected }));
      return;
    }
    setError(entry.account.key, undefined);
    markDone(entry.account.key, 'added');
    record(t('Google-Konto {address} übernommen', { address: expected }));
    if (!onRecord) setReloadHint(true);
  });

  const addShared = (entry: PlanEntry) => {
    const address = entry.account.email;
    addSharedMicrosoftMailbox(address);
    markDone(entry.account.key, 'added');
    record(t('{address} als geteiltes Postfach hinzugefügt – beim ersten Öffnen fragt Microsoft einmal nach der Berechtigung.', { address }), async () => {
      removeSharedMicrosoftMailbox(address);
      markDone(entry.account.key, undefined);
    });
    if (!onRecord) setReloadHint(true);
  };

  const items = read ? dataItems(read.result, read.profile) : [];
  const importTicked = () => void run(t('Wird übernommen …'), async () => {
    const chosen = items.filter((item) => ticked.has(item.id));
    for (const [i, item] of chosen.entries()) {
      const step = t('{i} von {n}: {what}', { i: i + 1, n: chosen.length, what: item.label });
      setBusy(step);
      try {
        const outcome = await item.run((text) => setBusy(`${step} – ${text}`));
        record(outcome.text, outcome.undo);
      } catch (err) {
        record(`${item.label}: ${errorMessage(err)}`);
      }
    }
  });

  const undo = (entry: LogEntry) => void run(t('Wird rückgängig gemacht …'), async () => {
    await entry.undo!();
    setLog((list) => list.map((e) => (e.id === entry.id ? { ...e, undone: true } : e)));
    setMessage({ text: t('Rückgängig gemacht: {what}', { what: entry.text }) });
  });

  const startOver = async () => {
    const sure = await ask({ message: t('Gemerkten Stand des Umzugs verwerfen? Bereits übernommene Konten bleiben erhalten.'), confirmLabel: t('Stand verwerfen'), cancelLabel: t('Behalten') });
    if (!sure) return;
    clearResume();
    setResume(null);
    setRead(null);
    setMessage(null);
  };

  const mainAddress = services.account.address;
  const defaultPending = plan.some((e) => e.account.isDefault && e.status !== 'exists');
  const resumeHere = resume && resume.accounts.length > 0 && !read ? resume : null;

  let body: ReactNode;
  if (!read) {
    body = (
      <section>
        <h3>{t('Woher übernehmen?')}</h3>
        {resumeHere && (
          <p className="import-resume">
            {t('Fortsetzen: {product} (gemerkt am {date}).', { product: resumeHere.product, date: new Date(resumeHere.savedAt).toLocaleDateString('de-DE') })}{' '}
            <button type="button" onClick={() => void startOver()}>{t('Neu beginnen')}</button>
          </p>
        )}
        <div className="import-sources" role="radiogroup" aria-label={t('Mailprogramm')}>
          {IMPORT_SOURCES.map((s: ImportSource) => (
            <label key={s.id} className="import-source">
              <input type="radio" name="import-source" checked={s.id === sourceId} onChange={() => { setSourceId(s.id); setChoices(null); setMessage(null); }} />
              <strong>{t(s.label)}</strong> <span>{t(s.description)}</span>
            </label>
          ))}
        </div>
        {desktopHint && <p className="import-hint">{t(desktopHint)}</p>}
        {desktop && desktop.length > 0 && (
          <div className="import-desktop">
            <h4>{t('Auf diesem Computer gefunden')}</h4>
            {desktop.map((p) => (
              <button key={p.path} type="button" className={p.isDefault ? 'primary' : undefined} disabled={busy !== ''} onClick={() => onDesktop(p)}>
                {`${p.product} – ${p.name}`}
              </button>
            ))}
          </div>
        )}
        {desktop && desktop.length === 0 && source.noDesktop && source.desktopProfiles && <p className="import-hint">{t(source.noDesktop)}</p>}
        {choices && (
          <div className="import-choices">
            <p>{t('Mehrere Profile gefunden – welches übernehmen?')}</p>
            {choices.map((p, i) => (
              <button key={i} type="button" className={i === 0 ? 'primary' : undefined} onClick={() => void readProfile(p)}>{p.label}</button>
            ))}
          </div>
        )}
        <div className="import-pickers">
          {source.single && <Picker label={t(source.single.button)} accept={source.single.accept} primary disabled={busy !== ''} onFiles={onSingle} />}
          {source.files && <Picker label={t(source.files.button)} accept={source.files.accept} multiple primary disabled={busy !== ''} onFiles={onFiles} />}
          {source.folderProfiles && <Picker label={t(source.folderButton ?? 'Ordner wählen …')} folder disabled={busy !== ''} onFiles={onFolder} />}
          {source.zipProfiles && <Picker label={t(source.zipButton ?? 'ZIP-Datei wählen …')} accept=".zip,application/zip" disabled={busy !== ''} onFiles={onZip} />}
        </div>
        <ul className="import-hints">{source.hints.map((hint) => <li key={hint}>{t(hint)}</li>)}</ul>
      </section>
    );
  } else {
    const { result } = read;
    body = (
      <>
        <p className="import-resume">
          <strong>{result.product}</strong>{' '}
          <button type="button" onClick={() => { setRead(null); setMessage(null); }}>{t('Anderes Profil wählen')}</button>{' '}
          <button type="button" onClick={() => void startOver()}>{t('Neu beginnen')}</button>
        </p>
        <section aria-label={t('Konten')}>
          <h3>{t('Konten')}</h3>
          {defaultPending && <p className="import-hint">{t('Ihr Hauptkonto in Quorvel.app bleibt {address}; beim Schreiben wählen Sie den Absender oben im Feld „Von“.', { address: mainAddress })}</p>}
          {plan.length === 0 && <p>{t('Keine Konten gefunden.')}</p>}
          <ul className="import-accounts">
            {plan.map((entry) => {
              const key = entry.account.key;
              const added = done[key] === 'added';
              const out = excluded.has(key);
              const chip = added ? t('✓ Übernommen') : out ? t('Wird nicht übernommen') : t(CHIPS[entry.status]);
              const passwordLike = entry.status === 'password' || entry.status === 'app-password';
              return (
                <li key={key} className="import-account" aria-label={entry.account.email || entry.account.label}>
                  <div><strong>{entry.account.label}</strong> <span>{entry.account.email}</span> <span className="import-chip">{chip}</span></div>
                  <p className="import-explain">{explanation(entry, added, program, emclient)}</p>
                  {!added && !out && passwordLike && (
                    <div className="import-password">
                      <input type="password" autoComplete="off" aria-label={t('Passwort für {address}', { address: entry.account.email })} value={passwords[key] ?? ''}
                        onChange={(event) => setPasswords((all) => ({ ...all, [key]: event.target.value }))} />
                      <button type="button" className="primary" disabled={busy !== ''} onClick={() => addOne(entry)}>{t('Übernehmen')}</button>
                    </div>
                  )}
                  {!added && !out && entry.status === 'google' && <button type="button" className="primary" disabled={busy !== ''} onClick={() => addGoogle(entry)}>{t('Mit Google anmelden')}</button>}
                  {!added && !out && entry.status === 'microsoft-shared' && <button type="button" className="primary" disabled={busy !== ''} onClick={() => addShared(entry)}>{t('Als geteiltes Postfach hinzufügen')}</button>}
                  {!added && entry.status !== 'exists' && entry.status !== 'unsupported' && (
                    <button type="button" onClick={() => setExcluded((all) => { const next = new Set(all); if (out) next.delete(key); else next.add(key); return next; })}>
                      {out ? t('Doch übernehmen') : t('Nicht übernehmen')}
                    </button>
                  )}
                  {errors[key] && <p className="import-error" role="alert">{errors[key]}</p>}
                </li>
              );
            })}
          </ul>
          {pendingPassword.length > 1 && (
            <>
              <button type="button" className="primary" disabled={busy !== ''} onClick={addAll}>{t('Alle Konten mit Passwort übernehmen')}</button>{' '}
            </>
          )}
          {pendingPassword.length > 0 && (
            <label className="import-remember">
              <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} /> {t('Passwörter auf diesem Gerät merken')}
            </label>
          )}
        </section>
        {items.length > 0 && (
          <section aria-label={t('Das wird außerdem übernommen')}>
            <h3>{t('Das wird außerdem übernommen')}</h3>
            {items.map((item) => (
              <label key={item.id} className="import-item">
                <input type="checkbox" checked={ticked.has(item.id)} onChange={(event) => setTicked((all) => { const next = new Set(all); if (event.target.checked) next.add(item.id); else next.delete(item.id); return next; })} />{' '}
                {item.label}
              </label>
            ))}
            <button type="button" className="primary" disabled={busy !== '' || !items.some((i) => ticked.has(i.id))} onClick={importTicked}>{t('Ausgewähltes übernehmen')}</button>
          </section>
        )}
        {result.notes.length > 0 && (
          <section aria-label={t('Was nicht übernommen wird')}>
            <h3>{t('Was nicht übernommen wird ({n})', { n: result.notes.length })}</h3>
            <ul className="import-notes">{result.notes.map((note) => <li key={note}>{t(note)}</li>)}</ul>
          </section>
        )}
      </>
    );
  }

  return (
    <div className="account-import">
      {body}
      {busy && <p className="import-busy" role="status">{busy}</p>}
      {message && <p className={message.error ? 'import-error' : 'import-message'} role={message.error ? 'alert' : 'status'}>{message.text}</p>}
      {reloadHint && (
        <p className="import-hint">
          {t('Neue Konten erscheinen nach dem Neuladen links in der Ordnerliste; ihre Mails nach dem ersten Abgleich.')}{' '}
          <button type="button" onClick={() => pageControl.reload()}>{t('Jetzt neu laden')}</button>
        </p>
      )}
      {log.length > 0 && (
        <section aria-label={t('Das wurde übernommen')}>
          <h3>{t('Das wurde übernommen')}</h3>
          <ul className="import-log">
            {log.map((entry) => (
              <li key={entry.id}>
                {entry.text}
                {entry.undone ? <em> – {t('rückgängig gemacht')}</em> : entry.undo && <button type="button" disabled={busy !== ''} onClick={() => undo(entry)}>{t('Rückgängig')}</button>}
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
