/**
 * The block "Online-Besprechungen" of the calendar section: which meeting
 * services are offered when planning, their access keys (kept as secrets,
 * written on "OK" like the rest of the dialog), the Jitsi server and the
 * service preselected when planning. Everything edits the dialog's draft,
 * except the Webex sign-in, which acts at once.
 */
import { useId, useState } from 'react';
import { errorMessage, t } from '../../core/i18n.ts';
import { signInWebex, signOutWebex, webexConfigured, webexConnected } from '../../chat/webex/auth.ts';
import { MEETING_LABELS } from '../../calendar/model/meetings.ts';
import { jitsiServer, type MeetingServiceId } from '../../calendar/model/meetingProviders.ts';
import { MEETING_SERVICES } from '../../services/meetings.ts';
import { Block, CheckRow, Note, SelectRow } from '../../ui/controls.tsx';
import type { DialogSecret } from '../draft.ts';
import type { SectionProps } from './types.ts';

const KEYS: Partial<Record<MeetingServiceId, DialogSecret>> = { webex: 'webex-token', google: 'google-token', zoom: 'zoom-token' };

const HINTS: Record<MeetingServiceId, string> = {
  webex: 'Zugangsschlüssel von developer.webex.com (persönliches Test-Token) oder die Webex-Anmeldung',
  teams: 'Nutzt die Microsoft-365-Anmeldung (Berechtigung OnlineMeetings.ReadWrite)',
  google: 'Google-Anmeldung mit Berechtigung meetings.space.created',
  zoom: 'Zoom-Anmeldung (OAuth) mit Berechtigung meeting:write',
  jitsi: 'Kein Konto nötig; Adresse des eigenen Jitsi-Servers (oder eines Anbieters Ihrer Wahl) eintragen',
};

/** The enabled services as the draft holds them; the default three when unset or unreadable. */
function enabledIn(text: string): MeetingServiceId[] {
  try {
    const value: unknown = JSON.parse(text);
    if (Array.isArray(value)) return MEETING_SERVICES.filter((id) => value.includes(id));
  } catch {
    // the default
  }
  return ['webex', 'teams', 'google'];
}

function isPublicJitsi(server: string): boolean {
  try {
    return /(^|\.)meet\.jit\.si$/i.test(new URL(server).hostname);
  } catch {
    return false;
  }
}

function KeyField({ id, label, placeholder, value, onChange }: { id: string; label: string; placeholder: string; value: string; onChange(value: string): void }) {
  return (
    <div className="settings-row">
      <label htmlFor={id}>{label}</label>
      <input id={id} type="password" autoComplete="off" placeholder={placeholder} value={value} onChange={(event) => onChange(event.target.value)} />
    </div>
  );
}

/** Webex through its sign-in: the connected state with "Trennen", else the sign-in button. */
function WebexSignIn() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = (work: () => Promise<void>, after?: () => void) => {
    setBusy(true);
    setError('');
    work().then(
      () => {
        setBusy(false);
        after?.();
      },
      (err: unknown) => {
        setBusy(false);
        setError(errorMessage(err));
      },
    );
  };
  return (
    <div className="settings-row">
      {webexConnected() ? (
        <>
          <span>{t('Mit Webex verbunden')}</span>
          <button type="button" disabled={busy} onClick={() => run(signOutWebex, () => window.location.reload())}>
            {t('Trennen')}
          </button>
        </>
      ) : (
        <button type="button" disabled={busy} onClick={() => run(() => signInWebex())}>
          {t('Mit Webex anmelden')}
        </button>
      )}
      {error && <Note>{error}</Note>}
    </div>
  );
}

export function MeetingSettings({ draft, setSetting, setSecret }: Pick<SectionProps, 'draft' | 'setSetting' | 'setSecret'>) {
  const baseId = useId();
  const enabled = enabledIn(draft.settings['meetings-enabled']);
  const server = draft.settings['jitsi-url'];
  const toggle = (id: MeetingServiceId, on: boolean) => {
    const next = MEETING_SERVICES.filter((entry) => (entry === id ? on : enabled.includes(entry)));
    setSetting('meetings-enabled', JSON.stringify(next));
  };
  return (
    <Block title={t('Online-Besprechungen')} id="online-besprechungen">
      <Note>{t('Wählbar beim Planen. Beitrittslinks aus Einladungen werden für alle Systeme erkannt (auch OpenTalk, BigBlueButton, alfaview, GoTo).')}</Note>
      {MEETING_SERVICES.map((id) => {
        const on = enabled.includes(id);
        const name = MEETING_LABELS[id];
        const secret = KEYS[id];
        return (
          <div key={id} className="settings-meeting">
            <CheckRow label={name} checked={on} onChange={(checked) => toggle(id, checked)} />
            {on && id === 'webex' && webexConfigured() && <WebexSignIn />}
            {on && secret && !(id === 'webex' && webexConfigured()) && (
              <KeyField
                id={baseId + id}
                label={t('{name}: Zugangsschlüssel', { name })}
                placeholder={t(HINTS[id])}
                value={draft.secrets[secret]}
                onChange={(value) => setSecret(secret, value)}
              />
            )}
            {on && id === 'webex' && <Note>{t('Webex ist eine Marke der Cisco Systems, Inc. und/oder ihrer Tochtergesellschaften.')}</Note>}
            {on && !secret && <Note>{t(HINTS[id])}</Note>}
            {on && id === 'jitsi' && (
              <>
                <div className="settings-row">
                  <label htmlFor={baseId + 'jitsi-url'}>{t('Jitsi-Server')}</label>
                  <input
                    id={baseId + 'jitsi-url'}
                    type="url"
                    placeholder="https://"
                    value={server}
                    onChange={(event) => setSetting('jitsi-url', event.target.value)}
                  />
                </div>
                {!jitsiServer(server) ? (
                  <Note>{t('Bitte eigenen Jitsi-Server oder einen Anbieter Ihrer Wahl eintragen – ohne Adresse erstellt die App keine Jitsi-Links.')}</Note>
                ) : isPublicJitsi(server) ? (
                  <Note>{t('Der öffentliche Jitsi-Dienst wird in den USA betrieben. Für Besprechungen in der EU empfehlen wir einen eigenen oder europäischen Server.')}</Note>
                ) : (
                  <Note>{t('Besprechungslinks entstehen auf diesem Server.')}</Note>
                )}
              </>
            )}
          </div>
        );
      })}
      <SelectRow
        label={t('Standard beim Planen')}
        value={draft.settings['meeting-default']}
        options={[['none', t('Ohne Online-Besprechung')] as const, ...enabled.map((id) => [id, MEETING_LABELS[id]] as const)]}
        onChange={(value) => setSetting('meeting-default', value)}
      />
    </Block>
  );
}
