/**
 * The people block of the booking settings ("Personen"): the owner first
 * (free times from all own calendars), then the colleagues who can be
 * booked, each a Microsoft 365 colleague (free/busy of the organisation)
 * or a member with an own Quorvel.app who joins with the invitation code
 * shown here once the page is on. Removing a person takes them out of
 * every type; bookings already made stay.
 */
import { t } from '../../core/i18n.ts';
import type { Services } from '../../services/contracts.ts';
import { Block, Note } from '../../ui/controls.tsx';
import { ask } from '../../ui/dialogs.tsx';
import { memberCode, memberInviteUrl } from '../membership.ts';
import { randomHex, randomId, type BookingPerson } from '../model/records.ts';
import { loadBookingSettings, saveBookingSettings } from '../store.ts';
import { useBookingState } from '../useBookingState.ts';

function savePerson(next: BookingPerson): void {
  const settings = loadBookingSettings();
  saveBookingSettings({ ...settings, people: settings.people.map((p) => (p.id === next.id ? next : p)) });
}

function PersonRow({ person, pageId, enabled }: { person: BookingPerson; pageId: string; enabled: boolean }) {
  const remove = async () => {
    const settings = loadBookingSettings();
    const types = settings.types.filter((type) => type.personIds.includes(person.id)).map((type) => type.name);
    const name = person.name || person.address || t('Person');
    const sure = await ask({
      message: types.length > 0
        ? t('{name} wird aus diesen Terminarten entfernt: {types}. Bereits gebuchte Termine bleiben bestehen.', { name, types: types.join(', ') })
        : t('{name} von der Buchungsseite entfernen?', { name }),
      confirmLabel: t('Person entfernen'),
      danger: true,
    });
    if (!sure) return;
    const current = loadBookingSettings();
    saveBookingSettings({
      ...current,
      people: current.people.filter((p) => p.id !== person.id),
      types: current.types.map((type) => ({ ...type, personIds: type.personIds.filter((id) => id !== person.id) })),
    });
  };
  const code = enabled && pageId ? memberCode(pageId, person) : '';
  return (
    <div className="booking-person">
      <label className="settings-row">
        <span>{t('Name')}</span>
        <input type="text" maxLength={100} value={person.name} onChange={(e) => savePerson({ ...person, name: e.target.value })} />
      </label>
      <label className="settings-row">
        <span>{t('E-Mail-Adresse')}</span>
        <input type="email" maxLength={200} value={person.address} onChange={(e) => savePerson({ ...person, address: e.target.value.trim() })} />
      </label>
      <Note>{person.source === 'member' ? t('Eigene Quorvel.app (Einladungscode)') : t('Microsoft 365 (Frei/Gebucht)')}</Note>
      {person.source === 'member' &&
        (code ? (
          <div className="settings-row">
            <code>{memberInviteUrl(pageId, person)}</code>
            <button type="button" onClick={() => void navigator.clipboard?.writeText(memberInviteUrl(pageId, person))}>
              {t('Einladungslink kopieren')}
            </button>
            <button type="button" onClick={() => void navigator.clipboard?.writeText(code)}>
              {t('Einladungscode kopieren')}
            </button>
          </div>
        ) : (
          <Note>{t('Der Einladungscode erscheint, sobald die Buchungsseite eingeschaltet ist.')}</Note>
        ))}
      <button type="button" onClick={() => void remove()}>
        {t('Person entfernen')}
      </button>
    </div>
  );
}

export function PeopleBlock({ services }: { services: Services }) {
  const { settings } = useBookingState();
  const freeBusy = !!services.calendar.getSchedule;
  const add = () => {
    const current = loadBookingSettings();
    const person: BookingPerson = freeBusy
      ? { id: randomId(8), name: '', address: '', role: '', photo: '', source: 'microsoft', dailyLimit: 0 }
      : { id: randomId(8), name: '', address: '', role: '', photo: '', source: 'member', memberKey: randomHex(24), dailyLimit: 0 };
    saveBookingSettings({ ...current, people: [...current.people, person] });
  };
  return (
    <Block title={t('Personen')}>
      <Note>{t('Sie selbst – freie Zeiten aus allen Ihren Kalendern.')}</Note>
      {settings.people
        .filter((person) => person.id !== 'me')
        .map((person) => (
          <PersonRow key={person.id} person={person} pageId={settings.id} enabled={settings.enabled} />
        ))}
      <button type="button" onClick={add}>
        {t('+ Person hinzufügen')}
      </button>
    </Block>
  );
}
