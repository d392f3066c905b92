/**
 * The live preview of the design block: the page's type step and day step
 * drawn by the public page's own components and style sheet, over the
 * owner's shown types and a few made-up free times, in the light or the
 * dark look. Nothing here talks to the gateway; the colours come from the
 * same `bookingStyleVars` the page uses, so the preview cannot drift.
 */
import { useMemo, useState, type CSSProperties } from 'react';
import { t, uiLocale } from '../../core/i18n.ts';
import { resolveTypeLayout } from '../model/guestIcs.ts';
import { safeRedirect } from '../model/links.ts';
import type { BookingSettings } from '../model/records.ts';
import { placeLabel } from '../model/settings.ts';
import { bookingStyleVars, type ThemeMode } from '../page/bookingStyle.ts';
import { BookingTypeList } from '../page/BookingTypeList.tsx';
import type { PageType } from '../page/pageData.ts';
import { zoneFormat } from '../page/pageData.ts';
import { SlotStep } from '../page/SlotStep.tsx';
import '../page/bookingPage.css';

const ZONE = 'UTC';

/** Three times on each of the next five weekdays from tomorrow, in UTC. */
function sampleSlots(now: number): string[] {
  const out: string[] = [];
  const day = new Date(now);
  day.setUTCHours(0, 0, 0, 0);
  while (out.length < 15) {
    day.setUTCDate(day.getUTCDate() + 1);
    if (day.getUTCDay() === 0 || day.getUTCDay() === 6) continue;
    for (const [h, m] of [[9, 0], [10, 30], [14, 0]] as const) out.push(new Date(Date.UTC(day.getUTCFullYear(), day.getUTCMonth(), day.getUTCDate(), h, m)).toISOString());
  }
  return out;
}

function previewTypes(settings: BookingSettings, slots: string[]): PageType[] {
  const shown = settings.types.filter((type) => !type.draft);
  return (shown.length > 0 ? shown : settings.types).map((type) => ({
    id: type.id,
    name: type.name || t('Terminart'),
    description: type.description,
    minutes: type.minutes,
    durations: [type.minutes, ...type.durations].sort((a, b) => a - b),
    location: placeLabel(type.place, t('Online'), t('Telefon')),
    online: type.place.kind === 'online',
    ...(type.category ? { category: type.category } : {}),
    price: null,
    payment: { methods: [], confirm: 'instant' },
    documents: [],
    people: [],
    choosePerson: false,
    slug: type.slug,
    questions: [],
    list: { slots, fit: slots.map(() => '0') },
  }));
}

export function ThemePreview({ settings }: { settings: BookingSettings }) {
  const mode = settings.theme.mode ?? 'auto';
  const [picked, setPicked] = useState<ThemeMode>('light');
  const shown: ThemeMode = mode === 'auto' ? picked : mode;
  const slots = useMemo(() => sampleSlots(Date.now()), []);
  const [day, setDay] = useState(() => slots[0]!.slice(0, 10));
  const format = useMemo(() => zoneFormat(ZONE, uiLocale), []);
  const types = previewTypes(settings, slots);
  const look = bookingStyleVars(settings.color, settings.theme);
  const logo = settings.logoData || safeRedirect(settings.logo);
  return (
    <div className="booking-preview-frame">
      {mode === 'auto' && (
        <div className="booking-preview-modes" role="radiogroup" aria-label={t('Vorschau')}>
          {(['light', 'dark'] as const).map((choice) => (
            <label key={choice}>
              <input type="radio" name="booking-preview-mode" checked={picked === choice} onChange={() => setPicked(choice)} /> {choice === 'light' ? t('Hell') : t('Dunkel')}
            </label>
          ))}
        </div>
      )}
      <div className="qb-page booking-preview" data-scheme={shown} style={look.vars as CSSProperties} role="region" aria-label={t('Vorschau der Buchungsseite')}>
        <div className="qb-main">
          <header className="qb-head">
            {logo && <img className="qb-logo" src={logo} alt="" />}
            <h1>{settings.title || t('Termin vereinbaren')}</h1>
          </header>
          <section className="qb-step">
            <h2>{t('Terminart wählen')}</h2>
            <BookingTypeList types={types} layout={resolveTypeLayout(settings.typeLayout, types.length)} selectedId={types[0]?.id} onChoose={() => undefined} />
          </section>
          <SlotStep
            slots={slots}
            format={format}
            locale={uiLocale}
            zone={ZONE}
            onZone={() => undefined}
            durations={[]}
            minutes={types[0]?.minutes ?? 30}
            onMinutes={() => undefined}
            day={day}
            onDay={setDay}
            time=""
            onTime={() => undefined}
            step="time"
          />
        </div>
      </div>
    </div>
  );
}
