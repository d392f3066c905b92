/**
 * The event editor: creates, edits, duplicates, deletes and cancels one
 * event of `services.calendar`. A new event's title takes free text
 * ("Besprechung morgen von 10 bis 11 mit Einkauf @ Raum 3") and offers what
 * it recognised as one line to apply; an edited event is saved as a patch
 * of only what changed against the values the editor opened with, so a
 * server never sees untouched fields rewritten.
 *
 * The form's rules live in eventForm.ts; this file holds the controls and
 * the calls to the back-end. Opened over a mail view the editor gets no
 * loaded events and no calendar list: it saves into the default calendar.
 */
import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { getPref } from '../core/prefs.ts';
import { inputExamples } from '../core/inputExamples.ts';
import { Modal } from '../ui/Modal.tsx';
import { ask } from '../ui/dialogs.tsx';
import { RecipientField, invalidAddresses } from '../compose/RecipientField.tsx';
import { DictationButton } from '../compose/dictation/DictationButton.tsx';
import { useDictation } from '../compose/dictation/useDictation.ts';
import { suggestAddresses, type ContactFields } from '../contacts/model/contact.ts';
import { defaultMeetingProvider } from '../services/meetings.ts';
import type { Services } from '../services/contracts.ts';
import { createEventWithMeeting, meetingLabel } from './model/meetings.ts';
import { parseQuickEntry } from './model/quickEntry.ts';
import { defaultEventStart } from './model/scheduling.ts';
import { sendsCancellations } from './model/eventActions.ts';
import type { CalendarEvent, CalendarInfo, EventDraft, EventRequest, Person, ShowAs } from './model/types.ts';
import {
  DURATIONS,
  FALLBACK_CATEGORIES,
  applyQuickEntry,
  conflictText,
  deleteQuestion,
  deviceZone,
  draftOf,
  durationLabel,
  formRange,
  initialForm,
  isMeetingWithAttendees,
  minutesBetween,
  patchOf,
  quickFound,
  quickSummary,
  reminderChoices,
  reminderLabel,
  sendsUpdate,
  wallClock,
  withDuration,
  withStart,
  type EventForm,
} from './eventForm.ts';
import { EventResponses } from './EventResponses.tsx';
import { SchedulingAssistant } from './SchedulingAssistant.tsx';
import { RoomPicker } from './RoomPicker.tsx';
import { PollBuilder, sendPoll, type Proposal } from './polls/PollBuilder.tsx';

export interface EventDialogProps {
  services: Services;
  online: boolean;
  request: EventRequest;
  defaultDay?: Date;
  existing?: CalendarEvent;
  events?: readonly CalendarEvent[];
  calendars?: readonly CalendarInfo[];
  onClose(): void;
  onCreated(event: CalendarEvent): void;
  onUpdated?(event: CalendarEvent, wholeSeries: boolean): void;
  onDeleted?(event: CalendarEvent, wholeSeries: boolean): void;
  now?: () => Date;
}

const SHOW_AS: { value: ShowAs; label: string }[] = [
  { value: 'free', label: 'Frei' },
  { value: 'workingElsewhere', label: 'Woanders tätig' },
  { value: 'tentative', label: 'Mit Vorbehalt' },
  { value: 'busy', label: 'Beschäftigt' },
  { value: 'oof', label: 'Abwesend' },
];
const PATTERNS: { value: EventForm['pattern']; label: string }[] = [
  { value: '', label: 'Keine Wiederholung' },
  { value: 'daily', label: 'Täglich' },
  { value: 'weekly', label: 'Wöchentlich' },
  { value: 'monthly', label: 'Monatlich' },
  { value: 'yearly', label: 'Jährlich' },
];
const OFFLINE = 'Offline – Termine können nur mit Verbindung angelegt werden.';
const ROOM_KINDS = new Set(['graph', 'ews', 'demo']);

const numberPref = (name: 'defaultDuration' | 'defaultReminder' | 'workStart' | 'workEnd', fallback: number) => {
  const value = Number(getPref(name));
  return Number.isFinite(value) && value > 0 ? value : fallback;
};

/** HTML of a loaded description as text: line breaks kept, at most one empty line in a row. */
function htmlText(html: string): string {
  return html
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/(p|div|li|tr|h[1-6])\s*>/gi, '\n')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;|\u00a0/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/&amp;/g, '&')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

function zoneList(): string[] {
  try {
    return Intl.supportedValuesOf('timeZone');
  } catch {
    return [deviceZone()];
  }
}

