/**
 * The frame every Today tile shares: its head (a button with "›" when it
 * leads elsewhere), its slot in the fixed order, and the five-row list with
 * its toggle for the rest.
 */
import { useState, type ReactNode } from 'react';
import { t } from '../core/i18n.ts';

export function Tile({ title, count, onHead, children, slot, className, id }: { title: string; count?: ReactNode; onHead?: () => void; children: ReactNode; slot: number; className?: string; id?: string }) {
  return (
    <section id={id} tabIndex={id ? -1 : undefined} className={'today-tile' + (className ? ' ' + className : '')} style={{ order: slot }} aria-label={title} data-slot={slot}>
      <header className="today-tile-head">
        {onHead ? (
          <button type="button" className="today-tile-link" onClick={onHead}>
            <h3>{title} ›</h3>
          </button>
        ) : (
          <h3>{title}</h3>
        )}
        {count}
      </header>
      {children}
    </section>
  );
}

/** A list that shows five rows and a toggle for the rest. */
export function ShortList<T>({ items, render }: { items: readonly T[]; render: (item: T) => ReactNode }) {
  const [all, setAll] = useState(false);
  const shown = all ? items : items.slice(0, 5);
  return (
    <>
      <ul className="today-list">{shown.map(render)}</ul>
      {items.length > 5 && (
        <button type="button" className="link-button" onClick={() => setAll((v) => !v)}>
          {all ? t('Weniger anzeigen') : t('Alle anzeigen ({n})', { n: items.length })}
        </button>
      )}
    </>
  );
}

