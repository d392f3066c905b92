/**
 * The appointment types of a booking page as cards or as a compact list,
 * grouped by category, and the small round picture of a person. Pure
 * views over the page data: choosing is the caller's business.
 */
import { useState } from 'react';
import { t } from '../../core/i18n.ts';
import { groupByCategory, longDescription } from '../model/guestIcs.ts';
import { formatMoney, quoteCents } from '../model/prices.ts';
import type { PagePerson, PageType } from './pageData.ts';

export function PersonAvatar({ person }: { person: PagePerson | 'any' }) {
  if (person === 'any') return <span className="qb-avatar" aria-hidden="true">★</span>;
  if (person.photo.startsWith('data:image/') || person.photo.startsWith('https://')) return <img className="qb-avatar" src={person.photo} alt="" />;
  const initials = person.name.split(/\s+/).filter(Boolean).slice(0, 2).map((word) => [...word][0]!.toUpperCase()).join('');
  return (
    <span className="qb-avatar" aria-hidden="true">
      {initials || '?'}
    </span>
  );
}

function durationText(type: PageType): string {
  const first = type.durations[0] ?? type.minutes;
  const last = type.durations[type.durations.length - 1] ?? type.minutes;
  return first === last ? t('{minutes} Min.', { minutes: String(first) }) : t('{from}–{to} Min.', { from: String(first), to: String(last) });
}

export function priceText(type: PageType): string {
  if (!type.price) return '';
  if (type.durations.length > 1) {
    const lowest = Math.min(...type.durations.map((m) => quoteCents(type.price!, m)?.grossCents ?? Infinity));
    return t('ab {price}', { price: formatMoney(lowest) });
  }
  return t('{gross} inkl. {rate} % MwSt.', { gross: formatMoney(type.price.grossCents), rate: String(type.price.taxRate).replace('.', ',') });
}

function unitText(type: PageType): string {
  const price = type.price;
  if (!price) return '';
  const kind = price.gross ? t('brutto') : t('netto');
  if (price.kind === 'quarter') return t('{amount} {kind} je angefangene 15 Minuten', { amount: formatMoney(price.amountCents), kind });
  if (price.kind === 'hourly') return t('{amount} {kind} pro Stunde, anteilig', { amount: formatMoney(price.amountCents), kind });
  return t('Pauschal');
}

function Description({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  if (!text.trim()) return null;
  const folded = longDescription(text);
  return (
    <p className={folded && !open ? 'qb-desc qb-desc-folded' : 'qb-desc'}>
      {text}
      {folded && (
        <button type="button" className="qb-link" onClick={() => setOpen(!open)}>
          {open ? t('weniger') : t('mehr')}
        </button>
      )}
    </p>
  );
}

interface Props {
  types: readonly PageType[];
  layout: 'cards' | 'list';
  selectedId?: string;
  onChoose(type: PageType): void;
}

export function BookingTypeList({ types, layout, selectedId, onChoose }: Props) {
  const groups = groupByCategory(types);
  const headed = groups.length > 1 || groups.some((g) => g.category !== '');
  return (
    <div className={`qb-types qb-types-${layout}`}>
      {groups.map((group) => (
        <div key={group.category || '-'} className="qb-type-group">
          {headed && <h3>{group.category || t('Weitere Terminarten')}</h3>}
          {group.types.map((type) => (
            <article key={type.id} className={type.id === selectedId ? 'qb-type qb-type-selected' : 'qb-type'}>
              <button type="button" className="qb-type-name" onClick={() => onChoose(type)}>
                {type.name}
              </button>
              <span>{durationText(type)}</span>
              {type.location && <span>{type.location}</span>}
              <span>{type.price ? priceText(type) : layout === 'list' ? t('kostenlos') : ''}</span>
              {layout === 'cards' && type.price && <small>{unitText(type)}</small>}
              <Description text={type.description} />
              {layout === 'cards' && type.people.length > 0 && (
                <span className="qb-people">
                  {type.people.slice(0, 5).map((person) => (
                    <PersonAvatar key={person.id} person={person} />
                  ))}
                  {type.people.length > 5 && t('{n} Personen', { n: String(type.people.length) })}
                </span>
              )}
              {type.list.slots.length === 0 && <small className="qb-empty">{t('Zurzeit keine freien Zeiten')}</small>}
            </article>
          ))}
        </div>
      ))}
    </div>
  );
}
