/**
 * The reader's "Teamarbeit" bar in shared mailboxes: who is responsible for
 * the mail and whether it is done, both kept in its categories. Every change
 * goes through the engine's read-modify-write `updateCategories`, which reads
 * the server's current list first; when a colleague assigned someone else in
 * the meantime, the user decides before it is overwritten.
 */
import { useEffect, useRef, useState } from 'react';
import { ask } from '../ui/dialogs.tsx';
import { errorMessage, t } from '../core/i18n.ts';
import type { MailDatabase } from '../store/db.ts';
import type { MailEngine } from '../store/engine.ts';
import type { MailMessage } from '../store/types.ts';
import { assigneeCandidates, assigneeOf, isDone, isMe, withAssignee, withDone, type TeamPerson } from './assignment.ts';
import { cleanTeamName, type TeamIdentity } from './presence.ts';
import { TeamBadge } from './TeamBadge.tsx';

const MAX_NAME = 120;

async function candidatesFor(db: MailDatabase, accountId: string, me: TeamIdentity): Promise<TeamPerson[]> {
  const rows = await db.messages.where('accountId').equals(accountId).filter((m) => (m.categories?.length ?? 0) > 0).toArray();
  const contacts: TeamPerson[] = [];
  for (const contact of (await db.contacts.toArray()) as { firstName?: unknown; lastName?: unknown; emails?: unknown }[]) {
    const name = [contact.firstName, contact.lastName].filter((part) => typeof part === 'string' && part !== '').join(' ');
    const address = Array.isArray(contact.emails) && typeof contact.emails[0] === 'string' ? contact.emails[0] : '';
    if (name || address) contacts.push({ name, address });
  }
  return assigneeCandidates({ me, categories: rows.map((row) => row.categories), contacts });
}

export function AssignmentBar({
  engine,
  db,
  message,
  me,
  onNotice,
  onArchive,
  presence,
}: {
  engine: MailEngine;
  db: MailDatabase;
  message: MailMessage;
  me: TeamIdentity;
  onNotice: (text: string) => void;
  onArchive?: (message: MailMessage) => void;
  presence?: React.ReactNode;
}) {
  const assignee = assigneeOf(message.categories);
  const done = isDone(message.categories);
  const [open, setOpen] = useState(false);
  const [people, setPeople] = useState<TeamPerson[]>([]);
  const [other, setOther] = useState('');
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return undefined;
    let alive = true;
    void candidatesFor(db, message.accountId, me).then((list) => alive && setPeople(list));
    const outside = (event: PointerEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    document.addEventListener('pointerdown', outside);
    document.addEventListener('keydown', escape);
    return () => {
      alive = false;
      document.removeEventListener('pointerdown', outside);
      document.removeEventListener('keydown', escape);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, db, message.accountId]);

  const assign = async (name: string | null) => {
    setOpen(false);
    setOther('');
    const shown = assignee;
    let kept: string | null = null;
    try {
      const next = await engine.updateCategories(
        message,
        (categories) => withAssignee(categories, name),
        async (categories) => {
          const now = assigneeOf(categories);
          const differs = (a: string | null, b: string | null) => cleanTeamName(a ?? '').toLowerCase() !== cleanTeamName(b ?? '').toLowerCase();
          if (!now || !differs(now, shown) || !differs(now, name)) return true;
          const yes = await ask({
            message: t('Inzwischen ist {name} zuständig – trotzdem übernehmen?', { name: now }),
            confirmLabel: t('Trotzdem übernehmen'),
            cancelLabel: t('Abbrechen'),
          });
          if (!yes) kept = now;
          return yes;
        },
      );
      if (!next) {
        if (kept) onNotice(t('Nicht geändert – zuständig bleibt {name}', { name: kept }));
        return;
      }
      onNotice(name ? t('Zuständig: {name} – für alle im Postfach sichtbar', { name: cleanTeamName(name) }) : t('Zuweisung entfernt'));
    } catch (error) {
      onNotice(errorMessage(error));
    }
  };

  const setDone = async (value: boolean, archive = false) => {
    try {
      const next = await engine.updateCategories(message, (categories) => withDone(categories, value));
      onNotice(value ? t('Als erledigt markiert') : t('Wieder offen'));
      if (archive && next && onArchive) onArchive({ ...message, categories: next });
    } catch (error) {
      onNotice(errorMessage(error));
    }
  };

  const mine = isMe(assignee, me);
  const label = assignee ? (mine ? t('Ich ({name})', { name: assignee }) : assignee) : t('Niemand');

  return (
    <div className="assignment-bar" role="group" aria-label={t('Teamarbeit')} ref={box}>
      {presence}
      <span className="assignment-label">{t('Zuständig')}</span>
      <button
        type="button"
        className="assignment-button"
        aria-haspopup="menu"
        aria-expanded={open}
        title={t('Zuständige Person wählen – alle im geteilten Postfach sehen es')}
        onClick={() => setOpen(!open)}
      >
        {assignee && <TeamBadge name={assignee} />}
        {label}
      </button>
      {open && (
        <div className="assignment-menu" role="menu" aria-label={t('Zuständig')}>
          {!mine && (
            <button type="button" role="menuitem" onClick={() => void assign(me.name || me.addresses[0] || '')}>
              {t('Mir zuweisen')}
            </button>
          )}
          {people
            .filter((person) => !assignee || cleanTeamName(person.name || person.address).toLowerCase() !== cleanTeamName(assignee).toLowerCase())
            .map((person) => (
              <button key={person.address || person.name} type="button" role="menuitem" onClick={() => void assign(person.name || person.address)}>
                <TeamBadge name={person.name || person.address} />
                <span>{person.name || person.address}</span>
                {person.address && person.name && <small>{person.address}</small>}
              </button>
            ))}
          <form
            className="assignment-other"
            onSubmit={(event) => {
              event.preventDefault();
              if (cleanTeamName(other)) void assign(other);
            }}
          >
            <input
              value={other}
              maxLength={MAX_NAME}
              placeholder={t('Name oder Adresse …')}
              aria-label={t('Andere Person: Name oder Adresse')}
              onChange={(event) => setOther(event.target.value)}
            />
            <button type="submit" disabled={!cleanTeamName(other)}>
              {t('Zuweisen')}
            </button>
          </form>
          {assignee && (
            <button type="button" role="menuitem" onClick={() => void assign(null)}>
              {t('Zuweisung entfernen')}
            </button>
          )}
        </div>
      )}
      <button
        type="button"
        aria-pressed={done}
        title={done ? t('Wieder als offen markieren') : t('Als erledigt markieren – für alle im Postfach sichtbar')}
        onClick={() => void setDone(!done)}
      >
        {'✓ '}
        {done ? t('Erledigt') : t('Erledigen')}
      </button>
      {!done && onArchive && (
        <button type="button" title={t('Als erledigt markieren und ins Archiv verschieben')} onClick={() => void setDone(true, true)}>
          {t('Erledigt + archivieren')}
        </button>
      )}
    </div>
  );
}
