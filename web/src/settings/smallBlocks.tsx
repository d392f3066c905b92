/**
 * Small self-contained blocks: the familiar layout (applied at once, with an
 * undo), the colleague invitation link, tracking protection (its box is
 * buffered until "OK"), the reply-presence hints (written at once) and the
 * round badge of an outside service.
 */
import { useEffect, useId, useState } from 'react';
import { policySwitch, usePolicy } from '../core/companyPolicy.ts';
import { shortcutLabel } from '../core/accounts.ts';
import { t } from '../core/i18n.ts';
import { getPref, setPref } from '../core/prefs.ts';
import { enableFamiliarLayout, familiarLayoutActive, familiarUndoAvailable, storedMailView, undoFamiliarLayout } from '../mail/familiarLayout.ts';
import { TRACKER_STATS_EVENT, trackersBlockedThisMonth } from '../mail/reader/tracking.ts';
import { MAIL_VIEW_EVENT } from '../mail/viewSettings.ts';
import { COLLISION_HINTS_EVENT } from '../team/presence.ts';
import { Block, CheckRow, Note } from '../ui/controls.tsx';

export function FamiliarLayoutSettings({ scheme, onScheme }: { scheme: string; onScheme(scheme: string): void }) {
  const [view, setView] = useState(storedMailView);
  const [undo, setUndo] = useState(familiarUndoAvailable);
  useEffect(() => {
    const update = () => {
      setView(storedMailView());
      setUndo(familiarUndoAvailable());
    };
    window.addEventListener(MAIL_VIEW_EVENT, update);
    return () => window.removeEventListener(MAIL_VIEW_EVENT, update);
  }, []);
  const active = familiarLayoutActive(scheme, view);
  return (
    <Block title={t('Vertraute Ansicht')}>
      <Note>
        {shortcutLabel(t('Wie im Microsoft-Mailprogramm: Lesebereich rechts, kompakte Zeilen mit Vorschau und die gewohnten Tastenkürzel (Strg+R, Strg+N, Strg+Q …). Ordner stehen links und heißen wie gewohnt.'))}
      </Note>
      {active ? (
        <p className="settings-ok">✓ {t('Vertraute Ansicht ist eingeschaltet.')}</p>
      ) : (
        <button type="button" onClick={() => onScheme(enableFamiliarLayout())}>
          {t('Vertraute Ansicht einschalten')}
        </button>
      )}
      {undo && (
        <button
          type="button"
          onClick={() => {
            const restored = undoFamiliarLayout();
            if (restored !== null) onScheme(restored);
            setUndo(familiarUndoAvailable());
          }}
        >
          {t('Rückgängig: vorige Ansicht')}
        </button>
      )}
      <Note>{t('Gilt sofort und nur auf diesem Gerät. Einzeln ändern: „Ansicht“ über der Mailliste und Barrierefreiheit › Tastaturkürzel.')}</Note>
    </Block>
  );
}

const PLAIN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** The invitation link for an address, or null when the address is not valid. */
export function inviteLink(address: string, origin: string): string | null {
  const clean = address.trim().toLowerCase();
  return PLAIN.test(clean) ? `${origin}/?login=${encodeURIComponent(clean)}` : null;
}

export function InviteSettings() {
  const id = useId();
  const [address, setAddress] = useState('');
  const [copied, setCopied] = useState(false);
  const link = inviteLink(address, location.origin);
  return (
    <Block title={t('Kolleginnen und Kollegen einladen')}>
      <Note>{t('Adresse eingeben und den Link per Mail oder Chat schicken. Die App erkennt den Anbieter selbst – Microsoft 365, Google oder E-Mail und Passwort.')}</Note>
      <div className="settings-row">
        <label htmlFor={id}>{t('Adresse der eingeladenen Person')}</label>
        <input
          id={id}
          type="email"
          value={address}
          onChange={(event) => {
            setAddress(event.target.value);
            setCopied(false);
          }}
        />
      </div>
      {link && (
        <div className="settings-row">
          <code className="settings-link-text">{link}</code>
          <button
            type="button"
            onClick={() => void navigator.clipboard?.writeText(link).then(() => setCopied(true), () => setCopied(false))}
          >
            {copied ? t('Kopiert') : t('Link kopieren')}
          </button>
        </div>
      )}
    </Block>
  );
}

export function TrackingSettings({ cleanLinks, onCleanLinks }: { cleanLinks: boolean; onCleanLinks(on: boolean): void }) {
  const [count, setCount] = useState(() => trackersBlockedThisMonth());
  useEffect(() => {
    const update = () => setCount(trackersBlockedThisMonth());
    window.addEventListener(TRACKER_STATS_EVENT, update);
    return () => window.removeEventListener(TRACKER_STATS_EVENT, update);
  }, []);
  return (
    <Block title={t('Verfolgung')}>
      <p className="settings-shield">
        <span aria-hidden="true">🛡</span> {count === 1 ? t('Diesen Monat 1 Zählpixel blockiert') : t('Diesen Monat {n} Zählpixel blockiert', { n: count })}
      </p>
      <Note>
        {t('Zählpixel von Newsletter- und Massenmail-Diensten werden nie geladen – auch nicht, wenn Sie Bilder anzeigen. Die Zahl bleibt auf diesem Gerät.')}
      </Note>
      <CheckRow label={t('Verfolgungs-Zusätze aus Links entfernen')} checked={cleanLinks} onChange={onCleanLinks} />
      <Note>{t('Entfernt Zusätze wie utm_source oder fbclid beim Öffnen von Links aus Mails. Alle übrigen Angaben im Link bleiben erhalten.')}</Note>
    </Block>
  );
}

export function CollisionHintSettings() {
  usePolicy();
  const locked = !policySwitch('collisionHints');
  const [on, setOn] = useState(() => getPref('collisionHints') !== 'off');
  return (
    <Block title={t('Geteilte Postfächer')}>
      <CheckRow
        label={t('„✍ antwortet gerade“ anzeigen und selbst melden')}
        checked={on && !locked}
        locked={locked}
        onChange={(next) => {
          setPref('collisionHints', next ? 'on' : 'off');
          setOn(next);
          window.dispatchEvent(new Event(COLLISION_HINTS_EVENT));
        }}
      />
      <Note>
        {t('Solange Sie auf eine Mail im geteilten Postfach antworten, sehen Kolleginnen und Kollegen „✍ … antwortet gerade“ und werden vor einer doppelten Antwort gewarnt. Gespeichert werden nur Ihr Name, Ihre Adresse und die Uhrzeit an der Mail im Postfach – kein Text. Ausgeschaltet schreiben Sie keine Markierung und sehen auch keine.')}
      </Note>
    </Block>
  );
}
