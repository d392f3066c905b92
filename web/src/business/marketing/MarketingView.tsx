/**
 * The rail's "E-Mail-Marketing": header with four figures and the tabs of
 * campaigns, lists, suppressions and the legal details. The rows are live
 * queries of the account's database, so an edit in the campaign editor or
 * a list shows everywhere at once. The tabs and the editor live in their
 * own modules beside it.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useMemo, useState } from 'react';
import { t } from '../../core/i18n.ts';
import { getSetting } from '../../core/prefs.ts';
import type { Services } from '../../services/contracts.ts';
import { imprintComplete, MARKETING_IMPRINT_SETTING, type MarketingNotify } from './campaignModel.ts';
import { loadCampaigns, loadLists, loadSuppressions } from './marketingStore.ts';
import { CampaignsTab } from './CampaignsTab.tsx';
import { ListsTab } from './ListsTab.tsx';
import { LegalTab, SuppressionsTab } from './SuppressionsTab.tsx';
import './marketing.css';

export interface MarketingViewProps {
  services: Pick<Services, 'db' | 'engine' | 'account'>;
  account: { id: string; address: string };
  onNotice: MarketingNotify;
}

type Tab = 'campaigns' | 'lists' | 'suppressions' | 'legal';

export function MarketingView({ services, account, onNotice }: MarketingViewProps) {
  const { db } = services;
  const [tab, setTab] = useState<Tab>('campaigns');
  const [imprint, setImprintState] = useState(() => getSetting(MARKETING_IMPRINT_SETTING));
  const lists = useLiveQuery(() => loadLists(db), [db]) ?? [];
  const campaigns = useLiveQuery(() => loadCampaigns(db), [db]) ?? [];
  const suppressions = useLiveQuery(() => loadSuppressions(db), [db]) ?? [];
  const suppressed = useMemo(() => new Set(suppressions.map((row) => row.email)), [suppressions]);
  const contacts = useMemo(() => new Set(lists.flatMap((list) => list.recipients.map((r) => r.email.toLowerCase()))).size, [lists]);
  const sent = campaigns.reduce((sum, campaign) => sum + (campaign.stats?.sent ?? 0), 0);
  const figures: [string, number][] = [
    [t('Kampagnen'), campaigns.length],
    [t('Kontakte in Verteilern'), contacts],
    [t('Versendete Mails'), sent],
    [t('Abmeldungen'), suppressions.length],
  ];
  const tabs: [Tab, string][] = [
    ['campaigns', t('Kampagnen')],
    ['lists', t('Verteiler')],
    ['suppressions', `${t('Abmeldungen')} (${suppressions.length})`],
    ['legal', t('Rechtliches')],
  ];
  return (
    <section className="marketing-view">
      <header className="marketing-head">
        <h2>{t('E-Mail-Marketing')}</h2>
        <p>{t('Newsletter und Kampagnen direkt aus Ihrem Postfach – ohne Zusatzkosten, mit Abmeldelink und Abmeldeliste.')}</p>
        <dl className="marketing-figures">
          {figures.map(([label, value]) => (
            <div key={label}>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      </header>
      <div className="marketing-tabs" role="tablist">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? 'active' : ''} onClick={() => setTab(id)}>
            {label}
            {id === 'legal' && !imprintComplete(imprint) && <span className="marketing-dot" title={t('Impressum fehlt')} aria-label={t('Impressum fehlt')} />}
          </button>
        ))}
      </div>
      <div className="marketing-body" role="tabpanel">
        {tab === 'campaigns' && (
          <CampaignsTab
            services={services}
            account={account}
            lists={lists}
            campaigns={campaigns}
            suppressed={suppressed}
            imprint={imprint}
            onNotice={onNotice}
            onOpenLists={() => setTab('lists')}
          />
        )}
        {tab === 'lists' && <ListsTab db={db} lists={lists} suppressed={suppressed} onNotice={onNotice} />}
        {tab === 'suppressions' && <SuppressionsTab db={db} suppressions={suppressions} onNotice={onNotice} />}
        {tab === 'legal' && <LegalTab imprint={imprint} onSaved={setImprintState} onNotice={onNotice} />}
      </div>
    </section>
  );
}
