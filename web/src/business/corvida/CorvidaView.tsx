/**
 * The corvida pane of the main screen: a bar with the five tabs (due tasks,
 * the deal board, open tickets, the people search and the service's own web
 * office in a frame) and „Im Browser öffnen“. The pane builds its own
 * corvida connector from the stored key once and drops it with the pane.
 * The first tab is the office when the pane was opened with an address,
 * else the tasks; an address given later, and every record opened from a
 * list, shows in the office tab. The frame only ever shows addresses under
 * the configured office page; others go to the system browser. The office
 * frame stays mounted once shown, so its session and page survive a look at
 * another tab.
 */
import { useEffect, useMemo, useState, type ComponentType } from 'react';
import { t } from '../../core/i18n.ts';
import { corvidaOfficePage, isCorvidaOfficeUrl, openOutside } from '../../core/outsideLinks.ts';
import { getSecret } from '../../core/secrets.ts';
import { CorvidaLogo } from '../../ui/icons.tsx';
import { openExternal } from '../../ui/links.ts';
import { CorvidaConnector } from '../model/connectors/corvida.ts';
import { createCrmFetch } from '../model/crmFetch.ts';
import type { CorvidaTab } from './corvidaModel.ts';
import { PeopleTab, TasksTab, TicketsTab, type ListTabProps } from './CorvidaLists.tsx';
import { DealBoard } from './DealBoard.tsx';
import { clearCorvidaRequest, useCorvidaRequest } from './openRequest.ts';
import './corvida.css';

export interface CorvidaViewProps {
  /** An office address to show; a new one later switches to the office tab. */
  url?: string | undefined;
  /** Counts the requests, so the same address asked for again shows again. */
  round?: number | undefined;
  onNotice(text: string): void;
}

const TABS: readonly { id: CorvidaTab; label: string }[] = [
  { id: 'tasks', label: 'Aufgaben' },
  { id: 'deals', label: 'Verkaufschancen' },
  { id: 'tickets', label: 'Vorgänge' },
  { id: 'people', label: 'Kontakte' },
  { id: 'office', label: 'corvida-Büro' },
];

const LISTS: readonly [CorvidaTab, ComponentType<ListTabProps>][] = [
  ['tasks', TasksTab],
  ['deals', DealBoard],
  ['tickets', TicketsTab],
  ['people', PeopleTab],
];

function buildConnector(): { corvida: CorvidaConnector } | { error: string } {
  try {
    return { corvida: new CorvidaConnector(getSecret('crm-corvida'), createCrmFetch()) };
  } catch (err) {
    return { error: err instanceof Error ? err.message : String(err) };
  }
}

export function CorvidaView({ url, round, onNotice }: CorvidaViewProps) {
  const built = useMemo(buildConnector, []);
  const asked = url && isCorvidaOfficeUrl(url) ? url : undefined;
  const [tab, setTab] = useState<CorvidaTab>(asked ? 'office' : 'tasks');
  const [office, setOffice] = useState(asked ?? corvidaOfficePage());
  // Tabs stay mounted once shown, so their lists load once and keep their answer.
  const [visited, setVisited] = useState<ReadonlySet<CorvidaTab>>(() => new Set([asked ? 'office' : 'tasks']));
  const officeShown = visited.has('office');
  const [officeLoading, setOfficeLoading] = useState(true);

  const choose = (next: CorvidaTab) => {
    setVisited((current) => (current.has(next) ? current : new Set(current).add(next)));
    setTab(next);
  };
  const showInOffice = (address: string) => {
    if (!isCorvidaOfficeUrl(address)) {
      void openExternal(address);
      return;
    }
    if (address !== office) setOfficeLoading(true);
    setOffice(address);
    choose('office');
  };
  // A new request while the pane is open.
  useEffect(() => {
    if (asked) showInOffice(asked);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [asked, round]);

  // Straight to the system browser: the link handling would bring an office address back into this pane.
  const openInBrowser = () => void openOutside(tab === 'office' ? office : corvidaOfficePage());

  return (
    <section className="corvida-view" aria-label="corvida">
      <div className="corvida-bar">
        <span className="corvida-brand">
          <CorvidaLogo size={22} />
          <strong>corvida</strong>
        </span>
        <div className="corvida-tabs" role="tablist" aria-label={t('Bereiche in corvida')}>
          {TABS.map((entry) => (
            <button key={entry.id} type="button" role="tab" aria-selected={tab === entry.id} className={tab === entry.id ? 'active' : undefined} onClick={() => choose(entry.id)}>
              {t(entry.label)}
            </button>
          ))}
        </div>
        <button type="button" className="corvida-browser" title={t('In einem eigenen Browserfenster öffnen')} onClick={openInBrowser}>
          {t('Im Browser öffnen')}
        </button>
      </div>
      <div className="corvida-body" role="tabpanel" aria-label={t(TABS.find((entry) => entry.id === tab)!.label)}>
        {'error' in built ? (
          <p className="corvida-error" role="alert">
            {'✕ ' + built.error}
          </p>
        ) : (
          <>
            {LISTS.filter(([id]) => visited.has(id)).map(([id, List]) => (
              <div key={id} className="corvida-pane" hidden={tab !== id}>
                <List corvida={built.corvida} shown={tab === id} onOpen={showInOffice} onNotice={onNotice} />
              </div>
            ))}
          </>
        )}
        {officeShown && (
          <div className="corvida-office" hidden={tab !== 'office'}>
            {officeLoading && <p className="corvida-muted">{t('corvida wird geladen …')}</p>}
            <iframe
              title="corvida"
              src={office}
              allow="clipboard-read; clipboard-write; microphone; camera"
              referrerPolicy="strict-origin-when-cross-origin"
              onLoad={() => setOfficeLoading(false)}
            />
          </div>
        )}
      </div>
    </section>
  );
}

/** The pane as the main screen shows it: with the address it was asked to open, forgotten when it closes. */
export function CorvidaPane({ onNotice }: { onNotice(text: string): void }) {
  const request = useCorvidaRequest();
  useEffect(() => clearCorvidaRequest, []);
  return <CorvidaView url={request?.address} round={request?.round} onNotice={onNotice} />;
}
