/**
 * Three tabs of the corvida pane: the due tasks of the next two weeks
 * („Was ansteht“, completed from their check button), the open tickets
 * („Offene Vorgänge“, outages marked) and the people search. Each row opens
 * its record in the office tab and has the record menu with what fits the
 * list. The deal board is `DealBoard.tsx`.
 */
import { useState, type FormEvent } from 'react';
import { appActions } from '../../core/appActions.ts';
import { callNumber } from '../../core/callNumber.ts';
import { errorMessage, t, uiLocale } from '../../core/i18n.ts';
import { contextMenuProps } from '../../ui/contextMenu.tsx';
import type { CorvidaConnector, CorvidaPerson } from '../model/connectors/corvida.ts';
import { crmRecordMenu } from '../model/helpers.ts';
import type { CrmTask, CrmTaskList } from '../model/types.ts';
import { corvidaDate, impactLabel } from './corvidaModel.ts';
import { commonHandlers, failedText, LoadedBody, TabHead, useTabLoad } from './listState.tsx';

export interface ListTabProps {
  corvida: CorvidaConnector;
  shown: boolean;
  onOpen(url: string): void;
  onNotice(text: string): void;
}

const SOURCE = 'corvida';
const text = (value: unknown): string => (typeof value === 'string' ? value : '');

function RecordTitle({ title, url, onOpen }: { title: string; url?: string | undefined; onOpen(url: string): void }) {
  if (!url) return <span className="corvida-title">{title}</span>;
  return (
    <button type="button" className="corvida-title link-button" onClick={() => onOpen(url)}>
      {title}
    </button>
  );
}

export function TasksTab({ corvida, shown, onOpen, onNotice }: ListTabProps) {
  const load = useTabLoad<CrmTaskList>(shown, () => corvida.dueTasks(14));
  const [completing, setCompleting] = useState<ReadonlySet<string>>(new Set());
  const complete = (task: CrmTask) => {
    setCompleting((current) => new Set(current).add(task.id));
    corvida.completeTask(task.id).then(
      () => {
        onNotice(t('Erledigt: {subject}', { subject: task.subject }));
        load.reload();
      },
      (err: unknown) => onNotice(failedText(err)),
    ).finally(() =>
      setCompleting((current) => {
        const next = new Set(current);
        next.delete(task.id);
        return next;
      }),
    );
  };
  const summary = load.loaded.state === 'ready' ? load.loaded.data.summary : '';
  return (
    <section className="corvida-list" aria-label={t('Was ansteht')}>
      <TabHead title={t('Was ansteht')} status={summary} onReload={load.reload} />
      <LoadedBody load={load}>
        {(list) =>
          list.data.length === 0 ? (
            <p className="corvida-muted">{t('Keine offenen Aufgaben in den nächsten zwei Wochen.')}</p>
          ) : (
            <ul className="corvida-rows">
              {list.data.map((task) => {
                const busy = completing.has(task.id);
                const related = text(task.contact_name) || text(task.organization_name) || text(task.deal_title);
                const detail = [related, task.note ?? ''].filter((part) => part !== '').join(' · ');
                const due = task.due_on ? corvidaDate(task.due_on, uiLocale) : '';
                const newEvent = appActions().newEvent;
                const addTask = appActions().addTask;
                const menu = () =>
                  crmRecordMenu(
                    { title: task.subject, ...(task.url ? { url: task.url } : {}), source: SOURCE },
                    {
                      ...commonHandlers(onOpen),
                      ...(busy ? {} : { done: () => complete(task) }),
                      ...(addTask ? { addTask: () => addTask(task.subject, task.note ?? undefined) } : {}),
                      ...(newEvent && task.due_on
                        ? { planEvent: () => newEvent({ kind: 'appointment', subject: task.subject, start: new Date(`${task.due_on.slice(0, 10)}T09:00:00`) }) }
                        : {}),
                    },
                  );
                return (
                  <li key={task.id} className={'corvida-row' + (task.overdue ? ' corvida-alert' : '')} tabIndex={0} {...contextMenuProps(menu, { title: task.subject })}>
                    <button type="button" className="corvida-check" title={t('Als erledigt markieren')} aria-label={t('Als erledigt markieren')} disabled={busy} onClick={() => complete(task)}>
                      ✓
                    </button>
                    <span className="corvida-main">
                      <RecordTitle title={task.subject} url={task.url} onOpen={onOpen} />
                      {detail ? <span className="corvida-muted">{detail}</span> : null}
                    </span>
                    {due ? <span className="corvida-date">{task.overdue ? t('überfällig · {date}', { date: due }) : due}</span> : null}
                  </li>
                );
              })}
            </ul>
          )
        }
      </LoadedBody>
    </section>
  );
}

