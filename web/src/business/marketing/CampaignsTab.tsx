/**
 * The campaigns tab: the rows with their state, copy and delete (with undo
 * through the toast), the start choice of a new campaign among the
 * templates, and the campaign editor over the chosen row.
 */
import { useState } from 'react';
import { copyText } from '../../core/appActions.ts';
import { t, uiLocale } from '../../core/i18n.ts';
import { contextMenuProps, MENU_SEPARATOR, type MenuItem } from '../../ui/contextMenu.tsx';
import { Modal } from '../../ui/Modal.tsx';
import type { Services } from '../../services/contracts.ts';
import { eligibleAddresses, type Campaign, type MarketingList } from './campaignModel.ts';
import { deleteCampaign, saveCampaign } from './marketingStore.ts';
import { CAMPAIGN_TEMPLATES, type CampaignTemplate } from './templates.ts';
import { CampaignEditor } from './CampaignEditor.tsx';
import type { MarketingNotify } from './campaignModel.ts';

export interface CampaignsTabProps {
  services: Pick<Services, 'db' | 'engine' | 'account'>;
  account: { id: string; address: string };
  lists: MarketingList[];
  campaigns: Campaign[];
  suppressed: ReadonlySet<string>;
  imprint: string;
  onNotice: MarketingNotify;
  onOpenLists(): void;
}

const shortDate = (iso: string | undefined) => (iso ? new Date(iso).toLocaleDateString(uiLocale) : '');

function newCampaign(template: CampaignTemplate | undefined, lists: readonly MarketingList[]): Campaign {
  const month = new Date().toLocaleDateString(uiLocale, { month: 'long', year: 'numeric' });
  return {
    id: crypto.randomUUID(),
    name: template ? `${t(template.name)} ${month}` : '',
    subject: template ? template.subject() : '',
    bodyHtml: template ? template.bodyHtml() : '',
    listId: lists[0]?.id ?? '',
    status: 'draft',
    createdAt: new Date().toISOString(),
  };
}

function draftCopy(campaign: Campaign): Campaign {
  return {
    id: crypto.randomUUID(),
    name: t('{name} (Kopie)', { name: campaign.name }),
    subject: campaign.subject,
    bodyHtml: campaign.bodyHtml,
    listId: campaign.listId,
    status: 'draft',
    createdAt: new Date().toISOString(),
  };
}

export function CampaignsTab(props: CampaignsTabProps) {
  const { services, lists, campaigns, onNotice } = props;
  const { db } = services;
  const [choosing, setChoosing] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const open = campaigns.find((campaign) => campaign.id === editing);

  const start = async (template: CampaignTemplate | undefined) => {
    const campaign = newCampaign(template, lists);
    await saveCampaign(db, campaign);
    setChoosing(false);
    setEditing(campaign.id);
  };
  const copy = async (campaign: Campaign) => {
    await saveCampaign(db, draftCopy(campaign));
    onNotice(t('Kampagne kopiert – als Entwurf gespeichert'));
  };
  const remove = async (campaign: Campaign) => {
    await deleteCampaign(db, campaign.id);
    onNotice(t('Kampagne gelöscht'), () => void saveCampaign(db, campaign));
  };
  const rowMenu = (campaign: Campaign): MenuItem[] => [
    {
      id: 'edit',
      label: campaign.status === 'sent' ? t('Öffnen') : campaign.status === 'paused' ? t('Öffnen und fortsetzen') : t('Bearbeiten'),
      run: () => setEditing(campaign.id),
    },
    { id: 'duplicate', label: t('Duplizieren (als Entwurf)'), run: () => void copy(campaign) },
    { id: 'copy-subject', label: t('Betreff kopieren'), run: () => void copyText(campaign.subject) },
    MENU_SEPARATOR,
    { id: 'delete', label: t('Kampagne löschen'), danger: true, run: () => void remove(campaign) },
  ];
  const status = (campaign: Campaign) => {
    const list = lists.find((l) => l.id === campaign.listId);
    if (campaign.status === 'sent') return t('am {date} an {sent} Empfänger', { date: shortDate(campaign.sentAt), sent: campaign.stats?.sent ?? 0 });
    if (campaign.status === 'paused') return t('{sent} von {total} gesendet', { sent: campaign.sentTo?.length ?? 0, total: campaign.stats?.recipients ?? (list ? eligibleAddresses(list, props.suppressed).length : 0) });
    return t('Verteiler: {name} ({n})', { name: list?.name ?? '–', n: list ? eligibleAddresses(list, props.suppressed).length : 0 });
  };
  const chip = { draft: t('Entwurf'), paused: t('Angehalten – fortsetzbar'), sent: t('Gesendet') };

  return (
    <div className="marketing-campaigns">
      <div className="marketing-actions">
        <button type="button" className="primary" onClick={() => setChoosing(true)}>
          {t('Neue Kampagne')}
        </button>
      </div>
      {lists.length === 0 && (
        <p className="marketing-tip">
          {t('Tipp: Legen Sie zuerst einen Verteiler an.')}{' '}
          <button type="button" className="link-button" onClick={props.onOpenLists}>
            {t('Zu den Verteilern')}
          </button>
        </p>
      )}
      {campaigns.length === 0 ? (
        <div className="marketing-empty">
          <h3>{t('Noch keine Kampagnen')}</h3>
          <p>{t('In drei Schritten zum Newsletter: Empfänger wählen, Vorlage füllen, prüfen und senden.')}</p>
        </div>
      ) : (
        <ul className="marketing-rows">
          {campaigns.map((campaign) => (
            <li key={campaign.id} className="marketing-row" {...contextMenuProps(() => rowMenu(campaign))}>
              <button type="button" className="marketing-row-main" onClick={() => setEditing(campaign.id)}>
                <strong>{campaign.name || t('(ohne Namen)')}</strong>
                <span>{campaign.subject || t('(ohne Betreff)')}</span>
                <span className={'chip marketing-status-' + campaign.status}>{chip[campaign.status]}</span>
                <span className="marketing-muted">{status(campaign)}</span>
              </button>
              <button type="button" onClick={() => void copy(campaign)}>
                {t('Kopieren')}
              </button>
              <button type="button" onClick={() => void remove(campaign)}>
                {t('Löschen')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {choosing && (
        <Modal title={t('Womit möchten Sie starten?')} onClose={() => setChoosing(false)}>
          <ul className="marketing-templates">
            {CAMPAIGN_TEMPLATES.map((template) => (
              <li key={template.id}>
                <button type="button" onClick={() => void start(template)}>
                  <strong>{t(template.name)}</strong>
                  <span>{t(template.description)}</span>
                </button>
              </li>
            ))}
            <li>
              <button type="button" onClick={() => void start(undefined)}>
                <strong>{t('Leere Mail')}</strong>
                <span>{t('Ganz ohne Vorlage beginnen')}</span>
              </button>
            </li>
          </ul>
          <div className="dialog-buttons">
            <button type="button" onClick={() => setChoosing(false)}>
              {t('Abbrechen')}
            </button>
          </div>
        </Modal>
      )}
      {open && (
        <CampaignEditor
          key={open.id}
          services={services}
          account={props.account}
          campaign={open}
          lists={lists}
          suppressed={props.suppressed}
          imprint={props.imprint}
          onNotice={onNotice}
          onOpenLists={() => {
            setEditing(null);
            props.onOpenLists();
          }}
          onClose={() => setEditing(null)}
        />
      )}
    </div>
  );
}
