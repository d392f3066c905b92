/**
 * The loading rule every list tab of the corvida pane shares: a tab loads
 * once when it is first shown and again on „Aktualisieren“; while loading it
 * says „Wird geladen …“, a failure shows „✕ <error text>“ with „Erneut
 * versuchen“. The answer stays while the user looks at another tab, and a
 * late answer of an older load never replaces a newer one. Also the record
 * menu's handlers that every row of the pane has.
 */
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { appActions, copyText } from '../../core/appActions.ts';
import { callNumber } from '../../core/callNumber.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { openOutside } from '../../core/outsideLinks.ts';
import type { CrmMenuHandlers } from '../model/helpers.ts';

export type Loaded<T> = { state: 'idle' } | { state: 'loading'; data?: T } | { state: 'ready'; data: T } | { state: 'failed'; error: string };

export interface TabLoad<T> {
  loaded: Loaded<T>;
  reload(): void;
}

/** Loads with `load` the first time `shown` is true, and again on each reload. */
export function useTabLoad<T>(shown: boolean, load: () => Promise<T>): TabLoad<T> {
  const [loaded, setLoaded] = useState<Loaded<T>>({ state: 'idle' });
  const latest = useRef(0);
  const loader = useRef(load);
  loader.current = load;
  const run = useCallback(() => {
    const round = ++latest.current;
    setLoaded((current) => ({ state: 'loading', ...(current.state === 'ready' ? { data: current.data } : {}) }));
    loader.current().then(
      (data) => {
        if (round === latest.current) setLoaded({ state: 'ready', data });
      },
      (err: unknown) => {
        if (round === latest.current) setLoaded({ state: 'failed', error: errorMessage(err) });
      },
    );
  }, []);
  useEffect(() => {
    if (shown && loaded.state === 'idle') run();
  }, [shown, loaded.state, run]);
  return { loaded, reload: run };
}

/** The tab's body: loading text, failure with retry, or what `children` draws from the data. */
export function LoadedBody<T>({ load, children }: { load: TabLoad<T>; children: (data: T) => ReactNode }) {
  const { loaded } = load;
  if (loaded.state === 'failed') {
    return (
      <p className="corvida-error" role="alert">
        {'✕ ' + loaded.error + ' '}
        <button type="button" className="link-button" onClick={load.reload}>
          {t('Erneut versuchen')}
        </button>
      </p>
    );
  }
  if (loaded.state === 'ready' || (loaded.state === 'loading' && loaded.data !== undefined)) return <>{children((loaded as { data: T }).data)}</>;
  return <p className="corvida-muted">{t('Wird geladen …')}</p>;
}

/** The head of a list tab: its title, a short status and „Aktualisieren“. */
export function TabHead({ title, status, onReload }: { title: string; status?: string; onReload(): void }) {
  return (
    <header className="corvida-head">
      <h3>{title}</h3>
      {status ? <span className="corvida-muted">{status}</span> : null}
      <button type="button" className="link-button" onClick={onReload}>
        {t('Aktualisieren')}
      </button>
    </header>
  );
}

/** The handlers every record of the pane has: open in the office tab or the browser, copy, mail, call. */
export function commonHandlers(openInPane: (url: string) => void): CrmMenuHandlers {
  const compose = appActions().compose;
  return {
    open: openInPane,
    // Straight to the system browser (the menu only offers web addresses).
    openBrowser: (url) => void openOutside(url),
    copy: (value, notice) => void copyText(value, notice),
    ...(compose ? { compose: (email: string) => compose({ to: email }) } : {}),
    call: (phone, title) => void callNumber(phone, title),
  };
}

/** The toast of a failed action. */
export function failedText(err: unknown): string {
  return t('corvida: {error}', { error: errorMessage(err) });
}