export function EventDialog(props: EventDialogProps) {
  const { services, online, request, existing: opened, events = [], calendars = [] } = props;
  const backend = services.calendar;
  const now = props.now ?? (() => new Date());
  const defaultCalendar = calendars.find((calendar) => calendar.isDefault) ?? calendars[0];
  const defaultCalendarId = defaultCalendar?.id ?? 'main';
  const [duplicate, setDuplicate] = useState(false);
  const existing = duplicate ? undefined : opened;
  const [form, setForm] = useState<EventForm>(() => {
    const defaultDuration = request.kind === 'meeting' ? 30 : numberPref('defaultDuration', 60);
    const busy = events.filter((event) => event.showAs !== 'free' && !event.isAllDay);
    const defaultStart = defaultEventStart(now(), {
      ...(request.start ? { start: request.start } : {}),
      ...(props.defaultDay ? { day: props.defaultDay } : {}),
      workStart: numberPref('workStart', 8),
      workEnd: numberPref('workEnd', 17),
      busy,
      durationMinutes: defaultDuration,
    });
    const meeting = defaultMeetingProvider();
    const chosen = services.meetings.find((provider) => provider.id === meeting) ?? services.meetings[0];
    return initialForm({
      request,
      existing: opened,
      defaultStart,
      defaultDuration: numberPref('defaultDuration', 60),
      defaultReminder: numberPref('defaultReminder', 15),
      defaultCalendarId,
      defaultMeeting: chosen?.id ?? '',
    });
  });
  const snapshot = useMemo(() => draftOf(form, defaultCalendarId), []); // eslint-disable-line react-hooks/exhaustive-deps
  const [firstBody, setFirstBody] = useState(form.description);
  const descriptionTouched = useRef(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [quickDone, setQuickDone] = useState(form.title);
  const [categories, setCategories] = useState<{ name: string; color: string }[]>([]);
  const [contacts, setContacts] = useState<ContactFields[]>([]);
  const [showZones, setShowZones] = useState(false);
  const [showOptional, setShowOptional] = useState(form.optional !== '');
  const [assistant, setAssistant] = useState(false);
  const [roomsOpen, setRoomsOpen] = useState(false);
  const [cancelPanel, setCancelPanel] = useState(false);
  const [cancelNote, setCancelNote] = useState('');
  const [pollMode, setPollMode] = useState(false);
  const [proposals, setProposals] = useState<Proposal[]>([]);
  const dictation = useDictation((text) => {
    descriptionTouched.current = true;
    setForm((current) => ({ ...current, description: current.description ? current.description.replace(/\s*$/, ' ') + text : text }));
  });

  const update = (change: Partial<EventForm>) => setForm((current) => ({ ...current, ...change }));

  useEffect(() => {
    let current = true;
    Promise.resolve()
      .then(() => services.engine.listCategories(services.account.id))
      .then(
      (list) => current && setCategories(list.length > 0 ? list.map((entry) => ({ name: entry.name, color: entry.color ?? '#888888' })) : [...FALLBACK_CATEGORIES]),
      () => current && setCategories([]),
    );
    services.db.contacts.toArray().then(
      (list) => current && setContacts(list as ContactFields[]),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [services]);

  // The full description of an existing event, while the user has not changed the field.
  useEffect(() => {
    const getBody = backend.getEventBody;
    if (!opened || !getBody || !online) return undefined;
    let current = true;
    getBody.call(backend, opened).then(
      (body) => {
        if (!current) return;
        const text = body.contentType === 'html' ? htmlText(body.content) : body.content.trim();
        if (!text) return;
        setFirstBody(text);
        if (!descriptionTouched.current) setForm((state) => ({ ...state, description: text }));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [backend, opened, online]);

  const suggest = (query: string) => suggestAddresses(contacts, [], query);
  const range = formRange(form);
  const timesWrong = range.end <= range.start;
  const draft = draftOf(form, defaultCalendarId);
  const patch = existing ? patchOf(draft, snapshot, firstBody, form.teams) : {};
  const sendingUpdate = !!existing && sendsUpdate(existing, patch);
  const teamsProvider = services.meetings.find((provider) => provider.id === 'teams');
  const microsoft = backend.kind === 'graph';
  const series = !!existing && (existing.isRecurring || !!existing.seriesMasterId);
  const minutes = minutesBetween(form);
  const me: Person = { name: services.account.displayName, address: services.account.address };

  // Quick entry: new events only, once per text.
  const quick = useMemo(() => {
    if (existing || form.title.trim() === '' || form.title === quickDone) return undefined;
    const entry = parseQuickEntry(form.title, now());
    return quickFound(entry) ? entry : undefined;
    // `now` is the clock; the text decides
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [existing, form.title, quickDone]);
  const quickMinutes = minutes > 0 ? minutes : 30;
  const applyQuick = () => {
    if (!quick) return;
    const lookup = (name: string) => suggestAddresses(contacts, [], name, 1)[0];
    const next = applyQuickEntry(form, quick, quickMinutes, lookup);
    setForm(next);
    setQuickDone(next.title);
  };

  const conflicts = conflictText(events, opened?.id, range, form.allDay);
  const writableCalendars = calendars.filter((calendar) => calendar.isDefault || calendar.canEdit !== false);

  const submitPoll = async () => {
    const invalid = invalidAddresses(form.attendees);
    if (invalid.length > 0) return setError(t('Ungültige Adresse: {address}', { address: invalid[0]! }));
    if (draft.attendees.length === 0) return setError(t('Bitte Teilnehmende eintragen.'));
    if (proposals.length < 2) return setError(t('Bitte mindestens zwei Zeiten vorschlagen.'));
    setError('');
    setBusy(true);
    try {
      const provider = services.meetings.find((entry) => entry.id === form.meeting);
      await sendPoll({
        title: draft.subject,
        organizer: services.account.displayName || services.account.address,
        location: draft.location || (provider ? t(provider.label) : form.meeting === 'teams' ? t('Microsoft Teams') : ''),
        description: form.description,
        attendees: draft.attendees,
        proposals,
        ...(form.meeting ? { meetingId: form.meeting } : {}),
      });
      props.onClose();
    } catch (err) {
      setError(errorMessage(err));
      setBusy(false);
    }
  };

  const save = async (event?: FormEvent) => {
    event?.preventDefault();
    if (busy || !online) return;
    if (pollMode && !existing) return void (await submitPoll());
    const invalid = [...invalidAddresses(form.attendees), ...invalidAddresses(form.optional)];
    if (invalid.length > 0) {
      setError(t('Ungültige Adresse: {address}', { address: invalid[0]! }));
      return;
    }
    if (timesWrong) {
      setError(t('Das Ende liegt vor dem Beginn.'));
      return;
    }
    setError('');
    const data: EventDraft = { ...draft };
    if (!data.optionalAttendees?.length) delete data.optionalAttendees;
    if (!data.rooms?.length) delete data.rooms;
    setBusy(true);
    try {
      if (existing && backend.updateEvent) {
        if (Object.keys(patch).length === 0) {
          props.onClose();
          return;
        }
        const result = await backend.updateEvent(existing, patch, form.wholeSeries ? { series: true } : undefined);
        props.onUpdated?.(result, form.wholeSeries);
        return;
      }
      const provider = services.meetings.find((entry) => entry.id === form.meeting);
      if (form.meeting === 'teams' && !provider && microsoft) data.teamsMeeting = true;
      const created = await createEventWithMeeting(backend, data, provider);
      props.onCreated(created);
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!opened || !backend.deleteEvent) return;
    const attendees = isMeetingWithAttendees(opened);
    if (attendees && backend.cancelEvent && sendsCancellations(backend)) {
      setCancelPanel(true);
      return;
    }
    const question = deleteQuestion(opened.subject, form.wholeSeries, attendees, false);
    if (!(await ask({ message: question.message, confirmLabel: question.confirmLabel, danger: true }))) return;
    setBusy(true);
    try {
      const target = form.wholeSeries && opened.seriesMasterId ? { ...opened, id: opened.seriesMasterId } : opened;
      await backend.deleteEvent(target);
      props.onDeleted?.(opened, form.wholeSeries);
    } catch (err) {
      setError(errorMessage(err));
      setBusy(false);
    }
  };

  const sendCancel = async () => {
    if (!opened || !backend.cancelEvent) return;
    setBusy(true);
    try {
      await backend.cancelEvent(opened, cancelNote.trim(), form.wholeSeries ? { series: true } : undefined);
      props.onDeleted?.(opened, form.wholeSeries);
    } catch (err) {
      setError(errorMessage(err));
      setBusy(false);
    }
  };

  const title = existing ? t('Termin bearbeiten') : duplicate ? t('Neuer Termin (Kopie)') : request.kind === 'meeting' ? t('Neue Besprechung') : t('Neuer Termin');
  const saveLabel = busy ? t('Wird gespeichert …') : pollMode && !existing ? t('Umfrage senden') : sendingUpdate ? t('Änderungen senden') : t('Speichern & schließen');
  const zone = deviceZone();
  const otherZone = form.timeZone !== zone && !form.allDay;
  const local = (instant: number) => wallClock(instant, zone).time;
  const example = inputExamples().event;

  return (
    <Modal title={title} onClose={props.onClose} wide className="cal-editor">
      <form onSubmit={(e) => void save(e)} noValidate>
        <div className="cal-editor-toolbar" role="toolbar" aria-label={t('Terminoptionen')}>
          <button type="submit" className="primary" disabled={busy || !online} title={online ? undefined : t(OFFLINE)}>
            {saveLabel}
          </button>
          {existing && (
            <button type="button" title={t('Neuen Termin mit denselben Angaben anlegen')} onClick={() => setDuplicate(true)}>
              📋 {t('Duplizieren')}
            </button>
          )}
          {!existing && (
            <button type="button" aria-pressed={pollMode} title={t('Mehrere Zeiten vorschlagen und abstimmen lassen')} onClick={() => setPollMode((on) => !on)}>
              📊 {t('Terminumfrage')}
            </button>
          )}
          {existing && backend.deleteEvent && (
            <button type="button" className="danger" disabled={!online || busy} onClick={() => void remove()}>
              {t('Löschen')}
            </button>
          )}
          {!existing && (
            <label>
              {t('Online-Besprechung')}{' '}
              <select value={form.meeting} onChange={(e) => update({ meeting: e.target.value })}>
                <option value="">{t('Keine')}</option>
                {services.meetings.map((provider) => (
                  <option key={provider.id} value={provider.id}>
                    {t(provider.label)}
                  </option>
                ))}
                {microsoft && !teamsProvider && <option value="teams">{t('Microsoft Teams')}</option>}
              </select>
            </label>
          )}
          {existing && !existing.onlineMeeting && microsoft && (
            <label>
              <input type="checkbox" checked={form.teams} onChange={(e) => update({ teams: e.target.checked })} /> {t('Teams-Besprechung')}
            </label>
          )}
          <label>
            {t('Anzeigen als')}{' '}
            <select value={form.showAs} onChange={(e) => update({ showAs: e.target.value as ShowAs })}>
              {SHOW_AS.map((entry) => (
                <option key={entry.value} value={entry.value}>
                  {t(entry.label)}
                </option>
              ))}
            </select>
          </label>
          <label>
            {t('Erinnerung')}{' '}
            <select value={form.reminder} onChange={(e) => update({ reminder: e.target.value })}>
              <option value="">{t('Keine')}</option>
              {reminderChoices(form.reminder).map((value) => (
                <option key={value} value={String(value)}>
                  {reminderLabel(value)}
                </option>
              ))}
            </select>
          </label>
          {!existing && (
            <label>
              {t('Serie')}{' '}
              <select value={form.pattern} onChange={(e) => update({ pattern: e.target.value as EventForm['pattern'] })}>
                {PATTERNS.map((entry) => (
                  <option key={entry.value} value={entry.value}>
                    {t(entry.label)}
                  </option>
                ))}
              </select>
            </label>
          )}
          {!existing && form.pattern && (
            <label>
              {t('Bis')} <input type="date" min={form.startDate} value={form.until} onChange={(e) => update({ until: e.target.value })} />
            </label>
          )}
          <label>
            <input type="checkbox" checked={form.isPrivate} onChange={(e) => update({ isPrivate: e.target.checked })} /> {t('Privat')}
          </label>
        </div>

        {series && (
          <fieldset className="cal-editor-scope">
            <legend>{t('Serientermin:')}</legend>
            <label>
              <input type="radio" name="scope" checked={!form.wholeSeries} onChange={() => update({ wholeSeries: false })} /> {t('Nur dieser Termin')}
            </label>
            <label>
              <input type="radio" name="scope" checked={form.wholeSeries} onChange={() => update({ wholeSeries: true })} /> {t('Ganze Serie')}
            </label>
          </fieldset>
        )}

        <input
          className="cal-editor-title"
          aria-label={t('Titel')}
          value={form.title}
          autoFocus
          placeholder={existing ? t('Titel hinzufügen') : t('Titel – oder z. B. „{beispiel}“', { beispiel: example })}
          onChange={(e) => update({ title: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && quick) {
              e.preventDefault();
              applyQuick();
            }
          }}
        />
        {quick && (
          <p className="cal-editor-quick" role="status">
            {t('Erkannt: {summary}', { summary: quickSummary(quick, quickMinutes) })}{' '}
            <button type="button" onClick={applyQuick}>
              {t('Übernehmen (Enter)')}
            </button>{' '}
            <button type="button" onClick={() => setQuickDone(form.title)}>
              {t('Ignorieren')}
            </button>
          </p>
        )}

        <RecipientField
          label={t('Teilnehmende')}
          value={form.attendees}
          onChange={(text) => update({ attendees: text })}
          placeholder={t('anna@beispiel.de') + ', …'}
          suggest={suggest}
        />
        {backend.cancelEvent && !showOptional && (
          <button type="button" className="link" onClick={() => setShowOptional(true)}>
            + {t('Optionale Teilnehmende')}
          </button>
        )}
        {showOptional && <RecipientField label={t('Optional')} value={form.optional} onChange={(text) => update({ optional: text })} suggest={suggest} />}
        {existing?.attendeeStatus && <EventResponses status={existing.attendeeStatus} />}

        <div className="cal-editor-times">
          <label>
            {t('Beginn')}{' '}
            <input type="date" aria-label={t('Beginn (Datum)')} value={form.startDate} onChange={(e) => e.target.value && setForm(withStart(form, e.target.value, form.startTime))} />
          </label>
          {!form.allDay && (
            <input type="time" step={300} aria-label={t('Beginn (Uhrzeit)')} value={form.startTime} onChange={(e) => e.target.value && setForm(withStart(form, form.startDate, e.target.value))} />
          )}
          <label>
            {t('Ende')}{' '}
            <input type="date" aria-label={t('Ende (Datum)')} min={form.startDate} value={form.endDate} onChange={(e) => e.target.value && e.target.value >= form.startDate && update({ endDate: e.target.value })} />
          </label>
          {!form.allDay && <input type="time" step={300} aria-label={t('Ende (Uhrzeit)')} value={form.endTime} onChange={(e) => e.target.value && update({ endTime: e.target.value })} />}
          <label>
            <input type="checkbox" checked={form.allDay} onChange={(e) => update({ allDay: e.target.checked })} /> {t('Ganztägig')}
          </label>
          <label>
            <input type="checkbox" checked={showZones} onChange={(e) => setShowZones(e.target.checked)} /> {t('Zeitzone')}
          </label>
          {showZones && (
            <select aria-label={t('Zeitzone')} value={form.timeZone} onChange={(e) => update({ timeZone: e.target.value })}>
              {zoneList().map((name) => (
                <option key={name} value={name}>
                  {name.replace(/_/g, ' ')}
                </option>
              ))}
            </select>
          )}
        </div>
        {!form.allDay && (
          <div className="cal-editor-durations" role="group" aria-label={t('Dauer')}>
            {DURATIONS.map((value) => (
              <button key={value} type="button" aria-pressed={minutes === value} onClick={() => setForm(withDuration(form, value))}>
                {durationLabel(value)}
              </button>
            ))}
          </div>
        )}
        {timesWrong && (
          <p className="cal-error" role="alert">
            {t('Das Ende liegt vor dem Beginn.')}
          </p>
        )}
        {otherZone && !timesWrong && <p className="cal-editor-hint">{t('Entspricht bei Ihnen {start}–{end} ({zone})', { start: local(range.start), end: local(range.end), zone })}</p>}
        {conflicts && <p className="cal-editor-conflict">{conflicts}</p>}
        {pollMode && !existing && <PollBuilder range={range} allDay={form.allDay} proposals={proposals} onChange={setProposals} />}

        {!form.allDay && backend.getSchedule && (
          <button type="button" aria-expanded={assistant} disabled={!online} onClick={() => setAssistant((open) => !open)}>
            👥 {t('Terminplanung – wann haben alle Zeit?')}
          </button>
        )}
        {assistant &&
          !form.allDay &&
          (draft.attendees.length === 0 ? (
            <p className="cal-editor-hint">{t('Erst Teilnehmende eintragen – dann sehen Sie, wann alle frei sind.')}</p>
          ) : (
            <SchedulingAssistant
              calendar={backend}
              me={me}
              attendees={draft.attendees.filter((person) => invalidAddresses(person.address).length === 0)}
              optional={draft.optionalAttendees ?? []}
              rooms={form.rooms}
              start={new Date(range.start)}
              end={new Date(range.end)}
              onPick={(start) => {
                const wall = wallClock(start.getTime(), form.timeZone);
                setForm(withStart(form, wall.date, wall.time));
              }}
              {...(opened ? { ignore: { start: opened.start, end: opened.end } } : {})}
            />
          ))}

        <label className="cal-editor-field">
          {t('Ort')}{' '}
          <input value={form.location} placeholder={t('Raum, Adresse oder Link')} onChange={(e) => update({ location: e.target.value })} />
        </label>
        {ROOM_KINDS.has(services.account.kind) && (
          <button type="button" aria-expanded={roomsOpen} onClick={() => setRoomsOpen((open) => !open)}>
            🚪 {form.rooms.length > 0 ? t('Raum: {names}', { names: form.rooms.map((room) => room.name).join(', ') }) : t('Raum suchen')}
          </button>
        )}
        {roomsOpen && <RoomPicker services={services} start={new Date(range.start)} end={new Date(range.end)} chosen={form.rooms} onChange={(rooms) => update({ rooms })} />}

        {writableCalendars.length > 1 ? (
          <label className="cal-editor-field">
            {t('Kalender')}{' '}
            <select value={form.calendarId} disabled={!!existing} onChange={(e) => update({ calendarId: e.target.value })}>
              {writableCalendars.map((calendar) => (
                <option key={calendar.id} value={calendar.id}>
                  {calendar.isPerson ? t('Kalender von {name}', { name: calendar.name }) : calendar.owner ? `${calendar.name} – ${calendar.owner}` : calendar.name}
                </option>
              ))}
            </select>
          </label>
        ) : (
          <p className="cal-editor-hint">{t('Wird gespeichert in: {name}', { name: t(services.calendarLabel) })}</p>
        )}

        {categories.length > 0 && (
          <div className="cal-editor-categories" role="group" aria-label={t('Kategorien')}>
            {categories.map((category) => {
              const on = form.categories.includes(category.name);
              return (
                <button
                  key={category.name}
                  type="button"
                  aria-pressed={on}
                  style={{ borderColor: category.color }}
                  onClick={() => update({ categories: on ? form.categories.filter((name) => name !== category.name) : [...form.categories, category.name] })}
                >
                  {t(category.name)}
                </button>
              );
            })}
          </div>
        )}

        <label className="cal-editor-field">
          {t('Beschreibung')}
          <textarea
            rows={4}
            value={form.description}
            onChange={(e) => {
              descriptionTouched.current = true;
              update({ description: e.target.value });
            }}
          />
        </label>
        <DictationButton dictation={dictation} variant="label" />

        {!existing && services.meetings.length === 0 && (
          <p className="cal-editor-hint">{t('Keine Online-Besprechung eingerichtet – in den Einstellungen Webex, Teams, Google Meet, Zoom oder Jitsi einschalten.')}</p>
        )}
        {!online && <p className="cal-editor-hint">{t(OFFLINE)}</p>}
        {sendingUpdate && <p className="cal-editor-hint">{t('Die Teilnehmenden erhalten die Änderungen als Update.')}</p>}
        {error && (
          <p className="cal-error" role="alert">
            {error}
          </p>
        )}
        {cancelPanel && opened && (
          <div className="cal-editor-cancel" role="group" aria-label={form.wholeSeries ? t('Ganze Serie absagen') : t('Besprechung absagen')}>
            <h4>{form.wholeSeries ? t('Ganze Serie absagen') : t('Besprechung absagen')}</h4>
            <textarea aria-label={t('Nachricht an die Teilnehmenden (optional)')} placeholder={t('Nachricht an die Teilnehmenden (optional)')} value={cancelNote} onChange={(e) => setCancelNote(e.target.value)} />
            <button type="button" onClick={() => setCancelPanel(false)}>
              {t('Abbrechen')}
            </button>
            <button type="button" className="danger" disabled={!online || busy} onClick={() => void sendCancel()}>
              {t('Absage senden')}
            </button>
          </div>
        )}
      </form>
    </Modal>
  );
}

/** The provider label a created event names in its notice, or "" without a meeting. */
export function createdNotice(event: CalendarEvent): string {
  return event.onlineMeeting ? t('Termin mit {provider} angelegt', { provider: t(meetingLabel(event.onlineMeeting.provider)) }) : t('Termin angelegt');
}
