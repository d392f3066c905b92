/**
 * The rest of a type's fold-out: its texts (description, category with the
 * categories already in use, the link's short name and the direct link),
 * the durations a guest may choose, the place, who can be booked and who
 * attends, approval with the hold, the cancellation rule, the reminders,
 * the times (change limit, buffers, notice, window, daily limit), where
 * guests go after booking this type, and the weekday hours. Choice lists
 * are the editor's fixed ones plus the stored value, so an older or synced
 * value is shown rather than silently replaced.
 */
import { t } from '../../core/i18n.ts';
import type { Services } from '../../services/contracts.ts';
import { copyText } from '../../ui/contextMenu.tsx';
import { CheckRow, Note, SelectRow } from '../../ui/controls.tsx';
import { MEETING_LABELS } from '../../calendar/model/meetings.ts';
import { reminderLabel } from '../model/ledger.ts';
import { slugify } from '../model/links.ts';
import { CANCEL_HOURS, CATEGORY_MAX, HOLD_CHOICES, MAX_DURATIONS, type BookingSettings, type BookingType } from '../model/records.ts';
import { DURATION_CHOICES, secureUrl } from './typeChecks.ts';

const BUFFERS = [0, 5, 10, 15, 30, 60];
const NOTICE = [1, 2, 4, 12, 24, 48, 72];
const WINDOW = [7, 14, 30, 60, 90];
const LIMITS = [0, 1, 2, 3, 4, 5, 6, 8, 10, 15, 20];
const CHANGE = [0, 2, 12, 24, 48, 72];
const REMINDERS = [10080, 2880, 1440, 120, 60, 15];
/** Monday first, as the owner reads a week; keys are the stored weekday numbers. */
const WEEKDAYS: [string, string][] = [['1', 'Montag'], ['2', 'Dienstag'], ['3', 'Mittwoch'], ['4', 'Donnerstag'], ['5', 'Freitag'], ['6', 'Samstag'], ['0', 'Sonntag']];
const WORKDAY: [string, string][] = [['09:00', '17:00']];

const withCurrent = (list: readonly number[], value: number) => [...new Set([...list, value])].sort((a, b) => a - b);

function reminderText(minutes: number): string {
  const { n, unit } = reminderLabel(minutes);
  if (unit === 'week') return t('{n} Woche(n) vorher', { n });
  if (unit === 'day') return t('{n} Tage vorher', { n });
  if (unit === 'hour') return t('{n} Std. vorher', { n });
  return t('{n} Min. vorher', { n });
}

function NumberChoice({ label, value, list, text, onChange }: { label: string; value: number; list: readonly number[]; text(n: number): string; onChange(n: number): void }) {
  return <SelectRow label={label} value={String(value)} options={withCurrent(list, value).map((n) => [String(n), text(n)] as const)} onChange={(v) => onChange(Number(v))} />;
}

