/**
 * The settings group "Abonnierte Kalender": the list of subscriptions with
 * their switches and removal, the suggested holiday feeds with a region
 * choice, and adding an address by hand. Every change is stored at once
 * (not with the dialog's "OK"), since the calendar view follows the list
 * through its change event.
 */
import { useEffect, useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { endpoint } from '../core/endpoints.ts';
import { openOutside } from '../core/outsideLinks.ts';
import { ask } from '../ui/dialogs.tsx';
import { Block, Note } from '../ui/controls.tsx';
import { HOLIDAY_FEEDS, HOLIDAY_FEED_SOURCE, holidayFeedUrl, type HolidayFeed } from './model/holidays.ts';
import {
  ICS_CHANGED_EVENT,
  ICS_COLORS,
  IcsLoadError,
  addIcsSubscription,
  forgetIcsText,
  icsSubscriptionList,
  saveIcsSubscriptions,
  shownIcsAddress,
  type IcsSubscription,
} from './model/icsSubscriptions.ts';

function nextColor(list: readonly IcsSubscription[]): string {
  return ICS_COLORS.find((color) => !list.some((entry) => entry.color === color)) ?? ICS_COLORS[0];
}

type Outcome = { ok: true; text: string } | { ok: false; text: string } | null;

export function IcsSubscriptionSettings() {
  const [list, setList] = useState<IcsSubscription[]>(icsSubscriptionList);
  const [url, setUrl] = useState('');
  const [name, setName] = useState('');
  const [color, setColor] = useState<string>(() => nextColor(icsSubscriptionList()));
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [feed, setFeed] = useState<HolidayFeed | null>(null);
  const [region, setRegion] = useState('');

  useEffect(() => {
    const reread = () => setList(icsSubscriptionList());
    window.addEventListener(ICS_CHANGED_EVENT, reread);
    return () => window.removeEventListener(ICS_CHANGED_EVENT, reread);
  }, []);

  const store = (next: IcsSubscription[]) => {
    saveIcsSubscriptions(next);
    setList(next);
  };

  const add = async (input: { url: string; name?: string; color: string; tidyTitles?: boolean }) => {
    if (busy) return;
    setBusy(true);
    setOutcome(null);
    try {
      const { subscription, count } = await addIcsSubscription(input);
      const next = icsSubscriptionList();
      setList(next);
      setColor(nextColor(next));
      setUrl('');
      setName('');
      setFeed(null);
      setRegion('');
      setOutcome({ ok: true, text: t('✓ „{name}“ abonniert – {count} Termine in den nächsten 12 Monaten.', { name: subscription.name, count }) });
    } catch (err) {
      const text =
        err instanceof IcsLoadError
          ? t('Kalender konnte nicht geladen werden: {error}', { error: errorMessage(err.reason) })
          : errorMessage(err);
      setOutcome({ ok: false, text });
    } finally {
      setBusy(false);
    }
  };

  const addByHand = () => void add({ url, name, color });

  const addFeed = () => {
    if (!feed) return;
    const chosen = feed.regions.find(([code]) => code === region);
    void add({
      url: holidayFeedUrl(endpoint('openHolidays'), feed, chosen?.[0]),
      name: chosen ? `${t(feed.label)} – ${t(chosen[1])}` : t(feed.label),
      color: feed.color,
      tidyTitles: true,
    });
  };

  const remove = async (entry: IcsSubscription) => {
    const yes = await ask({
      message: t('Abo „{name}“ entfernen?', { name: entry.name }),
      confirmLabel: t('Abo entfernen'),
      danger: true,
    });
    if (!yes) return;
    await forgetIcsText(entry.url);
    store(icsSubscriptionList().filter((item) => item.id !== entry.id));
  };

  const onEnter = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      addByHand();
    }
  };

  return (
    <Block title={t('Abonnierte Kalender')}>
      <Note>
        {t(
          'Kalender per Adresse abonnieren (webcal:// oder https://), z. B. Schulferien, Vereins- oder Lieferantenkalender. Nur lesen – erscheint zusätzlich in „Meine Kalender“ und wird alle 6 Stunden aktualisiert. Änderungen wirken sofort.',
        )}
      </Note>
      {list.length > 0 && (
        <ul className="ics-list">
          {list.map((entry) => {
            const shown = shownIcsAddress(entry.url);
            return (
              <li key={entry.id}>
                <input
                  type="checkbox"
                  checked={entry.enabled}
                  aria-label={t('„{name}“ anzeigen', { name: entry.name })}
                  title={shown}
                  onChange={(e) => store(icsSubscriptionList().map((item) => (item.id === entry.id ? { ...item, enabled: e.target.checked } : item)))}
                />
                <span className="cal-swatch" style={{ background: entry.color }} />
                <span className="ics-name">{entry.name}</span>
                <span className="ics-address" title={shown}>
                  {shown}
                </span>
                <button type="button" onClick={() => void remove(entry)}>
                  {t('Entfernen')}
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="ics-feeds" role="group" aria-label={t('Vorschläge:')}>
        <span>{t('Vorschläge:')}</span>
        {HOLIDAY_FEEDS.map((item) => (
          <button
            key={item.id}
            type="button"
            className="ics-chip"
            aria-pressed={feed?.id === item.id}
            onClick={() => {
              setFeed(feed?.id === item.id ? null : item);
              setRegion('');
            }}
          >
            {t(item.label)}
          </button>
        ))}
      </div>
      {feed && (
        <div className="ics-feed-choice">
          {feed.regions.length > 0 && (
            <label>
              {t(feed.regionLabel ?? 'Region')}
              <select value={region} onChange={(e) => setRegion(e.target.value)}>
                <option value="">{t('Bitte wählen')}</option>
                {feed.regions.map(([code, regionName]) => (
                  <option key={code} value={code}>
                    {t(regionName)}
                  </option>
                ))}
              </select>
            </label>
          )}
          <button type="button" disabled={busy || (feed.regions.length > 0 && region === '')} onClick={addFeed}>
            {t('Abonnieren')}
          </button>
        </div>
      )}
      <p className="settings-hint">
        {t('Quelle der Vorschläge: {name}, Daten unter {license}.', { name: HOLIDAY_FEED_SOURCE.name, license: HOLIDAY_FEED_SOURCE.license })}{' '}
        <a
          href={HOLIDAY_FEED_SOURCE.link}
          onClick={(e) => {
            e.preventDefault();
            void openOutside(HOLIDAY_FEED_SOURCE.link);
          }}
        >
          {t('Mehr erfahren')}
        </a>
      </p>
      <div className="ics-add">
        <label>
          {t('Adresse')}
          <input
            type="url"
            value={url}
            placeholder="webcal://example.org/kalender.ics, https://example.org/kalender.ics"
            onChange={(e) => setUrl(e.target.value)}
            onKeyDown={onEnter}
          />
        </label>
        <label>
          {t('Name')}
          <input type="text" value={name} maxLength={80} placeholder={t('Leer = Name aus dem Kalender')} onChange={(e) => setName(e.target.value)} onKeyDown={onEnter} />
        </label>
        <div className="ics-colors" role="radiogroup" aria-label={t('Farbe')}>
          {ICS_COLORS.map((option) => (
            <button
              key={option}
              type="button"
              role="radio"
              aria-checked={color === option}
              aria-label={option}
              className="ics-color"
              style={{ background: option }}
              onClick={() => setColor(option)}
            />
          ))}
        </div>
        <button type="button" disabled={busy} onClick={addByHand}>
          {busy ? t('Wird geprüft …') : t('Hinzufügen')}
        </button>
      </div>
      {outcome && (
        <p className={outcome.ok ? 'settings-hint' : 'settings-error'} role={outcome.ok ? 'status' : 'alert'}>
          {outcome.text}
        </p>
      )}
    </Block>
  );
}
