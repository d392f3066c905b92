/**
 * Team state in message-list rows of shared mailboxes (the presence chip,
 * the assignee's badge, "✓" for done mails) and the list's team filter bar.
 */
import { t } from '../core/i18n.ts';
import type { MailMessage } from '../store/types.ts';
import { assigneeOf, isDone, teamCounts, type TeamFilter } from './assignment.ts';
import { othersReplying, type TeamIdentity } from './presence.ts';
import { collisionHintsEnabled } from './presence.ts';
import { TeamBadge } from './TeamBadge.tsx';
import './team.css';

export function TeamBadges({ message, me }: { message: MailMessage; me: TeamIdentity }) {
  const assignee = assigneeOf(message.categories);
  const replying = collisionHintsEnabled() ? othersReplying(message.categories, undefined, me, Date.now()) : [];
  const first = replying[0] ?? '';
  const short = first.includes('@') ? first.split('@')[0]! : first.split(' ')[0]!;
  return (
    <span className="team-badges">
      {replying.length > 0 && (
        <span className="presence-chip" title={replying.length === 1 ? t('{name} antwortet gerade', { name: first }) : t('{names} antworten gerade', { names: replying.join(', ') })}>
          {'✍ '}
          {replying.length === 1 ? short : replying.length}
        </span>
      )}
      {assignee && <TeamBadge name={assignee} title={t('Zuständig: {name}', { name: assignee })} />}
      {isDone(message.categories) && (
        <span className="team-done" title={t('Erledigt')}>
          ✓
        </span>
      )}
    </span>
  );
}

const FILTERS: { id: TeamFilter; label: string }[] = [
  { id: 'all', label: 'Alle' },
  { id: 'mine', label: 'Mir zugewiesen' },
  { id: 'unassigned', label: 'Nicht zugewiesen' },
  { id: 'open', label: 'Offen' },
];

export function TeamFilterBar({
  messages,
  me,
  filter,
  onChange,
}: {
  messages: readonly Pick<MailMessage, 'categories'>[];
  me: TeamIdentity;
  filter: TeamFilter;
  onChange: (filter: TeamFilter) => void;
}) {
  const counts = teamCounts(messages, me);
  return (
    <div className="team-filter-bar" role="group" aria-label={t('Team-Filter')}>
      {FILTERS.map(({ id, label }) => (
        <button
          key={id}
          type="button"
          aria-pressed={filter === id}
          onClick={() => onChange(filter === id ? 'all' : id)}
        >
          {t(label)}
          {id !== 'all' && <span className="team-filter-count"> {counts[id]}</span>}
        </button>
      ))}
    </div>
  );
}
