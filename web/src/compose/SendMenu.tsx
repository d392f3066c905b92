/**
 * The composer's send controls and the options behind its "⋯" button:
 * "Senden" with the menu "Weitere Sendeoptionen" ("Später senden …" with
 * the quick times and a free date and time, "Senden & archivieren"), and
 * the "Bestätigung" choices (delivery and read receipt, open tracking) with
 * the reply reminder. The time menus are the pickers' own menu, loaded on
 * demand, so a time in the past cannot be taken anywhere.
 */
import { useRef, useState } from 'react';
import { t } from '../core/i18n.ts';
import { lazyView } from '../ui/lazyView.tsx';
import { PickMenu } from '../keyboard/pickers.tsx';
import type { TimePickMenuProps } from '../keyboard/timePickMenu.tsx';
import { laterPresets, replyReminderPresets } from '../mail/actions/presets.ts';
import type { Receipts } from './composeLogic.ts';

const TimePickMenu = lazyView<TimePickMenuProps>(() => import('../keyboard/timePickMenu.tsx'), 'TimePickMenu');

export interface SendMenuProps {
  disabled: boolean;
  onSend(): void;
  onSendLater(at: Date): void;
  /** Only for replies and forwards. */
  onSendAndArchive?: () => void;
}

export function SendMenu({ disabled, onSend, onSendLater, onSendAndArchive }: SendMenuProps) {
  const more = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState<'menu' | 'later' | null>(null);
  return (
    <>
      <button type="button" className="primary" disabled={disabled} onClick={onSend}>
        {t('Senden')}
      </button>
      <button
        ref={more}
        type="button"
        className="compose-send-more"
        disabled={disabled}
        aria-label={t('Weitere Sendeoptionen')}
        title={t('Später senden oder senden & archivieren')}
        aria-haspopup="menu"
        aria-expanded={open !== null}
        onClick={() => setOpen((now) => (now ? null : 'menu'))}
      >
        ▾
      </button>
      {open === 'menu' && (
        <PickMenu anchor={more} label={t('Weitere Sendeoptionen')} onClose={() => setOpen(null)}>
          <button type="button" role="menuitem" className="pick-item" onClick={() => setOpen('later')}>
            {t('Später senden …')}
          </button>
          {onSendAndArchive && (
            <button
              type="button"
              role="menuitem"
              className="pick-item"
              title={t('Senden und die Ursprungsmail archivieren')}
              onClick={() => {
                setOpen(null);
                onSendAndArchive();
              }}
            >
              {t('Senden & archivieren')}
            </button>
          )}
        </PickMenu>
      )}
      {open === 'later' && (
        <TimePickMenu
          anchor={more}
          label={t('Später senden')}
          options={laterPresets(new Date())}
          now={() => new Date()}
          withNote={false}
          onClose={() => setOpen(null)}
          onPick={(at) => {
            setOpen(null);
            onSendLater(at);
          }}
        />
      )}
    </>
  );
}

export interface ReceiptChoices {
  deliveryOffered: boolean;
  /** The company policy is known. */
  settled: boolean;
  readAllowed: boolean;
  /** Policy and gateway allow the open tracking. */
  trackingOffered: boolean;
}

/** The "Bestätigung" choices: each shown only where it can work, a locked one with the reason. */
export function ReceiptOptions({ receipts, choices, onChange }: { receipts: Receipts; choices: ReceiptChoices; onChange(name: keyof Receipts, on: boolean): void }) {
  const readTitle = choices.readAllowed ? undefined : choices.settled ? t('Vom Unternehmen abgeschaltet') : t('Firmenrichtlinie wird geprüft …');
  return (
    <fieldset className="compose-receipts" title={t('Zustell- und Lesebestätigung anfordern')}>
      <legend>{t('Bestätigung')}</legend>
      {choices.deliveryOffered && (
        <label>
          <input type="checkbox" checked={receipts.delivery} onChange={(event) => onChange('delivery', event.target.checked)} /> {t('Zustellbestätigung')}
        </label>
      )}
      <label title={readTitle}>
        <input
          type="checkbox"
          checked={receipts.read && choices.readAllowed}
          disabled={!choices.readAllowed}
          onChange={(event) => onChange('read', event.target.checked)}
        />{' '}
        {!choices.readAllowed && choices.settled ? '🔒 ' : ''}
        {t('Lesebestätigung')}
      </label>
      <div className="compose-note">{t('Der Empfänger kann eine Lesebestätigung ablehnen. Die Haken erscheinen unter „Gesendete Elemente“.')}</div>
      {choices.trackingOffered && (
        <>
          <label>
            <input type="checkbox" checked={receipts.track} onChange={(event) => onChange('track', event.target.checked)} /> {t('Öffnen verfolgen')}
          </label>
          <div className="compose-note">
            {t(
              'Ein unsichtbares Bild meldet, wenn die Mail geöffnet wird – ohne Rückfrage beim Empfänger. Wer Bilder blockiert, meldet nichts. In Deutschland nur mit Bedacht einsetzen (Datenschutz).',
            )}
          </div>
        </>
      )}
    </fieldset>
  );
}

/** "Erinnern, falls keine Antwort": the workday presets with their dates and a free date and time. */
export function ReplyReminderPick({ onPick }: { onPick(at: Date): void }) {
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        ref={button}
        type="button"
        title={t('Kommt bis dahin keine Antwort, erscheint die Mail wieder oben im Posteingang')}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((now) => !now)}
      >
        {t('Erinnern, falls keine Antwort')} <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <TimePickMenu
          anchor={button}
          label={t('Erinnern, falls keine Antwort')}
          options={replyReminderPresets(new Date())}
          now={() => new Date()}
          withNote={false}
          onClose={() => setOpen(false)}
          onPick={(at) => {
            setOpen(false);
            onPick(at);
          }}
        />
      )}
    </>
  );
}
