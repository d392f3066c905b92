/**
 * The upper part of the CRM section: the connected systems (Odoo from the
 * dialog's own fields, the others from their stored keys), the list of
 * systems that can be added, the form of the chosen one and the try-out
 * search. Which of the three views shows is local state; every form stores
 * on its own after a successful check, and the list is read again then.
 */
import { useState } from 'react';
import { t } from '../../core/i18n.ts';
import { ask } from '../../ui/dialogs.tsx';
import { CRM_SERVICES, isCrmConnected, type CrmService, type CrmServiceId } from '../model/connect/services.ts';
import { CrmConnectForm } from './CrmConnectForm.tsx';
import { CrmConnectedList } from './CrmConnectedList.tsx';
import { CrmTryOut } from './CrmTryOut.tsx';
import { OdooConnectForm, type OdooValues } from './OdooConnectForm.tsx';
import { SapB1ConnectForm } from './SapB1ConnectForm.tsx';
import { SapSalesCloudConnectForm } from './SapSalesCloudConnectForm.tsx';
import { XeroConnectForm } from './XeroConnectForm.tsx';
import { ZohoConnectForm } from './ZohoConnectForm.tsx';
import { xeroConfigured } from '../model/xeroSignIn.ts';
import './connect.css';

/** Systems whose connection form this version has. */
const OFFERED: ReadonlySet<CrmServiceId> = new Set<CrmServiceId>([
  'c4c', 'sapb1', 'corvida', 'pipedrive', 'hubspot', 'weclapp', 'dynamics', 'businesscentral', 'bexio', 'zohocrm', 'zohobooks', 'lexware', 'sevdesk', 'xero', 'meinbuero', 'orgamax',
]);

function Badge({ service }: { service: Pick<CrmService, 'name' | 'color'> }) {
  return (
    <span className="crm-badge" style={{ background: service.color }} aria-hidden="true">
      {service.name.slice(0, 2)}
    </span>
  );
}

const ODOO_BADGE = { name: 'Odoo', color: '#714b67' };

export interface CrmConnectionsProps {
  odoo: OdooValues;
  /** Writes the Odoo values into the dialog (they are saved with its "OK"). */
  setOdoo(values: OdooValues): void;
  accountAddress: string;
  microsoft: boolean;
}

type View = { kind: 'list' } | { kind: 'add' } | { kind: 'form'; id: CrmServiceId | 'odoo' };

export function CrmConnections({ odoo, setOdoo, accountAddress, microsoft }: CrmConnectionsProps) {
  const [view, setView] = useState<View>({ kind: 'list' });
  const [, setRound] = useState(0);
  const refresh = () => setRound((n) => n + 1);
  const odooConnected = odoo.url.trim() !== '' && odoo.apiKey.trim() !== '';
  const connected = CRM_SERVICES.filter((service) => isCrmConnected(service));
  const anything = odooConnected || connected.length > 0;

  if (view.kind === 'form') {
    const back = () => setView({ kind: 'list' });
    if (view.id === 'odoo') {
      return <OdooConnectForm initial={odoo} accountAddress={accountAddress} onBack={back} onSaved={(values) => setOdoo(values)} />;
    }
    if (view.id === 'c4c') return <SapSalesCloudConnectForm onBack={back} onSaved={refresh} />;
    if (view.id === 'xero') return <XeroConnectForm onBack={back} onSaved={refresh} />;
    if (view.id === 'sapb1') return <SapB1ConnectForm onBack={back} onSaved={refresh} />;
    if (view.id === 'zohobooks' || view.id === 'zohocrm') return <ZohoConnectForm key={view.id} id={view.id} onBack={back} onSaved={refresh} />;
    return <CrmConnectForm key={view.id} id={view.id} onBack={back} onSaved={refresh} microsoft={microsoft} />;
  }

  if (view.kind === 'add') {
    const tiles = [
      { id: 'odoo' as const, name: 'Odoo', color: ODOO_BADGE.color, description: t('Kontakte, Leads, Aufgaben und Termine aus Odoo.'), connected: odooConnected },
      ...CRM_SERVICES.filter((service) => OFFERED.has(service.id)).map((service) => ({
        id: service.id,
        name: service.name,
        color: service.color,
        description: t(service.description),
        connected: isCrmConnected(service),
      })),
    ];
    return (
      <fieldset className="settings-block">
        <legend>{t('Dienst hinzufügen')}</legend>
        <ul className="crm-tiles" aria-label={t('Verfügbare Dienste')}>
          {tiles.map((tile) => (
            <li key={tile.id} className="crm-tile" aria-label={tile.name}>
              <Badge service={tile} />
              <span className="crm-tile-text">
                <strong>{tile.name}</strong>
                <span className="crm-muted">{tile.description}</span>
              </span>
              <button type="button" onClick={() => setView({ kind: 'form', id: tile.id })}>
                {tile.connected ? t('Bearbeiten') : tile.id === 'xero' && !xeroConfigured() ? t('Bald') : t('Verbinden')}
              </button>
            </li>
          ))}
        </ul>
        <p className="settings-hint">{t('Ihr System fehlt? Schreiben Sie uns – wir binden es an.')}</p>
        <button type="button" onClick={() => setView({ kind: 'list' })}>
          {'‹ ' + t('Zurück')}
        </button>
      </fieldset>
    );
  }

  const removeOdoo = async () => {
    const sure = await ask({ message: t('Verbindung zu Odoo entfernen? (Wird mit „OK“ gespeichert.)'), confirmLabel: t('Verbindung entfernen'), danger: true });
    if (sure) setOdoo({ url: '', mode: '', db: '', login: '', apiKey: '' });
  };

  return (
    <>
      <fieldset className="settings-block">
        <legend>{t('Verbundene Dienste')}</legend>
        {odooConnected && (
          <div className="crm-tile" aria-label="Odoo">
            <Badge service={ODOO_BADGE} />
            <span className="crm-tile-text">
              <strong>Odoo</strong>
              <span className="crm-muted">
                {odoo.url.replace(/^[a-z]+:\/\//i, '') + (odoo.mode === 'module' ? ' · ' + t('mit Server-Modul') : odoo.db ? ' · ' + odoo.db : '')}
              </span>
            </span>
            <button type="button" onClick={() => setView({ kind: 'form', id: 'odoo' })}>
              {t('Bearbeiten')}
            </button>
            <button type="button" className="danger" onClick={() => void removeOdoo()}>
              {t('Entfernen')}
            </button>
          </div>
        )}
        <CrmConnectedList Badge={Badge} onEdit={(id) => setView({ kind: 'form', id })} onChange={refresh} offered={OFFERED} />
        {!anything && <p>{t('Noch kein CRM- oder ERP-System verbunden.')}</p>}
        <button type="button" onClick={() => setView({ kind: 'add' })}>
          {'+ ' + t('Dienst hinzufügen')}
        </button>
      </fieldset>
      {anything && <CrmTryOut microsoft={microsoft} />}
    </>
  );
}
