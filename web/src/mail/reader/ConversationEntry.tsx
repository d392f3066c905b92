/**
 * One other mail of the open conversation in the reading pane: a row that
 * opens to the mail's body (loaded when opened), with an edit button where
 * the mail is a draft.
 */
import { useEffect, useState } from 'react';
import { t } from '../../core/i18n.ts';
import { getPref } from '../../core/prefs.ts';
import type { Services } from '../../services/contracts.ts';
import type { MailMessage } from '../../store/types.ts';
import { shortDate } from './readerHooks.ts';
import { type BodyState, BodyView } from './BodyView.tsx';

export function ConversationEntry({ services, message, online, draft, onEditDraft, open, onToggle }: {
  services: Services;
  message: MailMessage;
  online: boolean;
  draft: boolean;
  onEditDraft?: (message: MailMessage) => void;
  open: boolean;
  onToggle: () => void;
}) {
  const [body, setBody] = useState<BodyState>(undefined);
  useEffect(() => {
    if (!open) return;
    let alive = true;
    setBody(undefined);
    services.engine.loadBody(message).then(
      (loaded) => alive && setBody(loaded ?? null),
      () => alive && setBody(null),
    );
    return () => {
      alive = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, message.id, services.engine]);
  const showImages = getPref('externalImages') === 'always';
  return (
    <li className={'conv-entry' + (open ? ' open' : '')}>
      <button type="button" className="conv-row" onClick={onToggle} aria-expanded={open}>
        <span className="conv-avatar" aria-hidden="true">
          {(message.from.name || message.from.address).slice(0, 1).toUpperCase()}
        </span>
        <span className="conv-sender">{message.from.name || message.from.address}</span>
        {draft && <span className="conv-draft">{t('Entwurf')}</span>}
        {!open && <span className="conv-preview">{message.preview}</span>}
        <span className="conv-date">{shortDate(message.receivedAt)}</span>
      </button>
      {draft && onEditDraft && (
        <button type="button" className="conv-edit" onClick={() => onEditDraft(message)}>
          <span aria-hidden="true">✎ </span>
          {t('Entwurf weiter bearbeiten')}
        </button>
      )}
      {open && (
        <div className="conv-body">
          <BodyView services={services} message={message} body={body} online={online} showImages={showImages} zoom={1} />
        </div>
      )}
    </li>
  );
}