export function TypeFields({ type, settings, services, link, save }: { type: BookingType; settings: BookingSettings; services: Services; link: string; save(next: BookingType): void }) {
  const edit = (fields: Partial<BookingType>) => save({ ...type, ...fields });
  const categories = [...new Set(settings.types.map((other) => other.category).filter(Boolean))];
  const further = DURATION_CHOICES.filter((n) => n !== type.minutes);
  const providers = [...new Set([...services.meetings.map((m) => m.id as string), 'jitsi'])];
  const placeValue = type.place.kind === 'online' ? `online:${type.place.provider}` : type.place.kind;
  const people = [{ id: 'me', name: t('Sie selbst') }, ...settings.people.filter((p) => p.id !== 'me').map((p) => ({ id: p.id, name: p.name || p.address }))];
  const chosen = type.personIds.length > 0 ? type.personIds : ['me'];
  const attends = type.collective ? 'all' : type.choosePerson ? 'choose' : 'any';
  const rule = type.cancelRule;
  const dayHours = (day: string) => type.hours[day] ?? [];
  const setDay = (day: string, ranges: [string, string][]) => edit({ hours: { ...type.hours, [day]: ranges } });

  return (
    <>
      <label className="settings-row">
        <span>{t('Beschreibung (optional)')}</span>
        <textarea maxLength={500} rows={2} value={type.description} onChange={(e) => edit({ description: e.target.value })} />
      </label>
      <label className="settings-row">
        <span>{t('Kategorie (optional)')}</span>
        <input type="text" maxLength={CATEGORY_MAX} list={`booking-categories-${type.id}`} value={type.category} onChange={(e) => edit({ category: e.target.value })} />
        <datalist id={`booking-categories-${type.id}`}>
          {categories.map((category) => (
            <option key={category} value={category} />
          ))}
        </datalist>
      </label>
      <label className="settings-row">
        <span>{t('Kurzname für den Link')}</span>
        <input type="text" maxLength={40} placeholder={slugify(type.name)} value={type.slug} onChange={(e) => edit({ slug: e.target.value })} onBlur={(e) => edit({ slug: slugify(e.target.value) })} />
      </label>
      {link && (
        <div className="settings-row">
          <span>{t('Direktlink')}</span> <code className="booking-link">{link}</code>{' '}
          <button type="button" aria-label={t('Direktlink kopieren')} onClick={() => void copyText(link, t('Direktlink kopiert'))}>
            {t('Kopieren')}
          </button>
        </div>
      )}
      <CheckRow
        label={t('Dauer wählbar')}
        checked={type.durations.length > 0}
        onChange={(on) => edit({ durations: on ? further.filter((n) => n >= 15 && n <= 60 && n % 15 === 0).slice(0, MAX_DURATIONS - 1) : [] })}
      />
      {type.durations.length > 0 && (
        <div className="settings-row">
          {further.map((n) => (
            <label key={n}>
              <input
                type="checkbox"
                checked={type.durations.includes(n)}
                disabled={!type.durations.includes(n) && type.durations.length >= MAX_DURATIONS - 1}
                onChange={(e) => edit({ durations: e.target.checked ? [...type.durations, n].sort((a, b) => a - b) : type.durations.filter((m) => m !== n) })}
              />{' '}
              {t('{n} Min.', { n })}
            </label>
          ))}
          <Note>{t('Gast sieht: {list}', { list: [type.minutes, ...type.durations].sort((a, b) => a - b).map((n) => t('{n} Min.', { n })).join(', ') })}</Note>
        </div>
      )}
      <SelectRow
        label={t('Ort')}
        value={placeValue}
        options={[
          ...providers.map((id) => [`online:${id}`, (MEETING_LABELS as Record<string, string>)[id] ?? id] as const),
          ['phone', t('Telefon')] as const,
          ['text', t('Adresse / Ort vor Ort')] as const,
        ]}
        onChange={(value) => edit({ place: value === 'phone' ? { kind: 'phone' } : value === 'text' ? { kind: 'text', text: '' } : { kind: 'online', provider: value.slice(7) } })}
      />
      {type.place.kind === 'text' && (
        <label className="settings-row">
          <span>{t('Adresse')}</span>
          <input type="text" maxLength={120} value={type.place.text} onChange={(e) => edit({ place: { kind: 'text', text: e.target.value } })} />
        </label>
      )}
      <div className="settings-row" role="group" aria-label={t('Wer kann gebucht werden?')}>
        <span>{t('Wer kann gebucht werden?')}</span>
        {people.map((person) => (
          <label key={person.id}>
            <input
              type="checkbox"
              checked={chosen.includes(person.id)}
              disabled={chosen.length === 1 && chosen.includes(person.id)}
              onChange={(e) => edit({ personIds: e.target.checked ? [...chosen, person.id] : chosen.filter((id) => id !== person.id) })}
            />{' '}
            {person.name}
          </label>
        ))}
      </div>
      {chosen.length > 1 && (
        <SelectRow
          label={t('Wer nimmt den Termin wahr?')}
          value={attends}
          options={[
            ['any', t('Eine Person, gleichmäßig verteilt')],
            ['choose', t('Der Gast wählt die Person')],
            ['all', t('Alle gemeinsam')],
          ]}
          onChange={(value) => edit({ choosePerson: value === 'choose', collective: value === 'all' })}
        />
      )}
      <CheckRow label={t('Buchung bestätige ich selbst (der Gast sendet eine Anfrage)')} checked={type.approval} onChange={(approval) => edit({ approval })} />
      {type.approval && <NumberChoice label={t('Zeit vorläufig reservieren für')} value={type.holdHours} list={HOLD_CHOICES} text={(n) => t('{n} Std.', { n })} onChange={(holdHours) => edit({ holdHours })} />}
      <NumberChoice
        label={t('Stornoregel')}
        value={rule.freeHours}
        list={CANCEL_HOURS}
        text={(n) => (n === 0 ? t('keine Stornoregel') : t('kostenlos bis {n} Std. vorher', { n }))}
        onChange={(freeHours) => edit({ cancelRule: { ...rule, freeHours } })}
      />
      {rule.freeHours > 0 && (
        <>
          <div className="settings-row">
            <select aria-label={t('Art der Gebühr')} value={rule.feeKind} onChange={(e) => edit({ cancelRule: { ...rule, feeKind: e.target.value === 'amount' ? 'amount' : 'percent' } })}>
              <option value="percent">{t('Prozent des Preises')}</option>
              <option value="amount">{t('fester Betrag (€, brutto)')}</option>
            </select>
            <input
              type="number"
              aria-label={t('Höhe der Gebühr')}
              min={0}
              max={rule.feeKind === 'percent' ? 100 : undefined}
              defaultValue={rule.feeValue}
              onChange={(e) => edit({ cancelRule: { ...rule, feeValue: Math.max(0, Math.min(rule.feeKind === 'percent' ? 100 : Infinity, Number(e.target.value) || 0)) } })}
            />
          </div>
          <label className="settings-row">
            <span>{t('Eigener Text (optional)')}</span>
            <textarea maxLength={600} rows={2} value={rule.text} onChange={(e) => edit({ cancelRule: { ...rule, text: e.target.value } })} />
          </label>
          {rule.text.trim() && <Note>{t('Gast sieht vor dem Buchen und beim Absagen: „{text}“', { text: rule.text.trim() })}</Note>}
        </>
      )}
      <div className="settings-row" role="group" aria-label={t('Erinnerungen an den Gast')}>
        <span>{t('Erinnerungen an den Gast')}</span>
        {[...new Set([...REMINDERS, ...type.reminders.filter((n) => n > 0)])]
          .sort((a, b) => b - a)
          .map((n) => (
            <label key={n}>
              <input
                type="checkbox"
                checked={type.reminders.includes(n)}
                onChange={(e) => edit({ reminders: (e.target.checked ? [...type.reminders, n] : type.reminders.filter((m) => m !== n)).sort((a, b) => b - a) })}
              />{' '}
              {reminderText(n)}
            </label>
          ))}
        <Note>
          {services.engine?.canSendDeferred?.(services.account.id)
            ? t('Die Erinnerungen plant Ihr Mailserver – sie gehen auch hinaus, wenn Quorvel.app geschlossen ist.')
            : t('Die Erinnerungen sendet Quorvel.app, solange eines Ihrer Geräte mit der App läuft.')}
        </Note>
      </div>
      <NumberChoice label={t('Verschieben oder absagen bis')} value={type.changeHours} list={CHANGE} text={(n) => (n === 0 ? t('Beginn') : t('{hours} Std. vorher', { hours: n }))} onChange={(changeHours) => edit({ changeHours })} />
      <NumberChoice label={t('Puffer davor')} value={type.bufferBefore} list={BUFFERS} text={(n) => t('{n} Min.', { n })} onChange={(bufferBefore) => edit({ bufferBefore })} />
      <NumberChoice label={t('Puffer danach')} value={type.bufferAfter} list={BUFFERS} text={(n) => t('{n} Min.', { n })} onChange={(bufferAfter) => edit({ bufferAfter })} />
      <NumberChoice label={t('Vorlauf')} value={type.noticeHours} list={NOTICE} text={(n) => t('{n} Std.', { n })} onChange={(noticeHours) => edit({ noticeHours })} />
      <NumberChoice label={t('Buchbar bis')} value={type.windowDays} list={WINDOW} text={(days) => t('{days} Tage im Voraus', { days })} onChange={(windowDays) => edit({ windowDays })} />
      <NumberChoice label={t('Höchstens Buchungen je Tag')} value={type.dailyLimit} list={LIMITS} text={(n) => (n === 0 ? t('ohne Limit') : String(n))} onChange={(dailyLimit) => edit({ dailyLimit })} />
      <label className="settings-row">
        <span>{t('Nach der Buchung weiter zu (optional, statt der Seite)')}</span>
        <input type="url" value={type.redirect.url} onChange={(e) => edit({ redirect: { ...type.redirect, url: e.target.value.trim() } })} />
      </label>
      {type.redirect.url !== '' && !secureUrl(type.redirect.url) && <Note>{t('Bitte eine sichere Adresse (https://…) eintragen.')}</Note>}
      <CheckRow
        label={t('Automatisch weiterleiten')}
        checked={type.redirect.auto}
        disabled={!secureUrl(type.redirect.url)}
        onChange={(auto) => edit({ redirect: { ...type.redirect, auto } })}
      />
      <div className="booking-weekdays" role="group" aria-label={t('Zeiten je Wochentag')}>
        {WEEKDAYS.map(([day, name]) => {
          const range = dayHours(day)[0];
          return (
            <div key={day} className="settings-row">
              <label>
                <input type="checkbox" checked={!!range} onChange={(e) => setDay(day, e.target.checked ? WORKDAY : [])} /> {t(name)}
              </label>
              {range && (
                <>
                  <input type="time" aria-label={t('{day} ab', { day: t(name) })} value={range[0]} onChange={(e) => setDay(day, [[e.target.value, range[1]], ...dayHours(day).slice(1)])} />
                  <input type="time" aria-label={t('{day} bis', { day: t(name) })} value={range[1]} onChange={(e) => setDay(day, [[range[0], e.target.value], ...dayHours(day).slice(1)])} />
                </>
              )}
            </div>
          );
        })}
      </div>
    </>
  );
}
