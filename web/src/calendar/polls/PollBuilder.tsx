/**
 * The event editor's poll mode: the proposed times picked one by one with
 * the editor's own start and end fields, and the sending of the poll,
 * which creates it at the gateway and hands the invitation mail with the
 * voting link to the composer as a mailto address. Kept beside the poll
 * store so that the editor itself only switches the mode on and off.
 */
import { t } from '../../core/i18n.ts';
import { openExternal } from '../../ui/links.ts';
import { movedWhen, timeText } from '../viewParts.tsx';
import type { Person } from '../model/types.ts';
import { createPoll, pollLink } from './polls.ts';

export interface Proposal {
  start: string;
  end: string;
}

/** Why the shown time cannot be proposed, or "" when it can. */
export function proposalBlocked(range: { start: number; end: number }, allDay: boolean, proposals: readonly Proposal[]): string {
  if (allDay) return t('Für Umfragen bitte Uhrzeiten wählen (nicht ganztägig).');
  if (range.end <= range.start) return t('Das Ende liegt vor dem Beginn.');
  if (proposals.some((proposal) => Date.parse(proposal.start) === range.start)) return t('Diese Zeit ist schon vorgeschlagen – oben eine andere wählen.');
  return '';
}

export function withProposal(proposals: readonly Proposal[], range: { start: number; end: number }): Proposal[] {
  return [...proposals, { start: new Date(range.start).toISOString(), end: new Date(range.end).toISOString() }].sort((a, b) => Date.parse(a.start) - Date.parse(b.start));
}

export interface PollBuilderProps {
  range: { start: number; end: number };
  allDay: boolean;
  proposals: readonly Proposal[];
  onChange(proposals: Proposal[]): void;
}

export function PollBuilder({ range, allDay, proposals, onChange }: PollBuilderProps) {
  const blocked = proposalBlocked(range, allDay, proposals);
  return (
    <section className="cal-poll" aria-label={t('Terminumfrage')}>
      <p className="cal-editor-hint">
        {t('Wählen Sie oben Beginn und Ende und fügen Sie jede passende Zeit als Vorschlag hinzu. Die Teilnehmenden stimmen ohne Anmeldung ab; danach legen Sie im Kalender unter „Umfragen“ die Zeit fest.')}
      </p>
      <button type="button" disabled={blocked !== ''} title={blocked || undefined} onClick={() => onChange(withProposal(proposals, range))}>
        + {t('Diese Zeit vorschlagen')}
      </button>
      {blocked && <p className="cal-editor-hint">{blocked}</p>}
      {proposals.length > 0 && (
        <ul className="cal-poll-list" aria-label={t('Vorschläge')}>
          {proposals.map((proposal) => (
            <li key={proposal.start}>
              {movedWhen(proposal.start, false)} – {timeText(proposal.end)}{' '}
              <button type="button" aria-label={t('Vorschlag entfernen')} title={t('Vorschlag entfernen')} onClick={() => onChange(proposals.filter((entry) => entry !== proposal))}>
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export interface PollSending {
  title: string;
  /** The account's display name, else its address. */
  organizer: string;
  location: string;
  description: string;
  attendees: Person[];
  proposals: readonly Proposal[];
  meetingId?: string;
}

/** The mailto address of the invitation: every attendee, the subject and the text with the link. */
export function pollInvitation(sending: Pick<PollSending, 'title' | 'organizer' | 'attendees' | 'proposals'>, link: string): string {
  // a line break must never reach the subject header
  const title = sending.title.replace(/[\r\n]+/g, ' ');
  const body = t(
    'Hallo,\n\nwann passt es Ihnen für „{title}“? Bitte stimmen Sie hier ab – ohne Anmeldung, dauert eine Minute:\n{link}\n\nVorschläge:\n{options}\n\nViele Grüße\n{name}',
    { title, link, options: sending.proposals.map((proposal) => '• ' + movedWhen(proposal.start, false)).join('\n'), name: sending.organizer },
  );
  const to = sending.attendees.map((person) => encodeURIComponent(person.address)).join(',');
  return `mailto:${to}?subject=${encodeURIComponent(t('Terminumfrage: {title}', { title }))}&body=${encodeURIComponent(body)}`;
}

/** Creates the poll and opens the composer with its invitation. */
export async function sendPoll(sending: PollSending): Promise<void> {
  const poll = await createPoll({
    title: sending.title,
    organizer: sending.organizer,
    location: sending.location,
    note: sending.description.trim().slice(0, 1000),
    options: sending.proposals.map((proposal) => ({ start: proposal.start, end: proposal.end })),
    attendees: sending.attendees,
    body: sending.description,
    ...(sending.meetingId ? { meetingId: sending.meetingId } : {}),
  });
  await openExternal(pollInvitation(sending, pollLink(poll.id)));
}
