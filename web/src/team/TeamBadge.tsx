/**
 * The round badge of a person in team views: initials on the colour that the
 * category colour rule gives the lower-cased name, so a person looks the same
 * in the list, the assignment bar and the notes.
 */
import { badgeColor, initials } from './assignment.ts';

export function TeamBadge({ name, title }: { name: string; title?: string }) {
  return (
    <span className="team-badge" style={{ background: badgeColor(name) }} title={title} aria-hidden={title ? undefined : true}>
      {initials(name)}
    </span>
  );
}
