/**
 * The organizer's polls ("Terminumfragen"), opened from the calendar's
 * command "Umfragen ({n})": one card per poll with its link, the votes as
 * a table (one row per proposed time, one column per voter, the best
 * scores marked) and "Termin festlegen", which creates the event with its
 * invitations in the account's calendar and then closes the poll at the
 * gateway. Results are read only while online; each card shows its own
 * failures, so one broken poll never hides the others.
 */
import { useEffect, useState, type MouseEvent } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { Modal } from '../../ui/Modal.tsx';
import { ask } from '../../ui/dialogs.tsx';
import { appActions, copyText, openContextMenu } from '../../ui/contextMenu.tsx';
import { ItemMenuButton } from '../../ui/ItemMenuButton.tsx';
import { pollMenu } from '../../booking/editor/menus.ts';
import { openExternal } from '../../ui/links.ts';
import type { Services } from '../../services/contracts.ts';
import { createEventWithMeeting } from '../model/meetings.ts';
import { deviceZone } from '../eventForm.ts';
import { format } from '../viewParts.tsx';
import type { PollOption, PollResultsData } from './pollGateway.ts';
import { bestOptions, closePoll, deletePoll, pollLink, pollResults, usePolls, type MeetingPoll } from './polls.ts';

export interface PollsDialogProps {
  services: Services;
  online: boolean;
  onClose(): void;
  onNotice(text: string): void;
}

const ROW_TIME: Intl.DateTimeFormatOptions = { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' };
const MARKS: Record<string, { sign: string; label: string }> = {
  yes: { sign: '✓', label: 'Ja' },
  maybe: { sign: '?', label: 'Vielleicht' },
  no: { sign: '–', label: 'Nein' },
};

/** The calendar's command: shown while polls exist. */
export function PollsButton(props: Omit<PollsDialogProps, 'onClose'>) {
  const polls = usePolls();
  const [open, setOpen] = useState(false);
  if (polls.length === 0 && !open) return null;
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        {t('Umfragen ({n})', { n: polls.length })}
      </button>
      {open && <PollsDialog {...props} onClose={() => setOpen(false)} />}
    </>
  );
}

export function PollsDialog(props: PollsDialogProps) {
  const polls = usePolls();
  return (
    <Modal title={t('Terminumfragen')} onClose={props.onClose} wide className="cal-polls">
      {polls.length === 0 ? (
        <p>{t('Noch keine Umfragen. Im neuen Termin mit Teilnehmenden auf „Terminumfrage“ klicken.')}</p>
      ) : (
        polls.map((poll) => <PollCard key={poll.id} poll={poll} {...props} />)
      )}
    </Modal>
  );
}

function PollCard({ poll, services, online, onNotice }: PollsDialogProps & { poll: MeetingPoll }) {
  const [results, setResults] = useState<PollResultsData | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState('');
  const link = pollLink(poll.id);

  useEffect(() => {
    if (!online) return undefined;
    let current = true;
    setLoading(true);
    pollResults(poll).then(
      (answer) => current && (setResults(answer), setError('')),
      (err: unknown) => current && setError(errorMessage(err)),
    ).finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
    // the poll's id and key decide; a changed record (chosen) needs no new read
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [poll.id, poll.ownerKey, online]);

  const chosen = poll.chosen ?? (results?.chosen ? results.chosen.id : undefined);
  const closed = chosen !== undefined;
  const compose = appActions().compose;

  const copy = () => void copyText(link, t('Link kopiert'));
  const remove = async () => {
    if (!(await ask({ message: t('Umfrage „{title}“ löschen?', { title: poll.title }), confirmLabel: t('Umfrage löschen'), danger: true }))) return;
    await deletePoll(poll);
  };
  const remind = () =>
    compose?.({
      to: poll.attendees.map((person) => person.address).join(', '),
      subject: t('Erinnerung: Terminumfrage „{title}“', { title: poll.title }),
      body: t('Bitte tragen Sie noch ein, wann es Ihnen passt: {link}', { link }),
    });

  const entries = () =>
    pollMenu({ closed }, {
      open: () => void openExternal(link),
      copy,
      ...(poll.attendees.length > 0 && compose ? { share: remind } : {}),
      delete: () => void remove(),
    });
  const menu = (event: MouseEvent) => {
    event.preventDefault();
    openContextMenu(entries(), { x: event.clientX, y: event.clientY }, { title: poll.title });
  };

  const fix = async (option: PollOption) => {
    const when = format(new Date(option.start), ROW_TIME);
    if (!(await ask({ message: t('Termin am {when} festlegen und alle einladen?', { when }), confirmLabel: t('Festlegen und einladen') }))) return;
    setBusy(true);
    setError('');
    try {
      const provider = services.meetings.find((entry) => entry.id === poll.meetingId);
      await createEventWithMeeting(
        services.calendar,
        { subject: poll.title, start: option.start, end: option.end, timeZone: deviceZone(), attendees: poll.attendees, body: poll.body, location: poll.location, isAllDay: false },
        provider,
      );
      await closePoll(poll, option.id);
      setDone(t('Termin festgelegt – Einladungen verschickt'));
      onNotice(t('Termin festgelegt – Einladungen verschickt'));
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };

  const best = results ? bestOptions(results, closed) : new Set<string>();
  return (
    <article className="cal-poll-card" aria-label={poll.title}>
      <header onContextMenu={menu}>
        <strong>{poll.title}</strong>
        <span>{t(' · {n} Teilnehmende eingeladen', { n: poll.attendees.length })}</span>
        {results && <span>{t(' · {n} Antworten', { n: results.votes.length })}</span>}{' '}
        <button type="button" onClick={copy}>
          {t('Link kopieren')}
        </button>{' '}
        <button type="button" className="danger" onClick={() => void remove()}>
          {t('Löschen')}
        </button>{' '}
        <ItemMenuButton name={poll.title} entries={entries} />
      </header>
      {loading && <p role="status">{t('Wird geladen …')}</p>}
      {error && (
        <p className="cal-error" role="alert">
          {error}
        </p>
      )}
      {done && <p role="status">{done}</p>}
      {results && (
        <table className="cal-poll-table">
          <thead>
            <tr>
              <th scope="col">{t('Zeit')}</th>
              {results.votes.map((vote) => (
                <th key={vote.email} scope="col" title={vote.email}>
                  {vote.name}
                </th>
              ))}
              <th scope="col">{t('Ja')}</th>
              <th scope="col" />
            </tr>
          </thead>
          <tbody>
            {results.options.map((option) => (
              <tr key={option.id} className={best.has(option.id) ? 'best' : undefined}>
                <th scope="row">{format(new Date(option.start), ROW_TIME)}</th>
                {results.votes.map((vote) => {
                  const mark = MARKS[vote.answers[option.id] ?? 'no'] ?? MARKS.no!;
                  return (
                    <td key={vote.email} title={t(mark.label)} aria-label={t(mark.label)}>
                      {mark.sign}
                    </td>
                  );
                })}
                <td>{results.votes.filter((vote) => vote.answers[option.id] === 'yes').length}</td>
                <td>
                  {chosen === option.id ? (
                    <span>✓ {t('Festgelegt')}</span>
                  ) : (
                    !closed && (
                      <button type="button" disabled={busy || !online} onClick={() => void fix(option)}>
                        {t('Termin festlegen')}
                      </button>
                    )
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </article>
  );
}