export function TicketsTab({ corvida, shown, onOpen }: ListTabProps) {
  const load = useTabLoad(shown, () => corvida.openTickets());
  const count = load.loaded.state === 'ready' ? t('{n} offen', { n: load.loaded.data.length }) : '';
  return (
    <section className="corvida-list" aria-label={t('Offene Vorgänge')}>
      <TabHead title={t('Offene Vorgänge')} status={count} onReload={load.reload} />
      <LoadedBody load={load}>
        {(tickets) =>
          tickets.length === 0 ? (
            <p className="corvida-muted">{t('Keine offenen Vorgänge.')}</p>
          ) : (
            <ul className="corvida-rows">
              {tickets.map((ticket) => {
                const impact = impactLabel(ticket.impact);
                const number = text(ticket.number);
                const addTask = appActions().addTask;
                const menu = () =>
                  crmRecordMenu(
                    { title: ticket.subject, url: ticket.url, ...(number ? { number } : {}), source: SOURCE },
                    { ...commonHandlers(onOpen), ...(addTask ? { addTask: () => addTask(ticket.subject) } : {}) },
                  );
                return (
                  <li key={ticket.id} className={'corvida-row' + (ticket.impact === 'ausfall' ? ' corvida-alert' : '')} tabIndex={0} {...contextMenuProps(menu, { title: ticket.subject })}>
                    <span className="corvida-main">
                      <RecordTitle title={ticket.subject} url={ticket.url} onOpen={onOpen} />
                      <span className="corvida-muted">{[number, impact ? t(impact) : ''].filter((part) => part !== '').join(' · ')}</span>
                    </span>
                    {ticket.opened_at ? <span className="corvida-date">{corvidaDate(ticket.opened_at, uiLocale)}</span> : null}
                  </li>
                );
              })}
            </ul>
          )
        }
      </LoadedBody>
    </section>
  );
}

function personName(person: CorvidaPerson): string {
  return person.name || [text(person.given_name), text(person.family_name)].filter(Boolean).join(' ') || text(person.email);
}

type Search = { state: 'idle' } | { state: 'running' } | { state: 'done'; people: CorvidaPerson[] } | { state: 'failed'; error: string };

export function PeopleTab({ corvida, onOpen }: ListTabProps) {
  const [query, setQuery] = useState('');
  const [search, setSearch] = useState<Search>({ state: 'idle' });
  const usable = query.trim().length >= 2;
  const run = (event: FormEvent) => {
    event.preventDefault();
    if (!usable || search.state === 'running') return;
    setSearch({ state: 'running' });
    corvida.findPeople(query).then(
      (people) => setSearch({ state: 'done', people }),
      (err: unknown) => setSearch({ state: 'failed', error: errorMessage(err) }),
    );
  };
  return (
    <section className="corvida-list" aria-label={t('Kontakte')}>
      <form className="corvida-search" role="search" onSubmit={run}>
        <input type="search" aria-label={t('Kontakt suchen')} placeholder={t('Name, Firma oder E-Mail-Adresse')} value={query} onChange={(event) => setQuery(event.target.value)} />
        <button type="submit" disabled={!usable || search.state === 'running'}>
          {search.state === 'running' ? t('Sucht …') : t('Suchen')}
        </button>
      </form>
      {search.state === 'failed' && (
        <p className="corvida-error" role="alert">
          {'✕ ' + search.error}
        </p>
      )}
      {search.state === 'done' && search.people.length === 0 && <p className="corvida-muted">{t('Keine Treffer.')}</p>}
      {search.state === 'done' && search.people.length > 0 && (
        <ul className="corvida-rows" aria-label={t('Treffer')}>
          {search.people.map((person) => {
            const name = personName(person);
            const phone = person.phones[0];
            const email = text(person.email);
            const detail = [text(person.position), text(person.organization?.name), email].filter((part) => part !== '').join(' · ');
            const newEvent = appActions().newEvent;
            const menu = () =>
              crmRecordMenu(
                { title: name, url: person.url, ...(email ? { email } : {}), ...(phone ? { phone } : {}), source: SOURCE },
                {
                  ...commonHandlers(onOpen),
                  ...(newEvent && email ? { planEvent: () => newEvent({ kind: 'meeting', subject: name, attendees: [email] }) } : {}),
                },
              );
            return (
              <li key={person.id} className="corvida-row" tabIndex={0} {...contextMenuProps(menu, { title: name })}>
                <span className="corvida-main">
                  <RecordTitle title={name} url={person.url} onOpen={onOpen} />
                  {detail ? <span className="corvida-muted">{detail}</span> : null}
                </span>
                {phone ? (
                  <a
                    className="corvida-phone"
                    href={'tel:' + phone}
                    onClick={(event) => {
                      event.preventDefault();
                      void callNumber(phone, name);
                    }}
                  >
                    {'📞 ' + phone}
                  </a>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

