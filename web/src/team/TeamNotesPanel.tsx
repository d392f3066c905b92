/**
 * The reader's team notes: internal notes on a mail for the colleagues of a
 * shared mailbox, never for the sender. Loads on opening, on "↻" and when
 * the connection returns while the shown state is stale; answers for another
 * message than the shown one are dropped. Saving and deleting go through the
 * engine's read-merge-write, whose German errors are shown as they come.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { ask } from '../ui/dialogs.tsx';
import { errorMessage, t } from '../core/i18n.ts';
import type { MailEngine } from '../store/engine.ts';
import { isOwnTeamNote, MAX_TEAM_NOTE_CHARS, TEAM_NOTE_TEXTS, TeamNoteError, type TeamNote } from '../store/teamNotes.ts';
import type { MailMessage } from '../store/types.ts';
import { TeamBadge } from './TeamBadge.tsx';
import './team.css';
import type { TeamIdentity } from './presence.ts';

const SHOWN = 3;
const MAX_TYPED = 2200;

type Problem = 'newer' | 'unreadable';

interface State {
  messageId: string;
  notes: TeamNote[];
  stale: boolean;
  problem?: Problem;
  error?: string;
}

function relative(at: string, now = Date.now()): string {
  const minutes = Math.round((now - Date.parse(at)) / 60_000);
  if (minutes < 1) return t('gerade eben');
  if (minutes < 60) return t('vor {n} Min.', { n: minutes });
  const hours = Math.round(minutes / 60);
  if (hours < 24) return t('vor {n} Std.', { n: hours });
  return new Date(at).toLocaleDateString();
}

export function TeamNotesPanel({
  engine,
  message,
  online,
  me,
  onNotice,
}: {
  engine: MailEngine;
  message: MailMessage;
  online: boolean;
  me: TeamIdentity;
  onNotice: (text: string) => void;
}) {
  const [state, setState] = useState<State | undefined>(undefined);
  const [all, setAll] = useState(false);
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  const shownId = useRef(message.id);
  shownId.current = message.id;

  const load = useCallback(() => {
    const id = message.id;
    engine.getTeamNotes(message).then(
      (view) => {
        if (shownId.current !== id) return;
        setState({ messageId: id, notes: view.notes, stale: view.stale, ...(view.problem ? { problem: view.problem } : {}) });
      },
      (error: unknown) => {
        if (shownId.current === id) setState({ messageId: id, notes: [], stale: false, error: errorMessage(error) });
      },
    );
    // The row changes with every flag; only its id matters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [engine, message.id]);

  useEffect(() => {
    setState(undefined);
    setAll(false);
    setEditing(false);
    setText('');
    load();
  }, [load]);

  const stale = state?.stale ?? false;
  useEffect(() => {
    if (online && stale) load();
  }, [online, stale, load]);

  const current = state?.messageId === message.id ? state : undefined;
  const problem = current?.problem;

  const fail = (error: unknown) => {
    onNotice(errorMessage(error));
    if (error instanceof TeamNoteError && (error.code === 'newer' || error.code === 'unreadable')) {
      const code = error.code;
      setState((now) => (now ? { ...now, problem: code } : now));
    }
  };

  const save = async () => {
    const typed = text.trim();
    if (!online || problem || saving || typed === '' || text.length > MAX_TEAM_NOTE_CHARS) return;
    setSaving(true);
    const id = message.id;
    try {
      const notes = await engine.addTeamNote(message, text, { name: me.name, address: me.addresses[0] ?? '' });
      if (shownId.current === id) setState({ messageId: id, notes, stale: false });
      onNotice(t('Teamnotiz gespeichert – für alle im Postfach sichtbar'));
      setEditing(false);
      setText('');
    } catch (error) {
      fail(error);
    } finally {
      setSaving(false);
    }
  };

  const remove = async (note: TeamNote) => {
    const yes = await ask({
      message: t('Eigene Teamnotiz löschen?'),
      confirmLabel: t('Notiz löschen'),
      cancelLabel: t('Abbrechen'),
      danger: true,
    });
    if (!yes) return;
    setSaving(true);
    const id = message.id;
    try {
      const notes = await engine.removeTeamNote(message, note.id, me);
      if (shownId.current === id) setState({ messageId: id, notes, stale: false });
      onNotice(t('Teamnotiz gelöscht'));
    } catch (error) {
      fail(error);
    } finally {
      setSaving(false);
    }
  };

  const notes = current?.notes ?? [];
  const hiddenCount = all ? 0 : Math.max(0, notes.length - SHOWN);
  const visible = notes.slice(hiddenCount);
  const over = text.length > MAX_TEAM_NOTE_CHARS;

  return (
    <section className="team-notes" aria-label={t('Teamnotizen')}>
      <header className="team-notes-head">
        <strong>
          <span aria-hidden="true">💬 </span>
          {t('Teamnotizen')}
          {notes.length > 0 && <span className="team-notes-count"> {notes.length}</span>}
        </strong>
        <span className="team-notes-hint">{t('nur für Kollegen im Postfach, nie für den Absender')}</span>
        <button
          type="button"
          aria-label={t('Teamnotizen neu laden')}
          title={t('Neu laden – zeigt Notizen, die Kollegen gerade geschrieben haben')}
          disabled={!online || saving}
          onClick={load}
        >
          ↻
        </button>
      </header>
      {!current && <p className="team-notes-state">{t('Lädt …')}</p>}
      {current?.stale && <p className="team-notes-state">{t('Offline – zuletzt geladener Stand.')}</p>}
      {current?.error && <p className="team-notes-state" role="alert">{current.error}</p>}
      {problem && <p className="team-notes-state" role="alert">{t(TEAM_NOTE_TEXTS[problem])}</p>}
      {hiddenCount > 0 && (
        <button type="button" className="link" onClick={() => setAll(true)}>
          {t('{n} ältere Notizen anzeigen', { n: hiddenCount })}
        </button>
      )}
      <ul className="team-notes-list">
        {visible.map((note) => {
          const own = isOwnTeamNote(note, me);
          const who = note.author.name || note.author.address;
          return (
            <li key={note.id} className="team-note">
              <TeamBadge name={who || '?'} />
              <span className="team-note-author">{own ? t('Ich ({name})', { name: who }) : who || t('Unbekannt')}</span>
              <time dateTime={note.at} title={new Date(note.at).toLocaleString()}>
                {relative(note.at)}
              </time>
              <p className="team-note-text">{note.text}</p>
              {own && (
                <button type="button" aria-label={t('Eigene Teamnotiz löschen')} disabled={!online || saving} onClick={() => void remove(note)}>
                  {t('Löschen')}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {editing ? (
        <div className="team-note-editor">
          <textarea
            rows={3}
            maxLength={MAX_TYPED}
            autoFocus
            aria-label={t('Teamnotiz für Kollegen')}
            placeholder={t('z. B. „Kunde zurückgerufen – Angebot folgt bis Freitag“')}
            value={text}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && event.ctrlKey) {
                event.preventDefault();
                void save();
              } else if (event.key === 'Escape') {
                event.stopPropagation();
                setEditing(false);
              }
            }}
          />
          <div className="team-note-editor-row">
            <button
              type="button"
              className="primary"
              disabled={!online || !!problem || saving || text.trim() === '' || over}
              onClick={() => void save()}
            >
              {saving ? t('Speichert …') : t('Speichern')}
            </button>
            <button type="button" onClick={() => setEditing(false)}>
              {t('Abbrechen')}
            </button>
            <span className={over ? 'team-note-counter over' : 'team-note-counter'}>
              {text.length} / {MAX_TEAM_NOTE_CHARS}
            </span>
            <span className="team-note-keys">{t('Strg+Enter speichert')}</span>
          </div>
        </div>
      ) : (
        <button
          type="button"
          title={online ? t('Internen Vermerk für Kollegen anlegen') : t(TEAM_NOTE_TEXTS.offline)}
          disabled={!online || !!problem}
          className="team-note-new"
          onClick={() => setEditing(true)}
        >
          <span aria-hidden="true">+ </span>
          {t('Teamnotiz schreiben')}
        </button>
      )}
    </section>
  );
}
