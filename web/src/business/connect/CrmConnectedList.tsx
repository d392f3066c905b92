/**
 * The tiles of the connected systems in the CRM section, each with its
 * badge, a detail line (tenant, host, organisation …), and the ways to edit
 * or remove it. Removing asks first and then clears everything the system
 * stored, so no token is left behind without its tenant or the reverse.
 */
import type { ComponentType } from 'react';
import { t } from '../../core/i18n.ts';
import { ask } from '../../ui/dialogs.tsx';
import { CRM_SERVICES, connectionDetail, isCrmConnected, removeCrmConnection, type CrmService, type CrmServiceId } from '../model/connect/services.ts';

export interface CrmConnectedListProps {
  Badge: ComponentType<{ service: CrmService }>;
  onEdit(id: CrmServiceId): void;
  onChange(): void;
  /** Systems whose form this version offers. */
  offered: ReadonlySet<CrmServiceId>;
}

export function CrmConnectedList({ Badge, onEdit, onChange, offered }: CrmConnectedListProps) {
  const connected = CRM_SERVICES.filter((service) => isCrmConnected(service));
  if (connected.length === 0) return null;
  const remove = async (service: CrmService) => {
    const sure = await ask({
      message: t('Verbindung zu {name} entfernen?', { name: service.name }),
      confirmLabel: t('Verbindung entfernen'),
      danger: true,
    });
    if (!sure) return;
    await removeCrmConnection(service);
    onChange();
  };
  return (
    <ul className="crm-tiles" aria-label={t('Verbundene Dienste')}>
      {connected.map((service) => (
        <li key={service.id} className="crm-tile" aria-label={service.name}>
          <Badge service={service} />
          <span className="crm-tile-text">
            <strong>{service.name}</strong>
            <span className="crm-muted">{t(connectionDetail(service))}</span>
          </span>
          <span className="crm-ok">{'✓ ' + t('Verbunden')}</span>
          {offered.has(service.id) && (
            <button type="button" onClick={() => onEdit(service.id)}>
              {t('Bearbeiten')}
            </button>
          )}
          <button type="button" className="danger" onClick={() => void remove(service)}>
            {t('Entfernen')}
          </button>
        </li>
      ))}
    </ul>
  );
}
